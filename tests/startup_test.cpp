// Building the window's state before the window opens, step by step against
// real folders: defaults, the graphics-card scan fed through its reader,
// install-folder discovery, the HD options and the HD set's size, the
// reattach to a step child that an earlier instance left running, and the
// start decision with stand-in programs for the runs it starts.
#include "window/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/child_step.h"
#include "engine/constants.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/winapi.h"
#include "support/child_programs.h"
#include "support/gpu_registry.h"
#include "support/setup_app_checks.h"
#include "support/setup_fakes.h"
#include "support/test_support.h"
#include "window/actions.h"

namespace {

using namespace std::chrono_literals;

// Shared by app_for and lay_out_repository, so the folder that find_repo_dir derives from this URL
// is the one the code under test looks in; changing app.repo_url makes it look under another name.
const std::string REPO_URL = "https://example.invalid/port/zendrovar.git";

// symlink_status does not follow links, so a link counts as present even when it dangles. When the
// query fails, ec is set and the result is false rather than an exception.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A repository folder as discovery and is_installed look at it: .git, and
// update.ps1 when asked for.
fs::path lay_out_repository(const fs::path& install_dir, bool update_script = true) {
  // The .git folder is what discovery needs to accept the folder. update_script false leaves a
  // repository that decide_start does not count as installed, as OtherwiseTheForm shows.
  const fs::path repo = find_repo_dir(install_dir, REPO_URL);
  fs::create_directories(repo / ".git");
  if (update_script) write_text(repo / "update.ps1", "exit 1\n");
  return repo;
}

// Starts from the defaults and then overrides the URL and folder, so each fixture works inside its
// own temporary folder.
SetupApp app_for(const fs::path& install_dir) {
  SetupApp app = default_setup_app();
  app.repo_url = REPO_URL;
  app.install_dir = path_text(install_dir);
  return app;
}

}  // namespace

// ---------------------------------------------------------------------------
// Defaults

TEST(StartupDefaults, WindowOptions) {
  // Only the offscreen field follows the argument; size, minimum size, title and renderer are the
  // same for both values.
  for (bool offscreen : {false, true}) {
    const WindowOptions options = setup_window_options(offscreen);
    EXPECT_EQ(options.title, "Zendrovar Kelvast - Setup");
    EXPECT_EQ(options.inner_size.width, 760);
    EXPECT_EQ(options.inner_size.height, 560);
    EXPECT_EQ(options.min_inner_size.width, 640);
    EXPECT_EQ(options.min_inner_size.height, 520);
    EXPECT_EQ(options.offscreen, offscreen);
    EXPECT_FALSE(options.legacy_renderer);
  }
}

TEST(StartupDefaults, InstallFolderFromTheUserProfile) {
  {
    // The profile path is joined with Games\ZKV. Each setting sits in its own block, so the two
    // settings never overlap.
    ScopedEnv profile("USERPROFILE", "C:\\Users\\Ana");
    EXPECT_EQ(default_install_dir(), "C:\\Users\\Ana\\Games\\ZKV");
  }
  {
    // Without a profile the doubled separator after the drive is kept.
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(default_install_dir(), "C:\\\\Games\\ZKV");
  }
}

// With a profile of "P", the folder is "P\Games\ZKV", so default_setup_app takes its folder from
// default_install_dir. expect_first_values covers the rest of the first state.
TEST(StartupDefaults, TheStateBeforeAnythingIsRead) {
  ScopedEnv profile("USERPROFILE", "P");
  const SetupApp app = default_setup_app();
  EXPECT_EQ(app.repo_url, DEFAULT_REPO_URL);
  EXPECT_EQ(app.install_dir, "P\\Games\\ZKV");
  expect_first_values(app);
}

TEST(StartupDefaults, FirstOptionPass) {
  SetupApp app = default_setup_app();
  // A given URL replaces repo_url, and true turns mods on. The stage rows are rebuilt on each
  // call: five rows with the flag, four without, as the second call shows.
  apply_first_option_pass(app, std::string("https://example.invalid/other/fork.git"), true);
  EXPECT_EQ(app.repo_url, "https://example.invalid/other/fork.git");
  EXPECT_TRUE(app.mods);
  EXPECT_EQ(app.stages.size(), 5u);

  apply_first_option_pass(app, std::nullopt, false);
  EXPECT_EQ(app.repo_url, "https://example.invalid/other/fork.git") << "no --repo value keeps what is there";
  EXPECT_EQ(app.stages.size(), 4u);
}

// ---------------------------------------------------------------------------
// Graphics-card scan, fed through its reader

