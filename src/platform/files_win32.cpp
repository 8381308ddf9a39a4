#include "platform/files.h"

#include <windows.h>

#include <string>

namespace {
HANDLE h(const OsFile& f) { return reinterpret_cast<HANDLE>(f.native()); }

OsFile open_with(const fs::path& p, DWORD access, DWORD disposition) {
  HANDLE handle = CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OsFile();
  return OsFile(reinterpret_cast<intptr_t>(handle));
}
}  // namespace

OsFile::~OsFile() { reset(); }

OsFile& OsFile::operator=(OsFile&& o) noexcept {
  if (this != &o) {
    reset();
    native_ = o.release();
  }
  return *this;
}

void OsFile::reset() {
  if (native_ != INVALID) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = INVALID;
}

OsFile create_truncate_shared(const fs::path& p) { return open_with(p, GENERIC_WRITE, CREATE_ALWAYS); }

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the current
// end of the file, also when children write through duplicates.
OsFile open_append_shared(const fs::path& p) {
  return open_with(p, FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS);
}

OsFile open_read_shared(const fs::path& p) { return open_with(p, GENERIC_READ, OPEN_EXISTING); }

OsFile duplicate_file(const OsFile& f) {
  if (!f.valid()) return OsFile();
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h(f), GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return OsFile();
  return OsFile(reinterpret_cast<intptr_t>(dup));
}

bool seek_to(const OsFile& f, uint64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(h(f), li, nullptr, FILE_BEGIN) != 0;
}

int64_t read_some(const OsFile& f, char* buf, size_t size) {
  DWORD got = 0;
  if (!ReadFile(h(f), buf, static_cast<DWORD>(size), &got, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

bool write_all(const OsFile& f, std::string_view data) {
  while (!data.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    if (!WriteFile(h(f), data.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    data.remove_prefix(wrote);
  }
  return true;
}

std::optional<std::string> read_file_bytes(const fs::path& p) {
  OsFile f = open_read_shared(p);
  if (!f.valid()) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const int64_t n = read_some(f, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool write_file_bytes(const fs::path& p, std::string_view data) {
  OsFile f = create_truncate_shared(p);
  return f.valid() && write_all(f, data);
}

namespace {

// Another program may hold the old file, or the temporary file just made,
// open without sharing its deletion for a moment: a virus scanner or the
// search indexer looking at a fresh file, or a reader of the file (readers
// commonly share reading and writing, not deleting). Windows then refuses
// with one of these two errors.
bool briefly_blocked(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// The waits between tries of a blocked step: growing, about a second in all.
constexpr DWORD BLOCK_WAITS_MS[] = {10, 20, 40, 80, 150, 250, 450};

// Runs the step (which gives ERROR_SUCCESS or the system's error) again
// while it is briefly blocked, up to the last wait; the last try's result.
template <class Step>
DWORD waiting_out_blocks(Step step) {
  DWORD error = step();
  for (const DWORD wait : BLOCK_WAITS_MS) {
    if (!briefly_blocked(error)) break;
    Sleep(wait);
    error = step();
  }
  return error;
}

DWORD last_error_unless(bool ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

}  // namespace

std::error_code replace_file_whole(const fs::path& p, std::string_view data) {
  fs::path temp = p;
  temp += L".part-" + std::to_wstring(GetCurrentProcessId());
  // Nobody else may open the temporary file while it is being made.
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = waiting_out_blocks([&] {
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return last_error_unless(handle != INVALID_HANDLE_VALUE);
  });
  if (error != ERROR_SUCCESS) return std::error_code(static_cast<int>(error), std::system_category());
  {
    // Closed before the rename: while this handle, which shares nothing, is
    // open, the file cannot be renamed.
    OsFile f(reinterpret_cast<intptr_t>(handle));
    SetLastError(ERROR_SUCCESS);
    if (!write_all(f, data) || !FlushFileBuffers(handle)) {
      error = GetLastError();
      if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
    }
  }
  if (error == ERROR_SUCCESS) {
    error = waiting_out_blocks([&] {
      return last_error_unless(
          MoveFileExW(temp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0);
    });
  }
  if (error == ERROR_SUCCESS) return {};
  // A scanner may be looking at the temporary file too.
  waiting_out_blocks([&] { return last_error_unless(DeleteFileW(temp.c_str()) != 0); });
  return std::error_code(static_cast<int>(error), std::system_category());
}
