// HD texture quality presets and the graphics-card classification that
// suggests one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The HD texture quality; where a byte may hold no preset, 255 means none.
enum class HdPreset : uint8_t { Fast = 0, Balanced = 1, Best = 2 };

inline constexpr uint8_t HD_PRESET_NONE = 255;

// In the order the window lists them.
inline constexpr std::array<HdPreset, 3> ALL_HD_PRESETS = {HdPreset::Fast, HdPreset::Balanced, HdPreset::Best};

// "fast", "balanced" or "best": what the HD options file holds and what the
// setup script is given. A byte outside the three counts as Fast.
const char* hd_preset_key(HdPreset preset);
// The name and the description the window shows.
const char* hd_preset_name(HdPreset preset);
const char* hd_preset_description(HdPreset preset);

// The graphics adapter found at start-up.
struct GpuInfo {
  std::string adapter_name;   // as the registry holds it, case kept
  uint64_t memory_bytes = 0;  // 0: unknown
};

// Less known memory than this always suggests Fast.
inline constexpr double HD_PRESET_GATE_GIB = 5.5;
// Best needs at least this much memory, or unknown memory.
inline constexpr double HD_PRESET_BEST_GIB = 15.5;

// The whole number written after the first occurrence of keyword in text
// (white space between them skipped); none when no digits follow at once or
// the number does not fit into 32 bits.
std::optional<uint32_t> number_after_keyword(std::string_view text, std::string_view keyword);

// The preset suggested for an adapter, from keywords and model numbers in
// its name and from its memory. Pure: the same input gives the same answer.
HdPreset suggest_hd_preset(std::string_view adapter_name, uint64_t memory_bytes);