namespace {

using Bytes = std::vector<uint8_t>;

// One slot's values; absent optionals are values that do not exist.
struct Slot {
  // An empty Bytes{} is a value that exists with no bytes, which is not the same as nullopt. The
  // EmptyQwordValue case relies on this.
  std::optional<std::string> name;
  std::optional<Bytes> qw_memory;
  std::optional<Bytes> memory;
};

// Little-endian bytes of value, padded with zeros past eight bytes. For example, le(0xF0000000, 4)
// gives {0x00, 0x00, 0x00, 0xF0}.
Bytes le(uint64_t value, size_t size) {
  Bytes out(size, 0);
  for (size_t i = 0; i < size && i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

// A registry of slots by index that records every read.
struct FakeRegistry {
  // Keyed by slot index; the readers reach a slot only through the text gpu_slot_subkey builds for
  // that index.
  std::map<size_t, Slot> slots;
  // Every (subkey, value) pair in call order, including reads of absent slots, so the visit order
  // can be checked afterwards.
  std::vector<std::pair<std::string, std::string>> reads;

  GpuValueReader reader() {
    GpuValueReader r;
    // Answers only "DriverDesc". Any other value name, or a subkey with no slot, reads as absent.
    r.text = [this](const std::string& subkey, const std::string& value) -> std::optional<std::string> {
      reads.emplace_back(subkey, value);
      const Slot* slot = find(subkey);
      if (!slot || value != "DriverDesc") return std::nullopt;
      return slot->name;
    };
    // Maps the two memory value names to the slot's two fields. It returns the stored optional as
    // it is, so a missing value and an empty one stay distinct.
    r.bytes = [this](const std::string& subkey, const std::string& value) -> std::optional<Bytes> {
      reads.emplace_back(subkey, value);
      const Slot* slot = find(subkey);
      if (!slot) return std::nullopt;
      if (value == "HardwareInformation.qwMemorySize") return slot->qw_memory;
      if (value == "HardwareInformation.MemorySize") return slot->memory;
      return std::nullopt;
    };
    return r;
  }

  // Linear search by the generated subkey text. A slot at an index the scan never asks for is
  // never found.
  const Slot* find(const std::string& subkey) const {
    for (const auto& [index, slot] : slots) {
      if (gpu_slot_subkey(index) == subkey) return &slot;
    }
    return nullptr;
  }
};

constexpr uint64_t GIB = 1ull << 30;

// low_end is the value given to LOW_END_ENV, where nullopt leaves it unset. chosen and integrated
// are the expected outcome.
struct GpuCase {
  const char* name;
  std::map<size_t, Slot> slots;
  std::optional<std::string> low_end;  // ZKV_LOW_END
  std::optional<GpuInfo> chosen;
  bool integrated = false;
};

// The cases show these rules. Names containing "basic" in any case are dropped. The largest memory
// wins, and a tie goes to the later slot. The eight-byte value is read first, and when it is
// missing or empty the four-byte value is used. Memory below 0xE0000000, or unknown memory, counts
// as built-in. LOW_END exactly "1" forces built-in. A slot without a name is not chosen even when
// it has more memory.
const std::vector<GpuCase> GPU_CASES = {
    {"NoAdapter", {}, "1", std::nullopt},
    {"OnlyABasicAdapter", {{0, {"Microsoft Basic Display Adapter", le(8 * GIB, 8), std::nullopt}}}, "1", std::nullopt},
    {"BasicInAnyCaseIsDropped",
     {{0, {"NVIDIA GeForce RTX 3060", le(4 * GIB, 8), std::nullopt}},
      {1, {"BASIC Render Driver", le(64 * GIB, 8), std::nullopt}}},
     std::nullopt,
     GpuInfo{"NVIDIA GeForce RTX 3060", 4 * GIB}},
    {"LargestMemoryWins",
     {{0, {"Intel(R) UHD Graphics 770", le(GIB, 8), std::nullopt}},
      {3, {"NVIDIA GeForce RTX 4070", le(12 * GIB, 8), std::nullopt}},
      {9, {"AMD Radeon RX 6600", le(8 * GIB, 8), std::nullopt}}},
     std::nullopt,
     GpuInfo{"NVIDIA GeForce RTX 4070", 12 * GIB}},
    {"EqualMemoryTheLastWins",
     {{2, {"First Card", le(8 * GIB, 8), std::nullopt}}, {5, {"Second Card", le(8 * GIB, 8), std::nullopt}}},
     std::nullopt,
     GpuInfo{"Second Card", 8 * GIB}},
    {"TheLastSlotIsRead", {{15, {"Slot Fifteen", le(8 * GIB, 8), std::nullopt}}}, std::nullopt,
     GpuInfo{"Slot Fifteen", 8 * GIB}},
    {"ExactlyTheLowEndLimitIsNotBuiltIn", {{0, {"Card", le(0xE0000000ull, 8), std::nullopt}}}, std::nullopt,
     GpuInfo{"Card", 0xE0000000ull}},
    {"OneByteLessIsBuiltIn", {{0, {"Card", le(0xDFFFFFFFull, 8), std::nullopt}}}, std::nullopt,
     GpuInfo{"Card", 0xDFFFFFFFull}, true},
    {"BothMemoryValuesMissingIsBuiltIn", {{0, {"NVIDIA GeForce RTX 4090", std::nullopt, std::nullopt}}}, std::nullopt,
     GpuInfo{"NVIDIA GeForce RTX 4090", 0}, true},
    {"FourByteValueFromTheOlderName", {{0, {"Card", std::nullopt, le(0xF0000000ull, 4)}}}, std::nullopt,
     GpuInfo{"Card", 0xF0000000ull}},
    {"EmptyQwordValueFallsBackToTheOlderName", {{0, {"Card", Bytes{}, le(0xF0000000ull, 4)}}}, std::nullopt,
     GpuInfo{"Card", 0xF0000000ull}},
    {"TheQwordValueComesFirst", {{0, {"Card", le(6 * GIB, 8), le(GIB, 4)}}}, std::nullopt, GpuInfo{"Card", 6 * GIB}},
    {"TwelveBytesAreReadFromTheFirstEight",
     {{0, {"Card", Bytes{0, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt}}},
     std::nullopt,
     GpuInfo{"Card", 8 * GIB}},
    {"ThreeBytes", {{0, {"Card", Bytes{1, 2, 3}, std::nullopt}}}, std::nullopt, GpuInfo{"Card", 0x030201}, true},
    {"LowEndOneTurnsALargeCardOff", {{0, {"NVIDIA GeForce RTX 4080", le(16 * GIB, 8), std::nullopt}}}, "1",
     GpuInfo{"NVIDIA GeForce RTX 4080", 16 * GIB}, true},
    {"LowEndWithABlankDoesNot", {{0, {"NVIDIA GeForce RTX 4080", le(16 * GIB, 8), std::nullopt}}}, "1 ",
     GpuInfo{"NVIDIA GeForce RTX 4080", 16 * GIB}},
    {"LowEndWordDoesNot", {{0, {"NVIDIA GeForce RTX 4080", le(16 * GIB, 8), std::nullopt}}}, "yes",
     GpuInfo{"NVIDIA GeForce RTX 4080", 16 * GIB}},
    {"LowEndEmptyDoesNot", {{0, {"NVIDIA GeForce RTX 4080", le(16 * GIB, 8), std::nullopt}}}, "",
     GpuInfo{"NVIDIA GeForce RTX 4080", 16 * GIB}},
    {"ANameWithoutMemoryStillCompetes",
     {{0, {"Big Card", le(8 * GIB, 8), std::nullopt}}, {1, {std::nullopt, le(64 * GIB, 8), std::nullopt}}},
     std::nullopt,
     GpuInfo{"Big Card", 8 * GIB}},
};

class GpuScan : public ::testing::TestWithParam<GpuCase> {};

}  // namespace

// Each case runs with its own LOW_END setting and a fresh registry, then checks both the chosen
// card and the exact reads the scan made.
TEST_P(GpuScan, ChoosesAndClassifies) {
  const GpuCase& c = GetParam();
  ScopedEnv low_end(LOW_END_ENV, c.low_end);
  FakeRegistry registry;
  registry.slots = c.slots;
  SetupApp app = default_setup_app();
  scan_graphics_card(app, registry.reader());

  expect_scan_outcome(app, c.chosen, c.integrated);

  // Exactly the sixteen fixed subkeys, in order, with at most three values
  // each: no enumeration.
  std::vector<std::string> subkeys;
  // Reads are grouped into runs of the same subkey. A subkey visited again later would show up
  // twice and break the count of sixteen, so this proves both the order and that no subkey is
  // revisited.
  std::map<std::string, int> per_subkey;
  for (const auto& [subkey, value] : registry.reads) {
    if (subkeys.empty() || subkeys.back() != subkey) subkeys.push_back(subkey);
    ++per_subkey[subkey];
  }
  ASSERT_EQ(subkeys.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(subkeys[i], gpu_slot_subkey(i));
    // Three is DriverDesc plus the two memory value names.
    EXPECT_LE(per_subkey[subkeys[i]], 3);
  }
}

// The case name becomes the test name suffix, so each name must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Startup, GpuScan, ::testing::ValuesIn(GPU_CASES),
                         [](const ::testing::TestParamInfo<GpuCase>& info) { return std::string(info.param.name); });

// Slot indices are written as four decimal digits, so 15 becomes 0015. memory_from_bytes reads
// little-endian and takes at most eight bytes: from nine bytes, the ninth is ignored.
TEST(GpuScanText, SubkeysAndMemoryBytes) {
  EXPECT_EQ(gpu_slot_subkey(0),
            "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000");
  EXPECT_EQ(gpu_slot_subkey(15),
            "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0015");
  EXPECT_EQ(memory_from_bytes({}), 0u);
  EXPECT_EQ(memory_from_bytes({0x00, 0x00, 0x00, 0xE0}), 0xE0000000ull);
  EXPECT_EQ(memory_from_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), 0x0807060504030201ull);
}

TEST(GpuScanText, BuiltInGraphicsWithUnknownMemoryIsStillSuggestedAsALargeCard) {
  // Unknown memory counts as built-in graphics for the HD switch, while the
  // suggestion treats it as large.
  FakeRegistry registry;
  registry.slots = {{0, {"NVIDIA GeForce RTX 4090", std::nullopt, std::nullopt}}};
  SetupApp app = default_setup_app();
  scan_graphics_card(app, registry.reader());
  // Memory read as 0 makes the card count as built-in, and make_hd is then false. The preset,
  // though, comes from the name-and-size suggestion, and it is not Fast.
  EXPECT_TRUE(app.integrated_gpu);
  EXPECT_FALSE(app.make_hd);
  EXPECT_EQ(app.hd_preset, suggest_hd_preset("NVIDIA GeForce RTX 4090", 0));
  EXPECT_NE(app.hd_preset, HdPreset::Fast);
}

TEST(GpuScanText, TheProgramsOwnScanFindsNothingWithoutARegistry) {
  // The executable suffix stands in for a platform check here.
  if (std::string(exe_suffix()) == ".exe") GTEST_SKIP() << "Windows has a registry: gpu_scan_win32_test";
  // LOW_END is "1", yet with no card found nothing is marked built-in and make_hd stays true.
  ScopedEnv low_end(LOW_END_ENV, "1");
  SetupApp app = default_setup_app();
  scan_graphics_card(app);
  EXPECT_FALSE(app.gpu);
  EXPECT_TRUE(app.make_hd);
  EXPECT_FALSE(app.integrated_gpu);
}

// ---------------------------------------------------------------------------
// Install-folder discovery

class Discovery : public ::testing::Test {
 protected:
  // Members start in declaration order: dir exists before LOCALAPPDATA points into it, and before
  // the folders below are derived from it.
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", path_text(dir / "local")};
  fs::path program_folder = dir / "program";
  fs::path remembered = dir / "remembered";
  SetupApp app = app_for(dir / "default");

