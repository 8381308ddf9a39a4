/*
 * Suggests an HD preset for a graphics adapter from its lowercased name and its memory, and gives
 * each preset its key, name and description. suggest_hd_preset first rules out cards with too
 * little known memory. family_qualifies then decides between Fast and at least Balanced by brand
 * keyword and model number. model_reaches_best and the memory then decide Best.
 * number_after_keyword reads the model numbers that both steps use.
 */
#include "engine/gpu.h"

#include <cmath>

#include "platform/text.h"

namespace {

constexpr std::array<std::string_view, 2> NVIDIA_KEYWORDS = {"nvidia", "geforce"};
constexpr std::array<std::string_view, 2> AMD_KEYWORDS = {"amd", "radeon"};
constexpr std::string_view ARC_KEYWORD = "arc";
// The leading blanks keep " b5" and " b7" from matching inside other words.
constexpr std::array<std::string_view, 4> ARC_QUALIFYING_MODELS = {"a770", "a750", " b5", " b7"};
constexpr std::string_view NVIDIA_MODEL_KEYWORD = "rtx";
constexpr std::string_view AMD_MODEL_KEYWORD = "rx";
constexpr std::string_view AMD_XT_KEYWORD = " xt";

template <size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& keywords) {
  for (auto k : keywords) {
    if (name.find(k) != std::string_view::npos) return true;
  }
  return false;
}

// Passes "rtx" numbers from x070 in the 2000s and from x060 at 3000 and above: 2060 fails (60 <
// 70), 3060 passes, 4050 fails (50 < 60), and a name without an "rtx" number fails.
bool nvidia_qualifies(std::optional<uint32_t> rtx) {
  if (!rtx) return false;
  const uint32_t r = *rtx;
  if (r < 2000) return false;
  if (r <= 2999 && r % 1000 < 70) return false;
  if (r >= 3000 && r % 1000 < 60) return false;
  return true;
}

// Passes "rx" numbers from 6700 in the 6000s and any number from 7000: 6600 fails (600 < 700),
// 7600 passes.
bool amd_qualifies(std::optional<uint32_t> rx) {
  if (!rx) return false;
  const uint32_t x = *rx;
  if (x < 6000) return false;
  if (x <= 6999 && x % 1000 < 700) return false;
  return true;
}

// The keywords are lowercase, so the name must already be lowercased. The families are tried in
// this order, and the first keyword found decides alone.
bool family_qualifies(std::string_view name) {
  if (contains_any(name, NVIDIA_KEYWORDS)) return nvidia_qualifies(number_after_keyword(name, NVIDIA_MODEL_KEYWORD));
  if (contains_any(name, AMD_KEYWORDS)) return amd_qualifies(number_after_keyword(name, AMD_MODEL_KEYWORD));
  if (name.find(ARC_KEYWORD) != std::string_view::npos) return contains_any(name, ARC_QUALIFYING_MODELS);
  return false;
}

// Whatever family let the card through, an "rtx" number alone decides.
bool model_reaches_best(std::string_view name) {
  // For example, 4080 and 5090 reach Best, but 4070 does not. For AMD, 7900 passes on its 900, and
  // a 9000-series card passes only with " xt" in the name.
  if (const auto r = number_after_keyword(name, NVIDIA_MODEL_KEYWORD)) return *r >= 4000 && *r % 1000 >= 80;
  if (const auto x = number_after_keyword(name, AMD_MODEL_KEYWORD)) {
    if (*x >= 7000 && *x <= 8999 && *x % 1000 >= 900) return true;
    return *x >= 9000 && name.find(AMD_XT_KEYWORD) != std::string_view::npos;
  }
  return false;
}

}  // namespace

// The default branch covers Fast and any byte outside the three presets.
const char* hd_preset_key(HdPreset preset) {
  switch (preset) {
    case HdPreset::Balanced:
      return "balanced";
    case HdPreset::Best:
      return "best";
    default:
      return "fast";
  }
}

const char* hd_preset_name(HdPreset preset) {
  switch (preset) {
    case HdPreset::Balanced:
      return "Balanced";
    case HdPreset::Best:
      return "Best";
    default:
      return "Fast";
  }
}

const char* hd_preset_description(HdPreset preset) {
  switch (preset) {
    case HdPreset::Balanced:
      return "For 1440p: your characters and the levels 8x (two upscale passes); enemies, Vexlings and effects 4x; "
             "menus 2x";
    case HdPreset::Best:
      return "For 4K: your characters 16x; enemies, Vexlings, levels and effects 8x; menus 4x";
    default:
      return "For the Steam Deck and 1080p: characters 8x, the rest 4x (menus 2x). One upscale pass for all but the "
             "characters: the quickest and smallest";
  }
}

std::optional<uint32_t> number_after_keyword(std::string_view text, std::string_view keyword) {
  const size_t at = text.find(keyword);
  if (at == std::string_view::npos) return std::nullopt;
  // Repaired first so that stray bytes can never decode as white space.
  const std::string rest = lossy_utf8(text.substr(at + keyword.size()));
  // Skips white space one code point at a time, then needs a digit at once. "rtx 4080 super" and
  // "rtx4080" give 4080, but "rtx-3060" gives none.
  size_t i = 0;
  while (i < rest.size()) {
    size_t next = i;
    if (!is_unicode_space(next_code_point(rest, next))) break;
    i = next;
  }
  const size_t digits_start = i;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  if (i == digits_start) return std::nullopt;
  const auto value = parse_u64(std::string_view(rest).substr(digits_start, i - digits_start));
  // A digit run too long for parse_u64, or above UINT32_MAX, gives none rather than a wrapped
  // value.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

HdPreset suggest_hd_preset(std::string_view adapter_name, uint64_t memory_bytes) {
  const std::string name = ascii_lower(adapter_name);
  // ldexp with -30 divides by 2^30: 8589934592 bytes gives 8.0 GiB.
  const double gib = std::ldexp(static_cast<double>(memory_bytes), -30);
  const bool memory_known = memory_bytes != 0;
  // A card with 4 GiB is always Fast, whatever its name. Unknown memory (0) skips this gate and
  // also counts as enough for Best.
  if (memory_known && gib < HD_PRESET_GATE_GIB) return HdPreset::Fast;
  if (!family_qualifies(name)) return HdPreset::Fast;
  const bool memory_for_best = !memory_known || gib >= HD_PRESET_BEST_GIB;
  return model_reaches_best(name) && memory_for_best ? HdPreset::Best : HdPreset::Balanced;
}
