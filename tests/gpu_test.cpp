/*
 * Pins down the HD preset enum and its texts, the empty GpuInfo record, the keyword-number parser
 * and the preset suggested from an adapter name and a memory size. suggest_hd_preset is driven by
 * tables: a family keyword chooses which rules apply, the number after "rtx" or "rx" decides the
 * model tier, and two memory thresholds can lower the result, a gate for anything above Fast and a
 * minimum for Best. A memory of zero means unknown and passes both thresholds. The last test ties
 * the byte constants used here to the header's GiB thresholds, so the boundary cases probe the
 * same values the code compares against.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/gpu.h"

namespace {

// One gibibyte, the unit every memory size in these tables is built from.
constexpr uint64_t GIB = uint64_t{1} << 30;
constexpr uint64_t GATE_BYTES = 5905580032;   // 5.5 GiB
constexpr uint64_t BEST_BYTES = 16642998272;  // 15.5 GiB

// Presets are compared through their keys, so a failed EXPECT_STREQ prints readable words instead
// of raw enum bytes.
const char* preset_text(HdPreset p) { return hd_preset_key(p); }

}  // namespace

// The enum's values and its one-byte size matter because a saved preset is kept as a byte, with
// HD_PRESET_NONE (255) outside the three values meaning nothing saved.
TEST(HdPresetTexts, KeysNamesAndDescriptions) {
  EXPECT_EQ(static_cast<int>(HdPreset::Fast), 0);
  EXPECT_EQ(static_cast<int>(HdPreset::Balanced), 1);
  EXPECT_EQ(static_cast<int>(HdPreset::Best), 2);
  EXPECT_EQ(sizeof(HdPreset), 1u);
  EXPECT_EQ(HD_PRESET_NONE, 255);
  ASSERT_EQ(ALL_HD_PRESETS.size(), 3u);
  EXPECT_EQ(ALL_HD_PRESETS[0], HdPreset::Fast);
  EXPECT_EQ(ALL_HD_PRESETS[1], HdPreset::Balanced);
  EXPECT_EQ(ALL_HD_PRESETS[2], HdPreset::Best);

  EXPECT_STREQ(hd_preset_key(HdPreset::Fast), "fast");
  EXPECT_STREQ(hd_preset_key(HdPreset::Balanced), "balanced");
  EXPECT_STREQ(hd_preset_key(HdPreset::Best), "best");
  EXPECT_STREQ(hd_preset_name(HdPreset::Fast), "Fast");
  EXPECT_STREQ(hd_preset_name(HdPreset::Balanced), "Balanced");
  EXPECT_STREQ(hd_preset_name(HdPreset::Best), "Best");
  EXPECT_STREQ(hd_preset_description(HdPreset::Fast),
               "For the Steam Deck and 1080p: characters 8x, the rest 4x (menus 2x). One upscale pass for all but "
               "the characters: the quickest and smallest");
  EXPECT_STREQ(hd_preset_description(HdPreset::Balanced),
               "For 1440p: your characters and the levels 8x (two upscale passes); enemies, Vexlings and effects "
               "4x; menus 2x");
  EXPECT_STREQ(hd_preset_description(HdPreset::Best),
               "For 4K: your characters 16x; enemies, Vexlings, levels and effects 8x; menus 4x");

  // A byte that holds no preset reads as the first one.
  const auto none = static_cast<HdPreset>(HD_PRESET_NONE);
  // A byte outside the enum falls back to the Fast texts rather than giving null, so a stored
  // HD_PRESET_NONE can still be printed.
  EXPECT_STREQ(hd_preset_key(none), "fast");
  EXPECT_STREQ(hd_preset_name(none), "Fast");
}

TEST(GpuInfoRecord, UnknownMemoryByDefault) {
  const GpuInfo info;
  EXPECT_EQ(info.adapter_name, "");
  EXPECT_EQ(info.memory_bytes, 0u);
}

// number_after_keyword finds only the first occurrence of the keyword, skips ASCII white space and
// the UTF-8 encoded no-break and em spaces, then reads decimal digits into a 32-bit value; leading
// zeros are accepted, text after the digits is ignored, and no digits or a value above UINT32_MAX
// gives no number.
TEST(NumberAfterKeyword, FirstOccurrenceWhiteSpaceAndRange) {
  struct Case {
    const char* text;
    const char* keyword;
    std::optional<uint32_t> want;
  };
  // The pair 4294967295 and 4294967296 is the overflow edge: the first is UINT32_MAX and fits, one
  // more does not and gives no number rather than a wrapped value.
  const Case cases[] = {
      {"nvidia geforce rtx 4090", "rtx", 4090},
      {"rtx4090", "rtx", 4090},
      {"rtx    4090", "rtx", 4090},
      {"rtx\t\t4090", "rtx", 4090},
      {"rtx \r\n\v\f 4090", "rtx", 4090},
      {"rtx\xC2\xA0" "4090", "rtx", 4090},        // no-break space
      {"rtx\xE2\x80\x83" "4090", "rtx", 4090},    // em space
      {"rtx 4090 super", "rtx", 4090},
      {"rtx 0", "rtx", 0},
      {"rtx 007", "rtx", 7},
      {"rtx 4294967295", "rtx", UINT32_MAX},
      {"rtx 4294967296", "rtx", std::nullopt},
      {"rtx 99999999999999999999999", "rtx", std::nullopt},
      {"rtx", "rtx", std::nullopt},
      {"rtx ", "rtx", std::nullopt},
      {"rtx-4090", "rtx", std::nullopt},
      {"rtx a4000", "rtx", std::nullopt},
      // Only the first occurrence counts.
      {"rtx a4000 rtx 4090", "rtx", std::nullopt},
      {"rx 580 rx 7900", "rx", 580},
      {"gtx 1660", "rtx", std::nullopt},
      {"", "rtx", std::nullopt},
      // Matching is exact: no case folding here.
      {"RTX 4090", "rtx", std::nullopt},
      // A stray byte after the keyword is not white space.
      {"rtx\x85" "4090", "rtx", std::nullopt},
      {"rtx\xC2" "4090", "rtx", std::nullopt},
  };
  // Each failure prints the text and the keyword, since the table's cases share expectations and
  // would otherwise be hard to tell apart.
  for (const auto& c : cases) {
    EXPECT_EQ(number_after_keyword(c.text, c.keyword), c.want) << "text: " << c.text << ", keyword: " << c.keyword;
  }
}

// Traced examples: "RTX 4070 Ti" with 12 GiB passes the memory gate but 4070 is below the top
// tier, so Balanced; "RTX 3090" with 24 GiB stays Balanced because the model tier caps the result
// whatever the memory; "RTX 4090" with 4 GiB falls under the 5.5 GiB gate and drops to Fast.
// Unlike number_after_keyword, keyword matching here ignores case, so the upper-case names match
// "rtx".
TEST(SuggestHdPreset, WorkedExamplesAndEdgeCases) {
  struct Case {
    const char* name;
    uint64_t memory;
    HdPreset want;
  };
  // The boundary rows show the tiers per keyword: for "rtx", 2070 to 2999 and 3060 upwards are
  // Balanced and 4080 upwards is Best, with 5060 Balanced; for "rx", 6700 upwards is Balanced and
  // 7900 upwards is Best, while a 9000-series number reaches Best only when followed by " xt". A
  // name with a model keyword but no family keyword, such as "RTX 4090" alone, gives Fast.
  const Case cases[] = {
      // The worked examples.
      {"NVIDIA GeForce RTX 4090", 24 * GIB, HdPreset::Best},
      {"NVIDIA GeForce RTX 4080 SUPER", 16 * GIB, HdPreset::Best},
      {"NVIDIA GeForce RTX 4070 Ti", 12 * GIB, HdPreset::Balanced},
      {"NVIDIA GeForce RTX 3090", 24 * GIB, HdPreset::Balanced},
      {"NVIDIA GeForce RTX 3050", 8 * GIB, HdPreset::Fast},
      {"NVIDIA GeForce RTX 2060", 6 * GIB, HdPreset::Fast},
      {"NVIDIA GeForce RTX 2070 SUPER", 8 * GIB, HdPreset::Balanced},
      {"NVIDIA GeForce GTX 1660", 6 * GIB, HdPreset::Fast},
      {"AMD Radeon RX 7900 XTX", 24 * GIB, HdPreset::Best},
      {"AMD Radeon RX 7800 XT", 16 * GIB, HdPreset::Balanced},
      {"AMD Radeon RX 9070 XT", 16 * GIB, HdPreset::Best},
      {"AMD Radeon RX 9070", 16 * GIB, HdPreset::Balanced},
      {"AMD Radeon RX 6700 XT", 12 * GIB, HdPreset::Balanced},
      {"AMD Radeon RX 6600", 8 * GIB, HdPreset::Fast},
      {"AMD Radeon(TM) Graphics", 0, HdPreset::Fast},
      {"Intel(R) Arc(TM) A770 Graphics", 16 * GIB, HdPreset::Balanced},
      {"Intel(R) Arc(TM) A380 Graphics", 6 * GIB, HdPreset::Fast},
      {"NVIDIA GeForce RTX 4090", 4 * GIB, HdPreset::Fast},
      {"AMD Radeon RX 7900 XTX", 4 * GIB, HdPreset::Fast},

      // Unknown memory passes both memory rules.
      {"NVIDIA GeForce RTX 4090", 0, HdPreset::Best},
      {"NVIDIA GeForce RTX 4070", 0, HdPreset::Balanced},
      // The memory gate: exactly 5.5 GiB passes, one byte less does not.
      {"NVIDIA GeForce RTX 3080", GATE_BYTES, HdPreset::Balanced},
      {"NVIDIA GeForce RTX 3080", GATE_BYTES - 1, HdPreset::Fast},
      {"NVIDIA GeForce RTX 3080", 1, HdPreset::Fast},
      // The memory test for Best: exactly 15.5 GiB is enough, one byte less is not.
      {"NVIDIA GeForce RTX 4090", BEST_BYTES, HdPreset::Best},
      {"NVIDIA GeForce RTX 4090", BEST_BYTES - 1, HdPreset::Balanced},
      {"AMD Radeon RX 7900 XTX", BEST_BYTES, HdPreset::Best},
      {"AMD Radeon RX 7900 XTX", BEST_BYTES - 1, HdPreset::Balanced},
      // Very large memory is no trouble.
      {"NVIDIA GeForce RTX 5090", UINT64_MAX, HdPreset::Best},

      // NVIDIA model boundaries.
      {"NVIDIA GeForce RTX 1999", 8 * GIB, HdPreset::Fast},
      {"NVIDIA GeForce RTX 2069", 8 * GIB, HdPreset::Fast},
      {"NVIDIA GeForce RTX 2999", 8 * GIB, HdPreset::Balanced},
      {"NVIDIA GeForce RTX 3059", 8 * GIB, HdPreset::Fast},
      {"NVIDIA GeForce RTX 3060", 12 * GIB, HdPreset::Balanced},
      {"NVIDIA GeForce RTX 4079", 16 * GIB, HdPreset::Balanced},
      {"NVIDIA GeForce RTX 4080", 16 * GIB, HdPreset::Best},
      {"NVIDIA GeForce RTX 5080", 16 * GIB, HdPreset::Best},
      {"NVIDIA GeForce RTX 5060", 8 * GIB, HdPreset::Balanced},
      // AMD model boundaries.
      {"AMD Radeon RX 5700 XT", 8 * GIB, HdPreset::Fast},
      {"AMD Radeon RX 6699", 8 * GIB, HdPreset::Fast},
      {"AMD Radeon RX 6950 XT", 16 * GIB, HdPreset::Balanced},
      {"AMD Radeon RX 7600", 8 * GIB, HdPreset::Balanced},
      {"AMD Radeon RX 8900", 16 * GIB, HdPreset::Best},
      {"AMD Radeon RX 9070 XT", 0, HdPreset::Best},
      {"AMD Radeon RX 9060 XT", 16 * GIB, HdPreset::Best},
      // " xt" needs its blank: "9070xt" has a number but no " xt".
      {"AMD Radeon RX 9070XT", 16 * GIB, HdPreset::Balanced},
      // Intel Arc models.
      {"Intel(R) Arc(TM) A750 Graphics", 8 * GIB, HdPreset::Balanced},
      {"Intel(R) Arc(TM) B580 Graphics", 12 * GIB, HdPreset::Balanced},
      {"Intel(R) Arc(TM) B770 Graphics", 16 * GIB, HdPreset::Balanced},
      {"Intel(R) Arc(TM) B380 Graphics", 8 * GIB, HdPreset::Fast},
      {"Intel(R) Arc(TM)B580 Graphics", 12 * GIB, HdPreset::Fast},
      {"Intel(R) UHD Graphics 770", 0, HdPreset::Fast},

      // Blanks and tabs between "rtx" and the number are skipped; other
      // characters mean no number.
      {"NVIDIA GeForce RTX    4090", 24 * GIB, HdPreset::Best},
      {"NVIDIA GeForce RTX\t4090", 24 * GIB, HdPreset::Best},
      {"NVIDIA GeForce RTX-4090", 24 * GIB, HdPreset::Fast},
      // A workstation card: "rtx" followed by a letter.
      {"NVIDIA RTX A4000", 16 * GIB, HdPreset::Fast},
      {"NVIDIA RTX A6000 RTX 4090", 48 * GIB, HdPreset::Fast},
      // A model number too large for 32 bits counts as none.
      {"NVIDIA GeForce RTX 4294967296", 24 * GIB, HdPreset::Fast},
      {"NVIDIA GeForce RTX 99999999999", 24 * GIB, HdPreset::Fast},
      {"AMD Radeon RX 99999999999 XT", 24 * GIB, HdPreset::Fast},
      // The family order: NVIDIA's rules alone judge a name with both.
      {"NVIDIA Radeon RX 7900 XTX", 24 * GIB, HdPreset::Fast},
      {"GeForce RTX 4090 with AMD Radeon", 24 * GIB, HdPreset::Best},
      // An "rtx" number decides the model test whatever family passed.
      {"AMD Radeon RX 7900 XTX rtx 4070", 24 * GIB, HdPreset::Balanced},
      {"AMD Radeon RX 6700 rtx 4090", 24 * GIB, HdPreset::Best},
      // Keywords count inside words, in any case.
      {"geforcertx4090", 24 * GIB, HdPreset::Best},
      {"SomeAMDcard RX7900", 24 * GIB, HdPreset::Best},
      {"nvidia geforce rtx 4090", 24 * GIB, HdPreset::Best},
      // No listed family.
      {"Microsoft Basic Render Driver", 0, HdPreset::Fast},
      {"RTX 4090", 24 * GIB, HdPreset::Fast},
      {"", 0, HdPreset::Fast},
  };
  // Each row prints the adapter name and the memory in bytes, because the same name appears with
  // several sizes.
  for (const auto& c : cases) {
    EXPECT_STREQ(preset_text(suggest_hd_preset(c.name, c.memory)), preset_text(c.want))
        << "adapter: \"" << c.name << "\", memory bytes: " << c.memory;
  }
}

// The casts truncate toward zero, so the header's GiB constants times one gibibyte must land
// exactly on the byte counts used above; for example 5.5 times 1073741824 is 5905580032, and a
// constant that drifted would move both boundary rows in the table.
TEST(SuggestHdPreset, ThresholdsMatchTheirBytes) {
  EXPECT_EQ(static_cast<uint64_t>(HD_PRESET_GATE_GIB * static_cast<double>(GIB)), GATE_BYTES);
  EXPECT_EQ(static_cast<uint64_t>(HD_PRESET_BEST_GIB * static_cast<double>(GIB)), BEST_BYTES);
}