  void SetUp() override { fs::create_directories(program_folder); }
  // install_folder_file() is dereferenced, so this must be called while LOCALAPPDATA is set.
  void remember(const std::string& text) { write_text(*install_folder_file(), text); }
};

TEST_F(Discovery, TheProgramsOwnFolderBeatsTheRememberedOne) {
  // The program folder gets no update.ps1, yet still beats a complete remembered repository: a
  // repository with .git is enough there.
  lay_out_repository(program_folder, false);
  lay_out_repository(remembered);
  remember(path_text(remembered));
  discover_install_folder(app, program_folder);
  EXPECT_EQ(app.install_dir, path_text(program_folder));
}

TEST_F(Discovery, TheRememberedFolderTrimmedWhenItHoldsTheRepository) {
  lay_out_repository(remembered);
  // Leading blanks and the trailing CRLF are trimmed before the folder is checked.
  remember("  " + path_text(remembered) + "\r\n");
  discover_install_folder(app, program_folder);
  EXPECT_EQ(app.install_dir, path_text(remembered));
}

TEST_F(Discovery, TheRememberedFolderWithoutItsRepositoryIsPassedOver) {
  // A folder without a .git repository under the URL's name does not count, so the default install
  // folder stays.
  fs::create_directories(remembered / "zendrovar");
  remember(path_text(remembered));
  discover_install_folder(app, program_folder);
  EXPECT_EQ(app.install_dir, path_text(dir / "default"));
}

TEST_F(Discovery, TheRepositoryIsLookedForUnderTheNameOfTheRepoUrl) {
  lay_out_repository(program_folder);
  // The repository was laid out under the old URL's name; with the new URL, discovery looks under
  // another name and finds nothing.
  app.repo_url = "https://example.invalid/other/fork.git";
  discover_install_folder(app, program_folder);
  EXPECT_EQ(app.install_dir, path_text(dir / "default")) << "the repository there is not fork";
}

TEST_F(Discovery, NothingToGoOnKeepsTheDefault) {
  discover_install_folder(app, std::nullopt);
  EXPECT_EQ(app.install_dir, path_text(dir / "default")) << "no remembered file";
  remember("   \n");
  discover_install_folder(app, program_folder);
  EXPECT_EQ(app.install_dir, path_text(dir / "default")) << "an empty remembered file";
  // With LOCALAPPDATA unset there is no file location at all, so even a valid remembered
  // repository is never found.
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  lay_out_repository(remembered);
  discover_install_folder(app, program_folder);
  EXPECT_EQ(app.install_dir, path_text(dir / "default")) << "no place for a remembered file";
}

TEST_F(Discovery, ThisTestProgramsFolderHoldsNoRepository) {
  lay_out_repository(remembered);
  remember(path_text(remembered));
  // The one-argument form looks in this executable's own folder, which holds no repository, so the
  // remembered folder is taken.
  discover_install_folder(app);
  EXPECT_EQ(app.install_dir, path_text(remembered));
}

// ---------------------------------------------------------------------------
// HD options and the HD set

class HdFiles : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path install = dir / "ZKV";
  SetupApp app = app_for(install);
  // The options file and the upscaled set both live here, under the port folder of the repository
  // folder.
  fs::path hd = find_port_dir(find_repo_dir(install, REPO_URL)) / "hd_textures";
  void SetUp() override { fs::create_directories(hd); }
};

