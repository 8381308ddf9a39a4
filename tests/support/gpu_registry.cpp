/*
 * Checks what the start-up GPU scan left in a SetupApp against the expected adapter, and builds
 * the little-endian byte strings used to fake registry memory values.
 */
#include "support/gpu_registry.h"

#include <gtest/gtest.h>

#include "engine/gpu.h"
#include "window/app.h"

void expect_scan_outcome(const SetupApp& app, const std::optional<GpuInfo>& chosen, bool integrated) {
  ASSERT_EQ(app.gpu.has_value(), chosen.has_value()) << (app.gpu ? app.gpu->adapter_name : "no adapter");
  if (chosen) {
    EXPECT_EQ(app.gpu->adapter_name, chosen->adapter_name);
    EXPECT_EQ(app.gpu->memory_bytes, chosen->memory_bytes);
    EXPECT_EQ(app.hd_preset, suggest_hd_preset(chosen->adapter_name, chosen->memory_bytes));
  } else {
    EXPECT_EQ(app.hd_preset, HdPreset::Balanced);
  }
  EXPECT_EQ(app.integrated_gpu, integrated);
  EXPECT_EQ(app.make_hd, !integrated);
}

std::vector<uint8_t> le_bytes(uint64_t value, size_t size) {
  std::vector<uint8_t> out(size, 0);
  // Bytes past the eighth stay zero, since the value has only eight; for example le_bytes(0x0102,
  // 4) gives 02 01 00 00.
  for (size_t i = 0; i < size && i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}
