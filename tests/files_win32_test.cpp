// Replacing a file whole on Windows, where another program that has the old
// file (or the temporary file) open without sharing its deletion keeps it
// from being replaced: a block of a moment is waited out, a longer one fails
// the save and leaves the old file as it was.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <windows.h>

#include "support/test_support.h"

namespace {

const std::string OLD_BYTES = "{\n    \"quality\":  \"fast\"\n}";

// Opens the file as a reader that shares reading and writing, but not
// deletion or renaming; made with it when it is not there yet.
OsFile hold_open(const fs::path& file) {
  return OsFile(reinterpret_cast<intptr_t>(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

void expect_only(const fs::path& dir, const fs::path& file) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), file.filename()) << "left behind";
  }
}

TEST(ReplaceFileWhole, ABlockOfAMomentIsWaitedOut) {
  struct Case {
    const char* name;
    bool temporary;  // the temporary file is held, else the old file
  };
  for (const Case c : {Case{"the old file", false}, Case{"the temporary file", true}}) {
    TempDir dir;
    const fs::path file = dir / "hd_options.json";
    write_text(file, OLD_BYTES);
    fs::path held = file;
    if (c.temporary) held += ".part-" + std::to_string(GetCurrentProcessId());
    OsFile reader = hold_open(held);
    ASSERT_TRUE(reader.valid()) << c.name;
    std::thread release([&reader] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      reader.reset();
    });
    const std::error_code failure = replace_file_whole(file, "new bytes");
    release.join();
    EXPECT_FALSE(failure) << c.name << ": " << failure.message();
    EXPECT_EQ(read_text(file), "new bytes") << c.name;
    expect_only(dir.path(), file);
  }
}

TEST(ReplaceFileWhole, AnOldFileHeldOpenLongerStaysByteForByte) {
  TempDir dir;
  const fs::path file = dir / "hd_options.json";
  write_text(file, OLD_BYTES);
  std::error_code failure;
  {
    OsFile reader = hold_open(file);
    ASSERT_TRUE(reader.valid());
    failure = replace_file_whole(file, "new bytes");
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure.category(), std::system_category());
  EXPECT_TRUE(failure.value() == ERROR_ACCESS_DENIED || failure.value() == ERROR_SHARING_VIOLATION)
      << failure.value() << ": " << failure.message();
  EXPECT_EQ(failure.message(), std::system_category().message(failure.value()));
  EXPECT_EQ(read_text(file), OLD_BYTES);
  expect_only(dir.path(), file);
}

}  // namespace
