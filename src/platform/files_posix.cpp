/*
 * POSIX side of the shared-file layer. Each OsFile owns one descriptor, which reset closes, and
 * every descriptor opened or duplicated here is close-on-exec. No sharing flags are needed because
 * POSIX puts no locks on open files. replace_file_whole builds on write_all and OsFile::release to
 * write a temporary file, flush it and rename it over the target.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

OsFile::~OsFile() { reset(); }

// The self check matters: without it a self-move would close the descriptor and then take back
// INVALID.
OsFile& OsFile::operator=(OsFile&& o) noexcept {
  if (this != &o) {
    reset();
    native_ = o.release();
  }
  return *this;
}

void OsFile::reset() {
  if (native_ != INVALID) ::close(static_cast<int>(native_));
  native_ = INVALID;
}

namespace {
OsFile open_with(const fs::path& p, int flags) {
  // The mode 0644 is used only when the file is created, and the umask still narrows it.
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  return OsFile(fd < 0 ? OsFile::INVALID : fd);
}
}  // namespace

OsFile create_truncate_shared(const fs::path& p) { return open_with(p, O_WRONLY | O_CREAT | O_TRUNC); }
OsFile open_append_shared(const fs::path& p) { return open_with(p, O_WRONLY | O_CREAT | O_APPEND); }
OsFile open_read_shared(const fs::path& p) { return open_with(p, O_RDONLY); }

OsFile duplicate_file(const OsFile& f) {
  if (!f.valid()) return OsFile();
  // F_DUPFD_CLOEXEC takes the lowest free number from 0 up and sets close-on-exec in the same
  // step.
  const int fd = ::fcntl(static_cast<int>(f.native()), F_DUPFD_CLOEXEC, 0);
  return OsFile(fd < 0 ? OsFile::INVALID : fd);
}

bool seek_to(const OsFile& f, uint64_t offset) {
  return ::lseek(static_cast<int>(f.native()), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

int64_t read_some(const OsFile& f, char* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(f.native()), buf, size);
    // A signal that interrupts the read before any byte arrives is not an error, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool write_all(const OsFile& f, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(f.native()), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes would loop forever, so zero counts as a failure.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> read_file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only bad() marks a read error; an empty file copies nothing and gives empty text.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool write_file_bytes(const fs::path& p, std::string_view data) {
  OsFile f = create_truncate_shared(p);
  return f.valid() && write_all(f, data);
}

std::error_code replace_file_whole(const fs::path& p, std::string_view data) {
  fs::path temp = p;
  // For process 4321 and "state.json" the temporary file is "state.json.part-4321".
  temp += ".part-" + std::to_string(::getpid());
  // 0666: the process's umask decides, as for any new file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  int error = 0;
  {
    OsFile f(fd);
    // Cleared so that a write that stopped without setting errno still reports EIO.
    errno = 0;
    if (!write_all(f, data)) {
      error = errno != 0 ? errno : EIO;
    } else if (::fsync(fd) != 0) {
      error = errno;
    } else if (::close(static_cast<int>(f.release())) != 0) {
      error = errno;
    }
  }
  // Within one file system, rename replaces the old file in a single step.
  if (error == 0 && ::rename(temp.c_str(), p.c_str()) != 0) error = errno;
  // On any failure the old file is as it was, and the temporary file is unlinked below.
  if (error == 0) return {};
  ::unlink(temp.c_str());
  return std::error_code(error, std::generic_category());
}
