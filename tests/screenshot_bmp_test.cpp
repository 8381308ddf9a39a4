// The --shot file: a 24-bit BMP, rows bottom-up and padded to four bytes,
// written to the path without creating its folder, and the shared state
// set to Written whatever became of the file.
#include "window/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/os.h"
#include "support/test_support.h"

namespace {

// Pixel (x, y) gets red 10y+x+1, green 100+that, blue 200+that, alpha 255-that.
CapturedImage numbered_image(uint32_t width, uint32_t height) {
  CapturedImage image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The cast wraps n modulo 256, and 100+n and 200+n wrap too; the images here keep n small,
      // e.g. pixel (2,1) gives n=13, green 113, blue 213.
      const uint8_t n = static_cast<uint8_t>(10 * y + x + 1);
      image.rgba.push_back(n);
      image.rgba.push_back(static_cast<uint8_t>(100 + n));
      image.rgba.push_back(static_cast<uint8_t>(200 + n));
      // Alpha is filled only to be dropped: the expected bytes hold three bytes a pixel, blue,
      // green, red, and no alpha.
      image.rgba.push_back(static_cast<uint8_t>(255 - n));
    }
  }
  return image;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  // Reads four bytes little-endian; the top byte is widened first because a byte promoted to int
  // and shifted by 24 would overflow for values of 128 and more.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(ScreenshotBmp, OneByTwoIsSixtyTwoBytesExactly) {
  // The 1x2 case traced: one pixel is 3 bytes, padded to a stride of 4, times 2 rows gives 8 pixel
  // bytes and 54+8=62 in all; the bottom row is y=1, n=11, so 211,111,11.
  const std::vector<uint8_t> want = {
      'B', 'M',                // signature
      62, 0, 0, 0,             // file size
      0, 0, 0, 0,              // reserved
      54, 0, 0, 0,             // pixel rows begin
      40, 0, 0, 0,             // information header size
      1, 0, 0, 0,              // width
      2, 0, 0, 0,              // height: bottom row first
      1, 0,                    // planes
      24, 0,                   // bits per pixel
      0, 0, 0, 0,              // no compression
      8, 0, 0, 0,              // pixel bytes
      0, 0, 0, 0, 0, 0, 0, 0,  // resolutions
      0, 0, 0, 0, 0, 0, 0, 0,  // colours used, important colours
      211, 111, 11, 0,         // row 1 (the bottom one): blue, green, red, padding
      201, 101, 1, 0,          // row 0
  };
  EXPECT_EQ(screenshot_bmp_bytes(numbered_image(1, 2)), want);
}

TEST(ScreenshotBmp, StrideIsThreeBytesAPixelRoundedUpToFour) {
  struct Case {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
  };
  // Each case gives the stride as 3 times the width rounded up to a multiple of four, e.g. width
  // 5: 15 to 16, width 4: 12 stays 12; a zero height leaves only the 54-byte header, which must
  // still hold the width.
  for (const Case c : {Case{1, 1, 4}, Case{2, 3, 8}, Case{3, 2, 12}, Case{4, 2, 12}, Case{5, 1, 16}, Case{0, 0, 0},
                       Case{7, 0, 24}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const CapturedImage image = numbered_image(c.width, c.height);
    const std::vector<uint8_t> b = screenshot_bmp_bytes(image);
    ASSERT_EQ(b.size(), 54u + c.stride * c.height);
    // The header's fields are read at byte offsets 2 (file size), 18 (width), 22 (height) and 34
    // (pixel byte count).
    EXPECT_EQ(u32_at(b, 2), b.size());
    EXPECT_EQ(u32_at(b, 18), c.width);
    EXPECT_EQ(u32_at(b, 22), c.height);
    EXPECT_EQ(u32_at(b, 34), c.stride * c.height);
    for (uint32_t row = 0; row < c.height; ++row) {
      // The file's first row is the image's last: row 0 holds y=height-1.
      const uint32_t y = c.height - 1 - row;
      const size_t start = 54 + static_cast<size_t>(row) * c.stride;
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint8_t n = static_cast<uint8_t>(10 * y + x + 1);
        EXPECT_EQ(b[start + 3 * x], 200 + n) << "blue of " << x << "," << y;
        EXPECT_EQ(b[start + 3 * x + 1], 100 + n) << "green of " << x << "," << y;
        EXPECT_EQ(b[start + 3 * x + 2], n) << "red of " << x << "," << y;
      }
      for (size_t pad = start + 3 * c.width; pad < start + c.stride; ++pad) EXPECT_EQ(b[pad], 0) << "padding";
    }
  }
}

