// What the setup form decides without drawing: the disc check by the disc
// image's exact size, and when Install may be clicked.
#pragma once

#include <cstdint>
#include <string>

#include <imgui.h>

// The two discs the game is built from, by their exact size in bytes.
inline constexpr uint64_t USA_DISC_BYTES = 2'900'951'040;
inline constexpr uint64_t EUROPE_DISC_BYTES = 4'546'691'072;

enum class DiscVerdict : uint8_t {
  NoPath,     // nothing typed: nothing is shown
  NotFound,   // the path's metadata cannot be read
  Usa,        // the USA release
  Europe,     // the European release
  WrongSize,  // any other size, a folder too
};

struct DiscCheck {
  DiscVerdict verdict = DiscVerdict::NoPath;
  // The status line under the disc row; empty: no line and no space.
  std::string line;
  ImU32 colour = 0;
  // Only the two known discs pass.
  bool passed = false;
};

// The verdict on what is at the path now (its metadata only).
DiscVerdict judge_disc_image(const std::string& iso_path);
DiscCheck disc_check_of(DiscVerdict verdict);
inline DiscCheck check_disc_image(const std::string& iso_path) { return disc_check_of(judge_disc_image(iso_path)); }

// Install needs a disc that passed and an install folder that is not blank;
// whether the folder can be made is the run's to find out.
bool install_enabled(bool disc_passed, const std::string& install_dir);
