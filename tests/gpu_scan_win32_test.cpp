// The start-up's graphics-card scan against the real registry: adapters
// written into the display adapters' device class (slots 0000 to 0015) and
// taken out again, whatever happens to the test.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/gpu_registry.h"
#include "support/test_support.h"
#include "window/startup.h"

namespace {

// One gibibyte; every memory size in the cases is either a multiple of it or written out in bytes.
constexpr uint64_t GIB = 1ull << 30;

// One parametrised case: the adapters written by slot index, the value the low-end variable gets
// (none leaves it unset), the adapter the scan should choose (none means no choice) and whether
// the choice should count as built-in.
struct ScanCase {
  const char* name;
  // Each adapter holds a name and two optional memory values; the cases read the second one first
  // and fall back to the third, a four-byte value, when the second is missing or empty.
  std::map<size_t, FakeAdapter> adapters;
  std::optional<std::string> low_end;  // ZKV_LOW_END
  std::optional<GpuInfo> chosen;
  bool integrated = false;
};

const std::string RTX = "NVIDIA GeForce RTX 4080";

// Read together: a basic display adapter alone gives no choice, the largest memory wins, a tie
// goes to the later slot, no memory value at all gives zero and counts as built-in, and only the
// exact text "1" in the low-end variable forces built-in, with no trimming and no other words
// accepted.
const std::vector<ScanCase> SCAN_CASES = {
    {"NoAdapterAtAll", {}, "1", std::nullopt},
    {"OnlyABasicAdapter", {{0, {"Microsoft Basic Display Adapter", le_bytes(8 * GIB, 8), std::nullopt}}}, "1",
     std::nullopt},
    {"EqualMemoryTheLastWins",
     {{1, {"First Card", le_bytes(8 * GIB, 8), std::nullopt}},
      {2, {"Microsoft Basic Render Driver", le_bytes(8 * GIB, 8), std::nullopt}},
      {14, {"Second Card", le_bytes(8 * GIB, 8), std::nullopt}}},
     std::nullopt,
     GpuInfo{"Second Card", 8 * GIB}},
    {"LargestMemoryWinsOverALaterSlot",
     {{0, {RTX, le_bytes(16 * GIB, 8), std::nullopt}}, {15, {"Intel(R) UHD Graphics", le_bytes(GIB, 8), std::nullopt}}},
     std::nullopt,
     GpuInfo{RTX, 16 * GIB}},
    {"ExactlyTheLimitIsNotBuiltIn", {{3, {"Card", le_bytes(0xE0000000ull, 8), std::nullopt}}}, std::nullopt,
     GpuInfo{"Card", 0xE0000000ull}},
    {"OneByteLessIsBuiltIn", {{3, {"Card", le_bytes(0xDFFFFFFFull, 8), std::nullopt}}}, std::nullopt,
     GpuInfo{"Card", 0xDFFFFFFFull}, true},
    {"BothMemoryValuesMissing", {{0, {RTX, std::nullopt, std::nullopt}}}, std::nullopt, GpuInfo{RTX, 0}, true},
    {"FourBytesInTheOlderValue", {{0, {"Card", std::nullopt, le_bytes(0xF0000000ull, 4)}}}, std::nullopt,
     GpuInfo{"Card", 0xF0000000ull}},
    {"AnEmptyQwordValueFallsBack", {{0, {"Card", std::vector<uint8_t>{}, le_bytes(0xF0000000ull, 4)}}},
     std::nullopt, GpuInfo{"Card", 0xF0000000ull}},
    {"TwelveBytesReadFromTheFirstEight",
     {{0, {"Card", std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt}}},
     std::nullopt,
     GpuInfo{"Card", 12 * GIB}},
    {"LowEndOne", {{0, {RTX, le_bytes(16 * GIB, 8), std::nullopt}}}, "1", GpuInfo{RTX, 16 * GIB}, true},
    {"LowEndOneAndABlank", {{0, {RTX, le_bytes(16 * GIB, 8), std::nullopt}}}, "1 ", GpuInfo{RTX, 16 * GIB}},
    {"LowEndYes", {{0, {RTX, le_bytes(16 * GIB, 8), std::nullopt}}}, "yes", GpuInfo{RTX, 16 * GIB}},
    {"LowEndEmpty", {{0, {RTX, le_bytes(16 * GIB, 8), std::nullopt}}}, "", GpuInfo{RTX, 16 * GIB}},
};

class GpuRegistryScan : public ::testing::TestWithParam<ScanCase> {};

}  // namespace

// The slot and variable guards are created before the scan so they outlive it and undo their
// changes when the body ends, also after a failed ASSERT returns early.
TEST_P(GpuRegistryScan, ChoosesAndClassifies) {
  const ScanCase& c = GetParam();
  ScopedGpuSlots slots;
  ASSERT_TRUE(slots.available()) << "the adapters' registry key cannot be read";
  ASSERT_TRUE(slots.set(c.adapters)) << "HKLM cannot be written";
  ScopedEnv low_end(LOW_END_ENV, c.low_end);

  SetupApp app = default_setup_app();
  scan_graphics_card(app);

  expect_scan_outcome(app, c.chosen, c.integrated);
}

// The case name becomes the test's name, so names must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Startup, GpuRegistryScan, ::testing::ValuesIn(SCAN_CASES),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// Scans before, during and after a guarded change and requires the last scan to match the first
// field by field, which fails if the guard leaves its temporary adapter behind or loses what a
// slot held.
TEST(GpuRegistrySlots, WhatASlotHeldComesBack) {
  std::optional<GpuInfo> before;
  {
    SetupApp app = default_setup_app();
    scan_graphics_card(app);
    before = app.gpu;
  }
  {
    ScopedGpuSlots slots;
    // The middle expectation holds only while a 9 GiB card outranks the machine's real adapters
    // under the largest-memory rule.
    ASSERT_TRUE(slots.set({{7, {"Temporary Card", le_bytes(9 * GIB, 8), std::nullopt}}}));
    SetupApp app = default_setup_app();
    scan_graphics_card(app);
    ASSERT_TRUE(app.gpu);
    EXPECT_EQ(app.gpu->adapter_name, "Temporary Card");
  }
  SetupApp app = default_setup_app();
  scan_graphics_card(app);
  ASSERT_EQ(app.gpu.has_value(), before.has_value());
  if (before) {
    EXPECT_EQ(app.gpu->adapter_name, before->adapter_name);
    EXPECT_EQ(app.gpu->memory_bytes, before->memory_bytes);
  }
}