TEST(ScreenshotBmp, FourWideHasNoPadding) {
  const std::vector<uint8_t> b = screenshot_bmp_bytes(numbered_image(4, 1));
  // Four pixels make 12 bytes, already a multiple of four, so 54+12=66 with no padding.
  ASSERT_EQ(b.size(), 66u);
  const std::vector<uint8_t> row(b.begin() + 54, b.end());
  EXPECT_EQ(row, (std::vector<uint8_t>{201, 101, 1, 202, 102, 2, 203, 103, 3, 204, 104, 4}));
}

TEST(ScreenshotBmp, WrittenToThePathAndStateWritten) {
  TempDir dir;
  const fs::path shot = dir / "shot.bmp";
  // The old file of 500 bytes is longer than the new one (3x2: stride 12, 54+24=78 bytes), so a
  // write that did not truncate would leave its tail.
  write_text(shot, std::string(500, 'x'));
  SharedScreenshotState state = make_screenshot_state();
  // Set to Requested first so that reading Written afterwards shows the write changed it.
  set_screenshot_state(state, ScreenshotState::Requested);

  const CapturedImage image = numbered_image(3, 2);
  write_screenshot_bmp({path_text(shot), state}, image);

  EXPECT_EQ(read_screenshot_state(state), ScreenshotState::Written);
  const auto bytes = read_file_bytes(shot);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, as_text(screenshot_bmp_bytes(image))) << "an earlier file is replaced whole";
}

TEST(ScreenshotBmp, AMissingFolderIsNotCreatedAndTheStateIsWrittenAnyway) {
  TempDir dir;
  const fs::path folder = dir / "no such folder";
  SharedScreenshotState state = make_screenshot_state();
  set_screenshot_state(state, ScreenshotState::Requested);

  // The folder does not exist, so the file cannot be written; the call must still mark the state
  // Written.
  write_screenshot_bmp({path_text(folder / "shot.bmp"), state}, numbered_image(2, 2));

  EXPECT_EQ(read_screenshot_state(state), ScreenshotState::Written);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(ScreenshotBmp, TheToolkitsCallbackWritesThroughTheSharedState) {
  TempDir dir;
  SharedScreenshotState state = make_screenshot_state();
  // The callback holds the same path and state pair the direct call takes; the state is not set to
  // Requested first here.
  ScreenshotCallback callback = make_screenshot_callback({path_text(dir / "shot.bmp"), state});
  const CapturedImage image = numbered_image(1, 2);
  callback(image);
  EXPECT_EQ(read_screenshot_state(state), ScreenshotState::Written);
  EXPECT_EQ(read_file_bytes(dir / "shot.bmp"), as_text(screenshot_bmp_bytes(image)));
}

TEST(ScreenshotBmp, AnImageShorterThanItsSizeLeavesTheMissingPixelsBlack) {
  CapturedImage image = numbered_image(2, 2);
  // Eight bytes are two RGBA pixels, row 0 only, so row 1 has no data.
  image.rgba.resize(8);  // only row 0
  const std::vector<uint8_t> b = screenshot_bmp_bytes(image);
  ASSERT_EQ(b.size(), 54u + 8 * 2);
  // Row 1, written first as the bottom row, is all zero: six pixel bytes and two of padding
  // (stride 6 rounded to 8).
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 62), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 62, b.end()), (std::vector<uint8_t>{201, 101, 1, 202, 102, 2, 0, 0}));
}
