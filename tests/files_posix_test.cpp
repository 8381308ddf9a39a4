// Replacing a file whole when the disk takes only part of the new bytes: a
// file size limit on this process makes every write past it fail, as a full
// disk would.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "support/test_support.h"

namespace {

// Limits the size of the files this process writes, for the life of the
// object; a write past the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool set_ = false;
};

TEST(ReplaceFileWhole, AFailedWriteLeavesTheOldFileByteForByte) {
  TempDir dir;
  const fs::path file = dir / "hd_options.json";
  const std::string old_bytes = "{\n    \"quality\":  \"fast\",\n    \"while_playing\":  false,\n    \"gentle\":  false\n}";
  write_text(file, old_bytes);
  std::error_code failure;
  {
    const FileSizeLimit limit(16);
    ASSERT_TRUE(limit.set());
    failure = replace_file_whole(file, std::string(4096, 'n'));
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure.default_error_condition(), std::errc::file_too_large) << failure.message();
  EXPECT_EQ(read_text(file), old_bytes);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), file.filename()) << "left behind";
  }
}

}  // namespace