TEST_F(HdFiles, OptionsAsTheWindowSavesThem) {
  struct Saved {
    HdPreset preset;
    bool while_playing;
    bool gentle;
  };
  // Each round writes with one state and reads into a fresh one preset to Balanced. For the
  // Balanced round, only hd_preset_saved shows that a match was read.
  for (const Saved s : {Saved{HdPreset::Best, false, true}, Saved{HdPreset::Fast, true, false},
                        Saved{HdPreset::Balanced, true, true}}) {
    SetupApp writer = app_for(install);
    writer.hd_preset = s.preset;
    writer.hd_while_playing = s.while_playing;
    writer.hd_gentle = s.gentle;
    ASSERT_TRUE(save_hd_options(writer));

    SetupApp reader = app_for(install);
    reader.hd_preset = HdPreset::Balanced;
    read_hd_options(reader);
    EXPECT_EQ(reader.hd_preset, s.preset);
    // hd_preset_saved holds the preset's numeric value whenever a preset matched.
    EXPECT_EQ(reader.hd_preset_saved, static_cast<uint8_t>(s.preset));
    EXPECT_EQ(reader.hd_while_playing, s.while_playing);
    EXPECT_EQ(reader.hd_gentle, s.gentle);
  }
}

TEST_F(HdFiles, ACapitalisedPresetMatchesNoneButTheSwitchesAreRead) {
  // Blanks, tabs and CRLF around keys and colons are accepted. "Best" with a capital letter
  // matches no preset, because matching is case-sensitive.
  write_text(hd / "hd_options.json", "{\n  \"quality\" :\t\"Best\",\r\n  \"while_playing\" : true ,\n"
                                     "  \"gentle\"\n:\ntrue\n}");
  app.hd_preset = HdPreset::Fast;
  // Set beforehand to show that a file with no match resets the saved preset to HD_PRESET_NONE.
  app.hd_preset_saved = 2;
  read_hd_options(app);
  EXPECT_EQ(app.hd_preset_saved, HD_PRESET_NONE);
  EXPECT_EQ(app.hd_preset, HdPreset::Fast) << "no preset matched: the suggestion stays";
  EXPECT_TRUE(app.hd_while_playing);
  EXPECT_TRUE(app.hd_gentle);
}

