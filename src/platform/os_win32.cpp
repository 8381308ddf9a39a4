/*
 * Windows side of the environment and process facts. The system works in UTF-16, so to_wide and
 * from_wide convert at each call. from_wide turns every lone surrogate into U+FFFD, so any path or
 * message becomes valid UTF-8. get_env refuses a value that is not valid UTF-16 rather than alter
 * it.
 */
#include "platform/os.h"

#include <windows.h>

#include <vector>

#include "platform/wide_win32.h"

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call measures the wide length; the second fills a string of that size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string from_wide(std::wstring_view w) {
  // Done by hand: WideCharToMultiByte's handling of lone surrogates differs
  // between Windows versions, and every one must become U+FFFD here.
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    // A high surrogate followed by a low one combines: D83D then DE00 give 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600, which takes four bytes below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // Code points below 0x80 take one byte, below 0x800 two, below 0x10000 three, and the rest
    // four.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {
bool valid_utf16(std::wstring_view w) {
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] >= 0xD800 && w[i] <= 0xDBFF) {
      // A high surrogate is valid only when a low one follows it directly.
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (w[i] >= 0xDC00 && w[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}
}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wname = to_wide(name);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // Size 0 with ERROR_ENVVAR_NOT_FOUND means the variable is not set; any other failure gives
  // empty text.
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  // The size counts the terminating null. A value that grew between the two calls no longer fits,
  // and the answer is then none.
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  if (got >= size) return std::nullopt;
  value.resize(got);
  if (!valid_utf16(value)) return std::nullopt;
  return from_wide(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wname = to_wide(name);
  if (value) {
    SetEnvironmentVariableW(wname.c_str(), to_wide(*value).c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::string path_text(const fs::path& p) { return from_wide(p.native()); }

fs::path text_path(const std::string& utf8) { return fs::path(to_wide(utf8)); }

std::optional<fs::path> current_exe_path() {
  std::vector<wchar_t> buf(1024);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A result equal to the buffer size means the name was cut off. The buffer then doubles from
    // 1024 up to 32768, six tries in all.
    if (n < buf.size()) return fs::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

const char* exe_suffix() { return ".exe"; }

std::string system_error_text(unsigned long code) {
  wchar_t* msg = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text;
  if (n && msg) {
    text = from_wide(std::wstring_view(msg, n));
    // Line breaks and spaces at the end of the system's text are trimmed.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  if (msg) LocalFree(msg);
  // When the system gives no text, code 5 becomes "error 5".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::optional<double> process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return std::nullopt;
  auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | static_cast<uint64_t>(t.dwLowDateTime);
  };
  // FILETIME counts 100-nanosecond ticks, so 25000000 ticks give 2.5 seconds.
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}
