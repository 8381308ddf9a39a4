// The HD texture preset combo box that the setup form and the installed-game
// page share: each preset's estimate of time and size, its combo-box text,
// the suggestion line, and the combo box itself.
#pragma once

#include <optional>
#include <string>

#include "engine/gpu.h"

struct HdPresetEstimate {
  unsigned slow_pc_minutes = 0;
  unsigned fast_pc_minutes = 0;
  double size_gb = 0.0;
};

// A value other than Balanced and Best counts as Fast.
HdPresetEstimate hd_preset_estimate(HdPreset preset);

// The PC counts as fast when its graphics card is known and is suggested
// more than the Fast preset.
bool gpu_counts_as_fast(const std::optional<GpuInfo>& gpu);

// "about 45 min, 1.4 GB": the preset's minutes for this PC and its size.
std::string hd_estimate_label(HdPreset preset, const std::optional<GpuInfo>& gpu);

// "Balanced  (about 45 min, 1.4 GB)": the name, two blanks, the estimate.
std::string hd_preset_combo_text(HdPreset preset, const std::optional<GpuInfo>& gpu);

// "suggested for your <adapter>: <preset name>".
std::string hd_preset_suggestion_text(const GpuInfo& gpu);

// ---------------------------------------------------------------------------
// Drawing into the current ImGui window.

// Places the combo box with the given identifier at the combo width, its
// closed text that of `preset`; hovering it closed shows the preset's
// description. True while its list is open: then draw the list and call
// ImGui::EndCombo.
bool begin_hd_preset_combo(const char* id, HdPreset preset, const std::optional<GpuInfo>& gpu);

// The list: Fast, Balanced and Best, each with its combo-box text and its
// description as hover text; choosing one sets `preset`.
void draw_hd_preset_choices(HdPreset& preset, const std::optional<GpuInfo>& gpu);
