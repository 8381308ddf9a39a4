// The real program's window, drawn offscreen and photographed with --shot on
// fixture installs: the setup form, the installed-game page and the progress
// page; and every page with the most it can show, photographed by a tool in
// the same window at the first and the smallest size. Each run closes itself once its image is written; the test checks
// the pixels that prove the page and keeps every image in <build>/shots for
// a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/constants.h"
#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "support/git_fixture.h"
#include "support/gpu_registry.h"
#include "support/setup_fakes.h"
#include "support/setup_program.h"
#include "support/stand_in_git.h"
#include "support/system_powershell.h"
#include "support/test_support.h"
#include "support/window_probe.h"
#include "tools/support/fullest_pages.h"

namespace {

using Pixel = RgbImage::Pixel;

constexpr Pixel PAGE_FILL{21, 23, 28};
constexpr Pixel ORANGE{240, 138, 36};
constexpr Pixel RED{229, 72, 72};
constexpr Pixel GREEN{76, 195, 106};
constexpr Pixel AMBER{240, 180, 0};

constexpr uint64_t USA_DISC_BYTES = 2900951040ull;
constexpr uint64_t GIB = 1ull << 30;

bool on_windows() { return std::string(exe_suffix()) == ".exe"; }

// A 24-bit BMP as the program writes it (rows from the bottom, each padded
// to four bytes); none when malformed.
std::optional<RgbImage> read_bmp(const fs::path& p) {
  const auto bytes = read_file_bytes(p);
  if (!bytes || bytes->size() < 54 || (*bytes)[0] != 'B' || (*bytes)[1] != 'M') return std::nullopt;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[at + 3])) << 24;
  };
  const uint32_t offset = u32(10), width = u32(18), height = u32(22);
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  if (width == 0 || height == 0 || bytes->size() < offset + stride * height) return std::nullopt;
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const size_t row = offset + stride * (height - 1 - y);
    for (uint32_t x = 0; x < width; ++x) {
      const size_t from = row + x * 3, to = (static_cast<size_t>(y) * width + x) * 3;
      image.rgb[to] = static_cast<uint8_t>((*bytes)[from + 2]);
      image.rgb[to + 1] = static_cast<uint8_t>((*bytes)[from + 1]);
      image.rgb[to + 2] = static_cast<uint8_t>((*bytes)[from]);
    }
  }
  return image;
}

size_t count(const RgbImage& image, Pixel colour) {
  size_t n = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) n += image.at(x, y) == colour;
  }
  return n;
}

// Pixels of text drawn in the colour over the page fill: each channel lies
// the same fraction (at least min_alpha) of the way from the fill to the
// colour, as the edges and the thin strokes of small text do.
size_t text_pixels(const RgbImage& image, Pixel colour, double min_alpha = 0.5) {
  const int bg[3] = {PAGE_FILL.r, PAGE_FILL.g, PAGE_FILL.b};
  const int fg[3] = {colour.r, colour.g, colour.b};
  size_t n = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const Pixel p = image.at(x, y);
      const int px[3] = {p.r, p.g, p.b};
      double lo = 2.0, hi = -1.0;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(fg[c] - bg[c]) < 20) continue;  // a channel that cannot tell
        const double a = double(px[c] - bg[c]) / double(fg[c] - bg[c]);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
      }
      n += lo >= min_alpha && hi <= 1.02 && hi - lo <= 0.06;
    }
  }
  return n;
}

// The check mark of a ticked checkbox (the theme's bright blue).
size_t check_mark_pixels(const RgbImage& image) {
  size_t n = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const Pixel p = image.at(x, y);
      n += p.b >= 220 && p.r <= 110 && p.g >= 120 && p.g <= 180;
    }
  }
  return n;
}

// Keeps the image beside the build (<build>/shots), for a person and for CI.
void keep_shot(const fs::path& shot, const std::string& name) {
  const fs::path shots = current_exe_path()->parent_path().parent_path() / "shots";
  std::error_code ec;
  fs::create_directories(shots, ec);
  fs::copy_file(shot, shots / ((on_windows() ? "wine-" : "native-") + name + ".bmp"),
                fs::copy_options::overwrite_existing, ec);
}

struct Shot {
  ProgramRun run;
  std::optional<RgbImage> image;
};

