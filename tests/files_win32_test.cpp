// Replacing a file whole on Windows, where another program that has the old
// file open without sharing its deletion keeps it from being replaced.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/test_support.h"

namespace {

TEST(ReplaceFileWhole, AnOldFileHeldOpenStaysByteForByte) {
  TempDir dir;
  const fs::path file = dir / "hd_options.json";
  const std::string old_bytes = "{\n    \"quality\":  \"fast\"\n}";
  write_text(file, old_bytes);
  std::error_code failure;
  {
    // Shares reading and writing, but not deletion or renaming.
    OsFile reader(reinterpret_cast<intptr_t>(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    ASSERT_TRUE(reader.valid());
    failure = replace_file_whole(file, "new bytes");
  }
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure.message().empty());
  EXPECT_EQ(read_text(file), old_bytes);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), file.filename()) << "left behind";
  }
}

}  // namespace
