/*
 * Builds the HD preset combo's texts from a fixed table of minutes and gigabytes per preset,
 * taking the fast-PC minutes when the card's suggested preset is above Fast, and draws the combo
 * and its list. When begin_hd_preset_combo returns true, the caller draws draw_hd_preset_choices
 * and then calls ImGui::EndCombo.
 */
#include "window/hd_preset_combo.h"

#include <imgui.h>

#include <cstdio>

#include "window/keyboard_focus.h"
#include "window/look.h"
#include "window/page_layout.h"

// Fields are slow-PC minutes, fast-PC minutes, then size: Balanced on a fast PC reads "about 25
// min, 1.4 GB".
HdPresetEstimate hd_preset_estimate(HdPreset preset) {
  switch (preset) {
    case HdPreset::Balanced:
      return {45, 25, 1.4};
    case HdPreset::Best:
      return {60, 35, 2.3};
    default:
      return {20, 10, 0.6};
  }
}

// Without GPU info the PC counts as slow and gets the larger minute counts.
bool gpu_counts_as_fast(const std::optional<GpuInfo>& gpu) {
  return gpu && suggest_hd_preset(gpu->adapter_name, gpu->memory_bytes) != HdPreset::Fast;
}

std::string hd_estimate_label(HdPreset preset, const std::optional<GpuInfo>& gpu) {
  const HdPresetEstimate estimate = hd_preset_estimate(preset);
  const unsigned minutes = gpu_counts_as_fast(gpu) ? estimate.fast_pc_minutes : estimate.slow_pc_minutes;
  char text[64];
  // One decimal of the size, so 2.3 prints as 2.3; snprintf cuts the text at the 64-byte buffer,
  // not past it.
  std::snprintf(text, sizeof text, "about %u min, %.1f GB", minutes, estimate.size_gb);
  return text;
}

std::string hd_preset_combo_text(HdPreset preset, const std::optional<GpuInfo>& gpu) {
  return std::string(hd_preset_name(preset)) + "  (" + hd_estimate_label(preset, gpu) + ")";
}

std::string hd_preset_suggestion_text(const GpuInfo& gpu) {
  return "suggested for your " + gpu.adapter_name + ": " +
         hd_preset_name(suggest_hd_preset(gpu.adapter_name, gpu.memory_bytes));
}

bool begin_hd_preset_combo(const char* id, HdPreset preset, const std::optional<GpuInfo>& gpu) {
  const std::string label = std::string("##") + id;
  const std::string closed_text = hd_preset_combo_text(preset, gpu);
  ImGui::SetNextItemWidth(px(COMBO_WIDTH));
  const ImGuiID combo = ImGui::GetID(label.c_str());
  refuse_keys_if_dimmed(label.c_str());
  const bool open = ImGui::BeginCombo(label.c_str(), closed_text.c_str());
  // With its list open, the last item is the list's window, not the box.
  if (open) {
    keep_focus_stop(combo);
  } else {
    focus_stop();
    hover_text(hd_preset_description(preset));
  }
  return open;
}

void draw_hd_preset_choices(HdPreset& preset, const std::optional<GpuInfo>& gpu) {
  for (HdPreset choice : ALL_HD_PRESETS) {
    const std::string text = hd_preset_combo_text(choice, gpu);
    const bool chosen = choice == preset;
    refuse_keys_if_dimmed(text.c_str());
    // chosen is read before Selectable, so the item just clicked is drawn unmarked until the next
    // frame.
    if (ImGui::Selectable(text.c_str(), chosen)) preset = choice;
    // The list opens with the keyboard focus on the preset chosen now.
    if (chosen) ImGui::SetItemDefaultFocus();
    hover_text(hd_preset_description(choice));
  }
}