// Runs the program offscreen with --shot and the arguments; the window must
// close itself once the image is written.
Shot take_shot(const fs::path& program, std::vector<std::string> args, const std::string& name,
               std::vector<EnvChange> env) {
  TempDir dir;
  const fs::path file = dir / "shot.bmp";
  args.insert(args.begin(), {"--offscreen", "--shot", path_text(file)});
  for (EnvChange& e : sandbox_environment(dir.path())) env.push_back(std::move(e));
  RunningProgram running(program, args, std::move(env));
  Shot shot;
  shot.run = running.finish();
  EXPECT_TRUE(shot.run.ended) << name << ": the window did not close itself\n" << shot.run.err;
  EXPECT_EQ(shot.run.exit_code, 0u) << name << "\n" << shot.run.err;
  shot.image = read_bmp(file);
  EXPECT_TRUE(shot.image) << name << ": no image";
  if (shot.image) keep_shot(file, name);
  return shot;
}

void expect_page_fill(const RgbImage& image) {
  ASSERT_GT(image.width, 100u);
  ASSERT_GT(image.height, 100u);
  const uint32_t w = image.width, h = image.height;
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
    const Pixel p = image.at(x, y);
    EXPECT_EQ(p, PAGE_FILL) << "at " << x << "," << y << ": " << int(p.r) << "," << int(p.g) << "," << int(p.b);
  }
}

