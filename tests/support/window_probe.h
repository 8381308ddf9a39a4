// Running the zkv-window-probe tool from a test, with a bounded wait, and
// reading the PPM image it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/subprocess.h"

namespace fs = std::filesystem;

struct ProbeRun {
  bool ended = false;  // false: it was still running after the bound and was killed
  uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

// Runs the probe with its current folder at cwd; standard output and error
// go to files outside that folder. Waits up to two minutes; a probe still
// running then is killed (and reported as not ended), so no test leaves one
// behind.
ProbeRun run_window_probe(const std::vector<std::string>& args, const fs::path& cwd,
                          std::vector<EnvChange> env = {});

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // rows from the top, three bytes a pixel

  struct Pixel {
    uint8_t r, g, b;
    bool operator==(const Pixel&) const = default;
  };
  Pixel at(uint32_t x, uint32_t y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return Pixel{rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// A binary PPM (P6, maximum 255) as the probe writes it; none when the file
// is missing or malformed.
std::optional<RgbImage> read_ppm(const fs::path& p);
