/*
 * Saves, rewrites and restores the GPU slots under HKEY_LOCAL_MACHINE through the Windows registry
 * API. The constructor reads each slot's three values into Saved, set() clears and fills the slots
 * from a map, and the destructor writes the saved values back or deletes keys that did not exist
 * before. Unless the constructor read every slot, set() changes nothing and the destructor
 * restores nothing.
 */
#include "support/gpu_registry.h"

#include <windows.h>

#include <array>

#include "platform/wide_win32.h"
#include "window/startup.h"

namespace {

// SavedSlot::values is indexed by position in this array, so reading, clearing and restoring all
// rely on this order.
const std::array<const char*, 3> VALUE_NAMES = {GPU_NAME_VALUE, GPU_MEMORY_VALUE, GPU_MEMORY_VALUE_32};

struct SavedValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct SavedSlot {
  bool existed = false;
  std::array<std::optional<SavedValue>, 3> values;
};

std::optional<SavedValue> read_value(HKEY key, const char* name) {
  const std::wstring wide = to_wide(name);
  DWORD type = 0, size = 0;
  // The first call asks only for type and size; a missing value gives nullopt, which the
  // destructor turns into deleting that value.
  if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  SavedValue v;
  v.type = type;
  v.data.resize(size);
  if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, v.data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  v.data.resize(size);
  return v;
}

bool write_value(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExW(key, to_wide(name).c_str(), 0, type, data, size) == ERROR_SUCCESS;
}

void remove_value(HKEY key, const char* name) { RegDeleteValueW(key, to_wide(name).c_str()); }

bool write_bytes(HKEY key, const char* name, const std::vector<uint8_t>& bytes) {
  // A 4-byte vector, such as le_bytes(v, 4), goes in as REG_DWORD, while a 5-byte one goes in as
  // REG_BINARY.
  const DWORD type = bytes.size() == 8 ? REG_QWORD : bytes.size() == 4 ? REG_DWORD : REG_BINARY;
  return write_value(key, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::wstring slot_key(size_t slot) { return to_wide(gpu_slot_subkey(slot)); }

// Owns an open registry key.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

}  // namespace

struct ScopedGpuSlots::Saved {
  bool ok = false;
  std::array<SavedSlot, GPU_SLOT_COUNT> slots;
};

ScopedGpuSlots::ScopedGpuSlots() : saved_(std::make_unique<Saved>()) {
  for (size_t i = 0; i < GPU_SLOT_COUNT; ++i) {
    Key key;
    const LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, slot_key(i).c_str(), 0, KEY_READ, &key.h);
    // A slot that is absent keeps existed false, so the destructor deletes whatever set() creates
    // there.
    if (r == ERROR_FILE_NOT_FOUND) continue;
    // Any other open failure returns with ok still false, which disables both set() and the
    // restore.
    if (r != ERROR_SUCCESS) return;
    saved_->slots[i].existed = true;
    for (size_t v = 0; v < VALUE_NAMES.size(); ++v) saved_->slots[i].values[v] = read_value(key.h, VALUE_NAMES[v]);
  }
  saved_->ok = true;
}

ScopedGpuSlots::~ScopedGpuSlots() {
  if (!saved_->ok) return;
  for (size_t i = 0; i < GPU_SLOT_COUNT; ++i) {
    const SavedSlot& slot = saved_->slots[i];
    if (!slot.existed) {
      // Made by this object, with nothing but its values.
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, slot_key(i).c_str());
      continue;
    }
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, slot_key(i).c_str(), 0, KEY_SET_VALUE, &key.h) != ERROR_SUCCESS) continue;
    for (size_t v = 0; v < VALUE_NAMES.size(); ++v) {
      if (const auto& value = slot.values[v]) {
        write_value(key.h, VALUE_NAMES[v], value->type, value->data.data(), static_cast<DWORD>(value->data.size()));
      } else {
        remove_value(key.h, VALUE_NAMES[v]);
      }
    }
  }
}

bool ScopedGpuSlots::available() const { return saved_->ok; }

bool ScopedGpuSlots::set(const std::map<size_t, FakeAdapter>& adapters) {
  if (!saved_->ok) return false;
  bool ok = true;
  for (size_t i = 0; i < GPU_SLOT_COUNT; ++i) {
    const auto wanted = adapters.find(i);
    // A slot that is neither wanted nor present before is deleted rather than created, which also
    // clears a key made by an earlier set() call.
    if (wanted == adapters.end() && !saved_->slots[i].existed) {
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, slot_key(i).c_str());
      continue;
    }
    Key key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, slot_key(i).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key.h,
                        nullptr) != ERROR_SUCCESS) {
      ok = false;
      continue;
    }
    // All three values are removed first, so an adapter that lacks a field, or a kept slot that is
    // not in the map, shows no old value.
    for (const char* name : VALUE_NAMES) remove_value(key.h, name);
    if (wanted == adapters.end()) continue;
    const FakeAdapter& a = wanted->second;
    if (a.name) {
      const std::wstring text = to_wide(*a.name);
      // The size counts the terminating null in wide characters, as REG_SZ data carries it; for
      // example "GPU" gives (3+1)*2 = 8 bytes.
      ok &= write_value(key.h, GPU_NAME_VALUE, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (a.qw_memory) ok &= write_bytes(key.h, GPU_MEMORY_VALUE, *a.qw_memory);
    if (a.memory) ok &= write_bytes(key.h, GPU_MEMORY_VALUE_32, *a.memory);
  }
  return ok;
}