TEST_F(HdFiles, TheFirstPresetInOrderWins) {
  // With both "best" and "fast" present, Fast is taken, and its number is 0. Switches that are
  // absent read as false.
  write_text(hd / "hd_options.json", "{\"quality\": \"best\", \"quality\": \"fast\"}");
  read_hd_options(app);
  EXPECT_EQ(app.hd_preset, HdPreset::Fast);
  EXPECT_EQ(app.hd_preset_saved, 0);
  EXPECT_FALSE(app.hd_while_playing);
  EXPECT_FALSE(app.hd_gentle);
}

TEST_F(HdFiles, AFileThatCannotBeReadChangesNothingButTheSavedPreset) {
  app.hd_preset = HdPreset::Best;
  app.hd_preset_saved = 1;
  app.hd_while_playing = true;
  // A missing file clears only hd_preset_saved. The preset and the switches keep their values.
  read_hd_options(app);  // missing
  EXPECT_EQ(app.hd_preset_saved, HD_PRESET_NONE);
  EXPECT_EQ(app.hd_preset, HdPreset::Best);
  EXPECT_TRUE(app.hd_while_playing);

  // The 0xFF byte makes the whole file unreadable as text, so the quality and gentle keys in it
  // are ignored too.
  write_text(hd / "hd_options.json", "{\"quality\":\"fast\",\"gentle\":true,\"x\":\"\xff\"}");
  read_hd_options(app);  // not valid text
  EXPECT_EQ(app.hd_preset_saved, HD_PRESET_NONE);
  EXPECT_EQ(app.hd_preset, HdPreset::Best);
  EXPECT_FALSE(app.hd_gentle);
}

// hd_set_gib is nullopt when there is no upscaled folder, or when a file sits where the folder
// should be.
TEST_F(HdFiles, NoUpscaledFolderGivesNoSet) {
  measure_hd_set(app);
  EXPECT_FALSE(app.hd_set_gib);
  write_text(hd / "upscaled", "a file, not a folder");
  measure_hd_set(app);
  EXPECT_FALSE(app.hd_set_gib);
}

// An existing empty folder gives 0, which keeps "no set" distinct from "empty set".
TEST_F(HdFiles, AnEmptySetIsZero) {
  fs::create_directories(hd / "upscaled");
  measure_hd_set(app);
  ASSERT_TRUE(app.hd_set_gib);
  EXPECT_EQ(*app.hd_set_gib, 0.0f);
}

