// Graphics adapters written into this machine's registry for a test, where
// the program's start-up scan looks for them (HKLM, the display adapters'
// device class, slots 0000 to 0015). Whatever the slots held before (Wine
// keeps its own adapter in 0000) comes back when the object goes, also when
// the test fails. A test program that names it holds the ctest lock
// "gpu_registry" (tests/CMakeLists.txt).
//
// Outside Windows there is no registry: available() is false and set()
// does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FakeAdapter {
  std::optional<std::string> name;  // DriverDesc
  // HardwareInformation.qwMemorySize and .MemorySize as raw bytes: eight
  // bytes are written as REG_QWORD, four as REG_DWORD, any other length as
  // REG_BINARY.
  std::optional<std::vector<uint8_t>> qw_memory;
  std::optional<std::vector<uint8_t>> memory;
};

class ScopedGpuSlots {
 public:
  ScopedGpuSlots();
  ~ScopedGpuSlots();
  ScopedGpuSlots(const ScopedGpuSlots&) = delete;
  ScopedGpuSlots& operator=(const ScopedGpuSlots&) = delete;

  // Whether the slots could be read and saved, so that they can be changed.
  bool available() const;
  // Makes these adapters, by slot, the only ones in the sixteen slots: the
  // three values are removed from every other slot until the object goes.
  // False when a write failed.
  bool set(const std::map<size_t, FakeAdapter>& adapters);

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

struct SetupApp;
struct GpuInfo;

// What a scan must have left in the state: the chosen adapter (none when no
// adapter counts), its suggested preset (Balanced without one), and built-in
// graphics turning HD textures off.
void expect_scan_outcome(const SetupApp& app, const std::optional<GpuInfo>& chosen, bool integrated);

// Little-endian bytes of a value, size bytes long.
std::vector<uint8_t> le_bytes(uint64_t value, size_t size);