// Under Wine the prefix's own adapter has no memory values and would count
// as built-in graphics: a large card in its place, unless a test wants
// built-in graphics.
class ShotsFixture : public ::testing::Test {
 protected:
  ScopedGpuSlots slots;
  void SetUp() override {
    if (on_windows()) {
      ASSERT_TRUE(slots.set({{0, {"NVIDIA GeForce RTX 4080", le_bytes(16 * GIB, 8), std::nullopt}}}));
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The setup form

class FormShots : public ShotsFixture {
 protected:
  TempDir dir;
  fs::path folder = dir / "ZKV";
  Shot shot(std::vector<std::string> args, const std::string& name, std::vector<EnvChange> env = {}) {
    args.insert(args.end(), {"--folder", path_text(folder)});
    return take_shot(built_program("zkv-setup"), args, name, std::move(env));
  }
};

TEST_F(FormShots, EmptyForm) {
  const Shot s = shot({}, "form-empty");
  ASSERT_TRUE(s.image);
  expect_page_fill(*s.image);
  EXPECT_EQ(count(*s.image, ORANGE), 0u) << "Install is enabled without a disc";
  EXPECT_EQ(text_pixels(*s.image, RED), 0u) << "an empty disc path shows no status";
  EXPECT_GT(check_mark_pixels(*s.image), 0u) << "HD textures ticked";
}

TEST_F(FormShots, AFileOfTheUsaDiscsSizeEnablesInstall) {
  const fs::path iso = dir / "my disc.iso";
  write_text(iso, "");
  fs::resize_file(iso, USA_DISC_BYTES);  // sparse: no 2.9 GB written
  const Shot s = shot({"--iso", path_text(iso)}, "form-usa-disc");
  ASSERT_TRUE(s.image);
  expect_page_fill(*s.image);
  EXPECT_GT(count(*s.image, ORANGE), 500u) << "the enabled Install button";
  EXPECT_GT(text_pixels(*s.image, GREEN), 50u) << "the USA release line";
  EXPECT_EQ(text_pixels(*s.image, RED), 0u);
}

TEST_F(FormShots, ADiscOfAnotherSizeIsRefused) {
  const fs::path iso = dir / "other.iso";
  write_text(iso, "not a disc");
  const Shot s = shot({"--iso", path_text(iso)}, "form-wrong-disc");
  ASSERT_TRUE(s.image);
  EXPECT_GT(text_pixels(*s.image, RED), 50u) << "the size line";
  EXPECT_EQ(count(*s.image, ORANGE), 0u);
}

TEST_F(FormShots, BuiltInGraphicsTurnHdTexturesOff) {
  if (!on_windows()) GTEST_SKIP() << "no registry natively: the scan finds no adapter and ZKV_LOW_END is not read";
  // A large card, made to count as built-in graphics.
  const Shot s = shot({}, "form-built-in-graphics", {{"ZKV_LOW_END", std::string("1")}});
  ASSERT_TRUE(s.image);
  expect_page_fill(*s.image);
  EXPECT_EQ(check_mark_pixels(*s.image), 0u) << "HD textures must be off";

  // The prefix's own adapter (no memory values) counts as built-in too.
  ScopedGpuSlots wine_adapter;
  ASSERT_TRUE(wine_adapter.set({{0, {"Wine Adapter", std::nullopt, std::nullopt}}}));
  const Shot w = shot({}, "form-unknown-memory");
  ASSERT_TRUE(w.image);
  EXPECT_EQ(check_mark_pixels(*w.image), 0u) << "HD textures must be off";
}

// ---------------------------------------------------------------------------
// The installed-game page

namespace {

// The change lines of the stand-in history, newest first.
const std::vector<std::string> CHANGES = {"more save slots", "fix the jet bike's shadow", "faster loading"};

// A stand-in git's script for the install's status check: the local commit
// at 1.0.0 and, when update, three newer commits on origin/main at 1.1.0.
std::string status_script(const fs::path& repo, bool update) {
  const std::string local(40, 'a'), remote = update ? std::string(40, 'b') : local;
  const std::string r = "-C\t" + path_text(repo) + "\t";
  std::string s;
  s += "when\t" + r + "rev-parse\tHEAD\nout\t" + local + "\n";
  s += "when\t" + r + "show\t" + local + ":VERSION\nout\t1.0.0\n";
  s += "when\t" + r + "log\t-1\t--format=%cs\t" + local + "\nout\t2026-03-07\n";
  s += "when\t" + r + "rev-parse\t--abbrev-ref\tHEAD\nout\tmain\n";
  s += "when\t" + r + "rev-parse\t--verify\torigin/main\nout\t" + remote + "\n";
  if (update) s += "when\t" + r + "show\t" + remote + ":VERSION\nout\t1.1.0\n";
  s += "when\t" + r + "merge-base\nexit\t1\n";
  s += "when\t" + r + "rev-list\t--count\nout\t3\n";
  s += "when\t" + r + "log\t--no-merges\noutx\tbbbbbbb\\t" + CHANGES[0] + "\\nccccccc\\t" + CHANGES[1] +
       "\\nddddddd\\t" + CHANGES[2] + "\\n\n";
  return s;
}

}  // namespace

class InstalledShots : public ShotsFixture {
 protected:
  // Natively the install is a clone of a real repository; under Wine a
  // stand-in git answers for it.
  std::optional<GitFixture> git;
  std::optional<FixtureInstall> wine_install;
  std::optional<StandInGit> stand_in;
  fs::path install, repo, program;

  void SetUp() override {
    ShotsFixture::SetUp();
    if (on_windows()) {
      wine_install.emplace(DEFAULT_REPO_URL);
      install = wine_install->install();
      repo = wine_install->repo();
      program = wine_install->program();
      stand_in.emplace();
    } else {
      git.emplace();
      install = git->install_dir();
      repo = git->repo();
      write_text(repo / "update.ps1", "exit 0\n");
      program = setup_copy_path(install);
      fs::copy_file(built_program("zkv-setup"), program);
    }
    // An HD set of 1.5 GiB (sparse), read from the program's own folder.
    const fs::path set = find_port_dir(repo) / "hd_textures" / "upscaled" / "world.dds";
    write_text(set, "");
    fs::resize_file(set, 3 * GIB / 2);
  }
  void publish_update() {
    if (stand_in) {
      stand_in->script(status_script(repo, true));
      return;
    }
    git->publish({{"notes.txt", "a\n"}}, CHANGES[2]);
    git->publish_empty(CHANGES[1]);
    git->publish({{"port/VERSION", "1.1.0\n"}}, CHANGES[0]);
  }
  void up_to_date() {
    if (stand_in) stand_in->script(status_script(repo, false));
  }
  Shot shot(const std::string& name) { return take_shot(program, {"--folder", path_text(install)}, name, {}); }
};

TEST_F(InstalledShots, UpToDate) {
  up_to_date();
  const Shot s = shot("installed-up-to-date");
  ASSERT_TRUE(s.image);
  expect_page_fill(*s.image);
  EXPECT_GT(text_pixels(*s.image, GREEN), 50u) << "Up to date.";
  EXPECT_EQ(count(*s.image, ORANGE), 0u) << "no Update button";
  EXPECT_EQ(text_pixels(*s.image, RED), 0u) << "the check failed";
}

TEST_F(InstalledShots, AnUpdateWithItsChangeLines) {
  publish_update();
  const Shot s = shot("installed-update");
  ASSERT_TRUE(s.image);
  expect_page_fill(*s.image);
  EXPECT_GT(count(*s.image, ORANGE), 500u) << "the Update button and the new version line";
  EXPECT_EQ(text_pixels(*s.image, RED), 0u) << "the check failed";
}

TEST_F(InstalledShots, AnUnfinishedSetupShowsWhereItStopped) {
  up_to_date();
  write_text(setup_unfinished_path(install), "");
  write_text(install / "setup_steps.log", "==> Checking what the build needs\n==> Building the game\n"
                                           "compiling the game: 412 of about 600 files\n\n");
  const Shot s = shot("installed-unfinished");
  ASSERT_TRUE(s.image);
  expect_page_fill(*s.image);
  EXPECT_GT(text_pixels(*s.image, AMBER), 50u) << "the notice";
  EXPECT_GT(count(*s.image, ORANGE), 500u) << "Finish the setup";
  EXPECT_GT(text_pixels(*s.image, GREEN), 50u) << "Up to date.";
}

// ---------------------------------------------------------------------------
// The progress page of a setup started at once

class ProgressShots : public ShotsFixture {
 protected:
  std::optional<SystemPowerShellStandIn> system_powershell;
  FakeScene scene;
  fs::path iso = scene.root() / "game.iso";
  fs::path repo = find_repo_dir(scene.install(), DEFAULT_REPO_URL);

  void SetUp() override {
    ShotsFixture::SetUp();
    system_powershell.emplace();
    if (!system_powershell->available()) GTEST_SKIP() << system_powershell->why_not();
    scene.add_fake("git");
    scene.add_powershell();
    write_text(iso, "disc");
  }
  Shot shot(const std::string& setup_script, const std::string& name) {
    write_text(repo / "setup.ps1", setup_script);
    Shot s = take_shot(built_program("zkv-setup"),
                       {"--start", "--iso", path_text(iso), "--folder", path_text(scene.install())}, name, {});
    // The run's script was the stand-in's to run, not some other PowerShell.
    const auto ps = scene.runs_of("powershell");
    EXPECT_FALSE(ps.empty()) << "the setup script never ran";
    if (!ps.empty()) {
      EXPECT_EQ(ps[0].args.at(4), path_text(repo / "setup.ps1"));
    }
    return s;
  }
};

TEST_F(ProgressShots, ASetupThatSucceeds) {
  const Shot s = shot("print ==> Checking what the build needs\nprint ==> Building the game\n"
                      "print compiling the game: 600 of about 600 files\nexit 0\n",
                      "progress-success");
  ASSERT_TRUE(s.image);
  expect_page_fill(*s.image);
  EXPECT_GT(text_pixels(*s.image, GREEN), 100u) << "done stages";
  EXPECT_EQ(text_pixels(*s.image, RED), 0u);
  EXPECT_FALSE(fs::exists(setup_unfinished_path(scene.install())));
}

TEST_F(ProgressShots, ASetupThatFails) {
  const Shot s = shot("print ==> Checking what the build needs\neprint the disc is not the USA release\nexit 1\n",
                      "progress-failure");
  ASSERT_TRUE(s.image);
  expect_page_fill(*s.image);
  EXPECT_GT(text_pixels(*s.image, RED), 50u) << "the failure text";
  EXPECT_TRUE(fs::exists(setup_unfinished_path(scene.install())));
}

// ---------------------------------------------------------------------------
// Every page with the most it can show, at the window's first size and at
// its smallest: the bottom bar's rightmost button, a big button, is whole
// inside the page margin, and nothing is drawn into the margin below it.

TEST(FullestPageShots, TheBottomBarIsWholeInsideTheMargin) {
  struct Size {
    uint32_t width, height;  // points
  };
  for (const fullest::Page& page : fullest::pages()) {
    for (const Size size : {Size{760, 560}, Size{640, 520}}) {
      const std::string name =
          std::string("fit-") + page.key + "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
      SCOPED_TRACE(name);
      TempDir dir;
      const fs::path file = dir / "shot.bmp";
      RunningProgram running(built_program("zkv-page-shot"),
                             {page.key, std::to_string(size.width), std::to_string(size.height), path_text(dir.path()),
                              path_text(file)},
                             sandbox_environment(dir.path()));
      const ProgramRun run = running.finish();
      ASSERT_TRUE(run.ended) << run.err;
      ASSERT_EQ(run.exit_code, 0u) << run.err;
      const std::optional<RgbImage> image = read_bmp(file);
      ASSERT_TRUE(image);
      keep_shot(file, name);
      expect_page_fill(*image);

      // Pixels per point, from the window's width.
      const double scale = double(image->width) / size.width;
      EXPECT_EQ(std::lround(size.height * scale), long(image->height));
      auto pixels = [&](double points) { return static_cast<uint32_t>(std::lround(points * scale)); };
      const uint32_t margin = pixels(28);
      const uint32_t button_top = image->height - margin - pixels(40);
      size_t in_margin = 0;
      for (uint32_t y = image->height - margin; y < image->height; ++y) {
        for (uint32_t x = 0; x < image->width; ++x) in_margin += image->at(x, y) != PAGE_FILL;
      }
      EXPECT_EQ(in_margin, 0u) << "pixels drawn into the bottom margin";
      // The button's fill just inside its top and its bottom edge, right of
      // its label: the same colour, and not the page's.
      const uint32_t x = image->width - margin - pixels(6);
      const Pixel top = image->at(x, button_top + pixels(3));
      const Pixel bottom = image->at(x, image->height - margin - pixels(3));
      EXPECT_NE(bottom, PAGE_FILL);
      EXPECT_EQ(top, bottom);
    }
  }
}
