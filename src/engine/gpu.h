// HD texture quality presets and the graphics-card classification that
// suggests one.
#pragma once

#include <cstdint>

// The HD texture quality; where a byte may hold no preset, 255 means none.
enum class HdPreset : uint8_t { Fast = 0, Balanced = 1, Best = 2 };
