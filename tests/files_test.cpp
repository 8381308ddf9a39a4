// Replacing a file whole: afterwards the file holds exactly the new bytes, or,
// when something failed, the old file is as it was; no temporary file is left
// beside it either way.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/test_support.h"

namespace {

// The names in the folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(path_text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFileWhole, LeavesExactlyTheNewBytes) {
  struct Case {
    const char* name;
    std::optional<std::string> old_bytes;
    std::string new_bytes;
  };
  const Case cases[] = {
      {"a longer file", std::string(500, 'x') + "\r\n", "{\n    \"quality\":  \"best\"\n}"},
      {"a shorter file", "ab", std::string(200000, 'y')},
      {"no file yet", std::nullopt, "new\n"},
      {"nothing to write", "old", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "hd_options.json";
    if (c.old_bytes) write_text(file, *c.old_bytes);
    const std::error_code failure = replace_file_whole(file, c.new_bytes);
    ASSERT_FALSE(failure) << failure.message();
    EXPECT_EQ(read_text(file), c.new_bytes);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"hd_options.json"});
  }
}

TEST(ReplaceFileWhole, AMissingFolderIsNotMade) {
  TempDir dir;
  const std::error_code failure = replace_file_whole(dir / "hd_textures" / "hd_options.json", "new");
  ASSERT_TRUE(failure);
  // The C library's words for it on every platform.
  EXPECT_EQ(failure.default_error_condition(), std::errc::no_such_file_or_directory) << failure.message();
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(ReplaceFileWhole, WhatCannotBeReplacedStaysAsItWas) {
  // The temporary file is made and written; renaming it over a folder that
  // holds something fails on every platform.
  TempDir dir;
  const fs::path in_the_way = dir / "hd_options.json";
  write_text(in_the_way / "inside.txt", "kept");
  const std::error_code failure = replace_file_whole(in_the_way, "new");
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure.message().empty());
  EXPECT_TRUE(fs::is_directory(in_the_way));
  EXPECT_EQ(names_in(in_the_way), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(read_text(in_the_way / "inside.txt"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"hd_options.json"});
}

}  // namespace