// Sizes are summed through every depth, and empty folders add nothing. Here 1000 + 3145728 + 12345
// = 3159073 bytes.
TEST_F(HdFiles, NestedFoldersAddUp) {
  const fs::path up = hd / "upscaled";
  write_text(up / "a.dds", std::string(1000, 'a'));
  write_text(up / "world" / "b.dds", std::string(3 << 20, 'b'));
  write_text(up / "world" / "deeper" / "still" / "c.dds", std::string(12345, 'c'));
  fs::create_directories(up / "empty");
  measure_hd_set(app);
  ASSERT_TRUE(app.hd_set_gib);
  const uint64_t total = 1000 + (3u << 20) + 12345;
  // Exact float equality: the total must be converted to float and scaled by 2^-30 in the same way
  // the measurement does it.
  EXPECT_EQ(*app.hd_set_gib, static_cast<float>(total) * std::ldexp(1.0f, -30));
}

TEST_F(HdFiles, LinksAreNotFollowed) {
  if (std::string(exe_suffix()) == ".exe") GTEST_SKIP() << "links are made natively";
  const fs::path up = hd / "upscaled";
  write_text(up / "a.dds", std::string(1000, 'a'));
  // Big things outside the set, reached only through links.
  const fs::path big_file = dir / "big.bin";
  write_text(big_file, std::string(5 << 20, 'x'));
  write_text(dir / "big folder" / "inside.bin", std::string(7 << 20, 'y'));
  // A link to a file, a link to a folder and a dangling link, so each kind is measured without
  // being followed.
  fs::create_symlink(big_file, up / "file link");
  fs::create_directory_symlink(dir / "big folder", up / "folder link");
  fs::create_symlink(dir / "nowhere", up / "dangling link");
  measure_hd_set(app);
  ASSERT_TRUE(app.hd_set_gib);
  // A link adds its own size, the length of the path it holds.
  uint64_t total = 1000;
  for (const char* link : {"file link", "folder link", "dangling link"}) {
    // The target path's length, counted in native characters.
    total += fs::read_symlink(up / link).native().size();
  }
  EXPECT_EQ(*app.hd_set_gib, static_cast<float>(total) * std::ldexp(1.0f, -30));
}

// ---------------------------------------------------------------------------
// Reattach

namespace {

// Takes events until Done or a minute; the Done event last.
std::vector<JobEvent> events_until_done(EventReceiver& rx) {
  std::vector<JobEvent> got;
  // The wait is capped at one minute. Empty polls sleep 5 ms, and a closed receiver stops the wait
  // early and records a failure.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    JobEvent ev;
    const RecvStatus st = rx.try_recv(ev);
    if (st == RecvStatus::Value) {
      got.push_back(ev);
      if (ev.kind == JobEventKind::Done) return got;
    } else if (st == RecvStatus::Closed) {
      break;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  ADD_FAILURE() << "no Done in time";
  return got;
}

}  // namespace

class Reattach : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path install = dir / "ZKV";
  // Created in SetUp, so the record can point at a log that already exists.
  fs::path run_log = install / "update-setup.log";
  fs::path go = dir / "go";
  // LOCALAPPDATA points into the temporary folder so nothing outside it is touched.
  ScopedEnv local{"LOCALAPPDATA", path_text(dir / "local")};
  SetupApp app = app_for(install);

  void SetUp() override {
    fs::create_directories(install);
    write_text(run_log, "update started\n");
  }
  // A step child that a failed test left waiting ends by itself.
  void TearDown() override { write_text(go, ""); }

  // A stand-in step child: waits for "go", then ends with 3.
  uint32_t start_step() {
    Process child = start_zkv_child({"wait-file", path_text(go), "60000", "exit", "3"});
    return child.pid();
  }

  // The record's lines are pid, creation time, update flag, play flag and log path; the extra last
  // line is ignored. The CRLF after the pid and the blanks around " 1 " show that both are
  // accepted.
  void write_record(uint32_t pid, uint64_t created, bool update, bool play_after) {
    write_text(setup_running_path(install), std::to_string(pid) + "\r\n" + std::to_string(created) + "\n" +
                                                (update ? "1" : "0") + "\n" + (play_after ? " 1 " : "0") +
                                                "\n" + path_text(run_log) + "\nignored\n");
  }
};

