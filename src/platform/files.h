// Open files that other handles and processes may read, write and delete at
// the same time: the run log is written by children while followers read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

// Owns one open file of the platform (a HANDLE on Windows, a descriptor
// elsewhere). Closed on destruction; move-only.
class OsFile {
 public:
  OsFile() = default;
  explicit OsFile(intptr_t native) : native_(native) {}
  ~OsFile();
  OsFile(OsFile&& o) noexcept : native_(o.release()) {}
  OsFile& operator=(OsFile&& o) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  bool valid() const { return native_ != INVALID; }
  intptr_t native() const { return native_; }
  intptr_t release() {
    const intptr_t n = native_;
    native_ = INVALID;
    return n;
  }
  void reset();

  static constexpr intptr_t INVALID = -1;

 private:
  intptr_t native_ = INVALID;
};

// Creates or truncates the file for writing.
OsFile create_truncate_shared(const fs::path& p);
// Opens an existing or new file so that every write lands at its end.
OsFile open_append_shared(const fs::path& p);
// Opens an existing file for reading.
OsFile open_read_shared(const fs::path& p);

// A second handle to the same open file (not inheritable).
OsFile duplicate_file(const OsFile& f);

bool seek_to(const OsFile& f, uint64_t offset);
// Bytes read, 0 at the end, -1 on an error.
int64_t read_some(const OsFile& f, char* buf, size_t size);
bool write_all(const OsFile& f, std::string_view data);

// A whole file's bytes; none when it cannot be read.
std::optional<std::string> read_file_bytes(const fs::path& p);
// Creates or truncates the file and writes the bytes; false on any error.
bool write_file_bytes(const fs::path& p, std::string_view data);

// Replaces the file with exactly these bytes, so that a full disk or an end
// of the program midway never leaves it empty or part written: the bytes go
// to "<name>.part-<process id>" beside it, are flushed to the disk, and that
// file is then renamed over the old one (the folder's entry is not flushed:
// after a power cut right then the old file may still be there, whole). The
// folder is not made. One writer of a file per process at a time: the
// temporary name is the process's. On a failure the old file is as it was
// and the temporary file is gone. The error is the system's code
// (GetLastError, errno); none on success. On Windows a step that another
// program blocks for a moment (holding the file open without sharing its
// deletion) is tried again for about a second before the save fails.
std::error_code replace_file_whole(const fs::path& p, std::string_view data);