TEST_F(Reattach, ALiveStepIsFollowedFromItsRecord) {
  struct Case {
    bool update;
    bool play_after;
    bool zero_creation_time;
  };
  // The setup case writes 0 as the creation time; a live pid is still followed then.
  for (const Case c : {Case{true, true, false}, Case{false, false, true}}) {
    SCOPED_TRACE(c.update ? "update" : "setup");
    std::error_code ec;
    // Removing go makes the new child wait again after the previous round released its own child.
    fs::remove(go, ec);
    const uint32_t pid = start_step();
    ASSERT_NE(pid, 0u);
    const auto created = process_creation_time(pid);
    ASSERT_TRUE(created);
    write_record(pid, c.zero_creation_time ? 0 : *created, c.update, c.play_after);

    // These values are meant to be overwritten: a failed row, the opposite play flag and half
    // progress.
    SetupApp state = app_for(install);
    state.mods = true;
    state.stages = make_stage_rows(true);
    state.stages[STAGE_GAME].state = StageState::Failed;
    state.play_after = !c.play_after;
    state.progress = 0.5f;
    ASSERT_TRUE(reattach_running_setup(state));

    EXPECT_EQ(state.page, SetupPage::Running);
    EXPECT_EQ(state.is_update, c.update);
    EXPECT_EQ(state.play_after, c.play_after) << "the record's flag replaces --play";
    EXPECT_EQ(state.progress, 0.0f);
    ASSERT_EQ(state.stages.size(), 5u);
    for (size_t i = 0; i < state.stages.size(); ++i) {
      // An update shows the tools row as already done; a setup leaves every row waiting.
      const StageState want = c.update && i == STAGE_TOOLS ? StageState::Done : StageState::Waiting;
      EXPECT_EQ(state.stages[i].state, want) << "row " << i;
    }
    if (c.update) {
      EXPECT_EQ(state.stages[STAGE_DOWNLOAD].note, "the new changes, from GitHub");
    }
    EXPECT_TRUE(present(setup_running_path(install))) << "the record stays while the step runs";
    ASSERT_TRUE(state.job_events);

    // The first two events are the start-up's own; then the follower's.
    const uint64_t stage = c.update ? 1 : 0;
    JobEvent first, second;
    ASSERT_TRUE(wait_until([&] { return state.job_events->try_recv(first) == RecvStatus::Value; }));
    ASSERT_TRUE(wait_until([&] { return state.job_events->try_recv(second) == RecvStatus::Value; }));
    EXPECT_EQ(first.kind, JobEventKind::Phase);
    EXPECT_EQ(first.stage, stage);
    EXPECT_EQ(second.kind, JobEventKind::Line);
    EXPECT_EQ(second.stage, stage);
    EXPECT_EQ(second.text, "the setup closed while this was running: it went on by itself, followed here");

    // The step ends with 3: the follower sees it and reports the failure
    // with where the log is, then removes the record.
    {
      // Opened for shared appending, so the line can be added while the log stays open elsewhere.
      // The block closes the file before the child is released.
      OsFile log = open_append_shared(run_log);
      ASSERT_TRUE(write_all(log, "the step went wrong\n"));
    }
    // Releases the child, which then ends with code 3.
    write_text(go, "");
    const std::vector<JobEvent> rest = events_until_done(*state.job_events);
    ASSERT_FALSE(rest.empty());
    // The last event, Done, carries the failure, and the failure names the full log path.
    ASSERT_TRUE(rest.back().error);
    EXPECT_NE(rest.back().error->find("The full log: " + path_text(run_log)), std::string::npos)
        << *rest.back().error;
    EXPECT_FALSE(present(setup_running_path(install)));
  }
}

TEST_F(Reattach, ARecordOfAnEndedProcessIsRemoved) {
  // Waiting on the child, resetting the handle and checking process_ends make sure the pid is gone
  // before the record names it.
  Process ended = start_zkv_child({"exit", "0"});
  ASSERT_TRUE(ended.valid());
  const uint32_t pid = ended.pid();
  ASSERT_TRUE(ended.wait());
  ended = Process();
  ASSERT_TRUE(process_ends(pid));
  write_record(pid, 0, false, false);
  EXPECT_FALSE(reattach_running_setup(app));
  EXPECT_FALSE(present(setup_running_path(install)));
  EXPECT_EQ(app.page, SetupPage::Form);
  EXPECT_FALSE(app.job_events);
}

TEST_F(Reattach, ARecordOfAnotherProcessWithTheSameIdIsRemoved) {
  const uint32_t pid = start_step();
  ASSERT_NE(pid, 0u);
  const auto created = process_creation_time(pid);
  ASSERT_TRUE(created);
  // The same pid with a creation time one higher counts as another process. The record is removed,
  // and the update flag in it is never applied.
  write_record(pid, *created + 1, true, false);
  EXPECT_FALSE(reattach_running_setup(app));
  EXPECT_FALSE(present(setup_running_path(install)));
  EXPECT_FALSE(app.is_update);
  EXPECT_FALSE(app.job_events);
}

TEST_F(Reattach, AnInvalidRecordIsLeftAlone) {
  const uint32_t pid = start_step();
  ASSERT_NE(pid, 0u);
  const std::string pid_text = std::to_string(pid);
  // Each record is rejected and left on disk byte for byte. At least five lines are needed, and
  // the pid and creation time must be unsigned numbers that fit in 32 and 64 bits.
  const std::vector<std::string> invalid = {
      pid_text + "\n0\n1\n0\n",                                    // four lines
      "-" + pid_text + "\n0\n1\n0\nlog\n",                         // a sign
      "4294967296\n0\n1\n0\nlog\n",                                // above 32 bits
      pid_text + "\n18446744073709551616\n1\n0\nlog\n",            // above 64 bits
      pid_text + "\nsoon\n1\n0\nlog\n",                            // not a number
      "",
  };
  for (const std::string& text : invalid) {
    write_text(setup_running_path(install), text);
    EXPECT_FALSE(reattach_running_setup(app)) << text;
    EXPECT_EQ(read_text(setup_running_path(install)), text);
  }
  EXPECT_EQ(app.page, SetupPage::Form);
  fs::remove(setup_running_path(install));
  // No record at all also returns false.
  EXPECT_FALSE(reattach_running_setup(app)) << "no record at all";
}

// ---------------------------------------------------------------------------
// The start decision, with stand-ins for the programs the runs start

class StartDecision : public ::testing::Test {
 protected:
  FakeScene scene;
  fs::path install = scene.install();
  SetupApp app = app_for(install);

  void SetUp() override {
    scene.add_fake("git");
    scene.add_powershell();
  }
  // Both scripts exist, so the folder counts as installed and either run can start.
  void installed() {
    const fs::path repo = lay_out_repository(install);
    write_text(repo / "setup.ps1", "exit 1\n");
  }
  // The run's events as short texts, until its Done.
  std::vector<std::string> run_events() {
    if (!app.job_events) return {};
    return describe_events(*app.job_events);
  }
};

TEST_F(StartDecision, UpdateOnAnInstalledFolderStartsTheUpdateAtOnce) {
  installed();
  // The wait pid is passed on as text after -WaitForPid, and play_after adds -Play.
  app.wait_pid = 4294967290u;
  app.play_after = true;
  decide_start(app, true, true);
  EXPECT_TRUE(app.is_update);
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_EQ(app.stages[STAGE_TOOLS].state, StageState::Done);
  EXPECT_EQ(app.stages[STAGE_DOWNLOAD].note, "the new changes, from GitHub");
  // The update path starts its run at once and opens no check.
  EXPECT_FALSE(app.check_result);
  const auto events = run_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "Phase 1");
  // rfind at position 0 tests for the "Done: " prefix.
  EXPECT_EQ(events.back().rfind("Done: ", 0), 0u);
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 1u);
  EXPECT_EQ(ps[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "RemoteSigned", "-File",
                                                  path_text(find_repo_dir(install, REPO_URL) / "update.ps1"),
                                                  "-StashLocalChanges", "-WaitForPid", "4294967290", "-Play"}));
}

TEST_F(StartDecision, StartWithADiscImageSetsUpEvenAnInstalledFolder) {
  installed();
  // A disc image together with start (the third argument) runs setup.ps1 even on an installed
  // folder. The script path is the fifth argument.
  app.iso_path = path_text(scene.root() / "game.iso");
  decide_start(app, false, true);
  EXPECT_FALSE(app.is_update);
  EXPECT_EQ(app.page, SetupPage::Running);
  const auto events = run_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "Phase 0");
  const auto ps = scene.runs_of("powershell");
  ASSERT_GE(ps.size(), 1u);
  EXPECT_EQ(ps[0].args.at(3), "-File");
  EXPECT_EQ(ps[0].args.at(4), path_text(find_repo_dir(install, REPO_URL) / "setup.ps1"));
}

TEST_F(StartDecision, UpdateWithoutAnInstallFallsThroughToTheSetup) {
  // The update flag is dropped because nothing is installed. The disc image with start then leads
  // to the setup, with the tools row still waiting.
  app.iso_path = path_text(scene.root() / "game.iso");
  decide_start(app, true, true);
  EXPECT_FALSE(app.is_update);
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_EQ(app.stages[STAGE_TOOLS].state, StageState::Waiting);
  const auto events = run_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "Phase 0");
}

TEST_F(StartDecision, AnInstalledFolderOpensTheInstalledPageWithACheck) {
  installed();
  for (bool start : {false, true}) {  // --start without a disc image starts nothing
    SetupApp state = app_for(install);
    decide_start(state, false, start);
    EXPECT_EQ(state.page, SetupPage::Installed);
    EXPECT_FALSE(state.job_events);
    ASSERT_TRUE(state.check_result);
    // recv returning true shows that the check sent its status.
    EXPECT_TRUE(state.check_result->recv()) << "the check sends its status";
  }
}

TEST_F(StartDecision, OtherwiseTheForm) {
  // A repository without its update script is no install.
  lay_out_repository(install, false);
  for (const auto& [update, start] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true},
                                     std::pair{true, true}}) {
    SetupApp state = app_for(install);
    decide_start(state, update, start);
    EXPECT_EQ(state.page, SetupPage::Form);
    EXPECT_FALSE(state.is_update);
    EXPECT_FALSE(state.job_events);
    EXPECT_FALSE(state.check_result);
  }
  // None of the four flag combinations started any program.
  EXPECT_TRUE(scene.runs().empty()) << "nothing was started";
}
