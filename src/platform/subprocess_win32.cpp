// The Windows side of program starting: CreateProcessW with the program's
// resolved path, a command line quoted for CommandLineToArgvW, a sorted
// Unicode environment block, and an explicit list of the handles the child
// inherits (its three standard handles, nothing else).
#include "platform/subprocess.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/os.h"
#include "platform/threads.h"
#include "platform/wide_win32.h"

namespace {

// Owns one HANDLE; null and INVALID_HANDLE_VALUE both mean none.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Frees an attribute list made by InitializeProcThreadAttributeList.
class AttributeList {
 public:
  AttributeList() = default;
  ~AttributeList() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  bool init() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return false;
    storage_.assign(size, 0);
    initialized_ = InitializeProcThreadAttributeList(list(), 1, 0, &size) != 0;
    return initialized_;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

HANDLE as_handle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

template <class T>
Result<T> fail_with(DWORD code) {
  return Result<T>::fail(system_error_text(code), code);
}

// ---- environment ----------------------------------------------------------

// The name of one "NAME=value" entry. A leading '=' belongs to the name: the
// hidden per-drive folders look like "=C:=C:\games".
std::wstring_view entry_name(std::wstring_view entry) {
  const size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// Compares names the way Windows does: ordinal, without regard to case.
int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

bool same_name(std::wstring_view a, std::wstring_view b) { return compare_names(a, b) == CSTR_EQUAL; }

bool valid_change(const EnvChange& c) {
  if (c.name.empty() || c.name.find('=') != std::string::npos || c.name.find('\0') != std::string::npos)
    return false;
  return !c.value || c.value->find('\0') == std::string::npos;
}

// This process's environment with the changes applied, as "NAME=value"
// entries sorted by name as CreateProcessW expects them. The entries are kept
// as Windows gives them, so a value that is not valid Unicode passes through
// unchanged.
std::vector<std::wstring> child_environment(const ProcessLaunch& launch) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const EnvChange& c : launch.env) {
    const std::wstring name = to_wide(c.name);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& e) { return same_name(entry_name(e), name); }),
                  entries.end());
    if (c.value) entries.push_back(name + L"=" + to_wide(*c.value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
  });
  return entries;
}

std::wstring environment_block(const std::vector<std::wstring>& entries) {
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // An empty block still needs its two terminating NULs.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

std::optional<std::wstring> find_entry(const std::vector<std::wstring>& entries, std::wstring_view name) {
  for (const auto& e : entries) {
    const std::wstring_view n = entry_name(e);
    if (same_name(n, name)) return e.substr(std::min(e.size(), n.size() + 1));
  }
  return std::nullopt;
}

// ---- program lookup -------------------------------------------------------

bool has_folder(const std::string& program) { return program.find_first_of("\\/:") != std::string::npos; }

std::optional<fs::path> file_in(const fs::path& folder, const std::wstring& name) {
  std::error_code ec;
  fs::path candidate = folder / name;
  if (fs::is_regular_file(candidate, ec)) return candidate;
  return std::nullopt;
}

// Searches the folders of a PATH value in order. Entries may be quoted;
// relative entries are passed over, since they would name folders under
// the current folder, which is never searched.
std::optional<fs::path> search_path_value(std::wstring_view value, const std::wstring& name) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(L';', start);
    if (end == std::wstring_view::npos) end = value.size();
    std::wstring entry(value.substr(start, end - start));
    entry.erase(std::remove(entry.begin(), entry.end(), L'"'), entry.end());
    if (!entry.empty()) {
      const fs::path folder(entry);
      if (folder.is_absolute() || folder.has_root_directory()) {
        if (auto found = file_in(folder, name)) return found;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::wstring> own_env(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
  if (got == 0 || got >= size) return std::nullopt;
  value.resize(got);
  return value;
}

std::optional<fs::path> system_folder(UINT (WINAPI *get)(LPWSTR, UINT)) {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = get(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return fs::path(std::wstring(buf, n));
}

std::optional<fs::path> lookup(const ProcessLaunch& launch, const std::vector<std::wstring>& env) {
  if (launch.program.empty()) return std::nullopt;
  std::wstring name = to_wide(launch.program);
  if (has_folder(launch.program)) return fs::path(name);
  if (fs::path(name).extension().empty()) name += L".exe";
  if (launch.search_child_path) {
    if (auto value = find_entry(env, L"PATH")) {
      if (auto found = search_path_value(*value, name)) return found;
    }
  }
  if (auto exe = current_exe_path()) {
    if (auto found = file_in(exe->parent_path(), name)) return found;
  }
  for (auto get : {&GetSystemDirectoryW, &GetWindowsDirectoryW}) {
    if (auto folder = system_folder(get)) {
      if (auto found = file_in(*folder, name)) return found;
    }
  }
  if (auto value = own_env(L"PATH")) {
    if (auto found = search_path_value(*value, name)) return found;
  }
  return std::nullopt;
}

// ---- command line ---------------------------------------------------------

// Appends one argument so that CommandLineToArgvW (and the C runtime) give it
// back unchanged: backslashes are literal except before a double quote, so
// those runs are doubled, and a quote is escaped.
void append_argument(std::wstring& cmd, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    cmd += arg;
    return;
  }
  cmd.push_back(L'"');
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    backslashes = 0;
    cmd.push_back(c);
  }
  cmd.append(backslashes * 2, L'\\');
  cmd.push_back(L'"');
}

// The program's own name comes first, quoted whole: the first word of a
// command line is read up to the next quote, without backslash rules.
std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
  std::wstring cmd = L"\"" + program.native() + L"\"";
  for (const auto& a : args) {
    cmd.push_back(L' ');
    append_argument(cmd, to_wide(a));
  }
  return cmd;
}

// ---- standard handles -----------------------------------------------------

struct ChildStd {
  OwnedHandle child;      // inheritable, closed after the start
  OwnedHandle read_end;   // the parent's end of an output pipe
};

// Makes the child's handle for one standard stream; 0 on success, else the
// Windows error code. No handle (a missing own handle) is not an error.
DWORD make_std(const StdStream& s, DWORD which, bool input, ChildStd& out) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE self = GetCurrentProcess();
  switch (s.kind) {
    case StdKind::Null: {
      HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return GetLastError();
      out.child = OwnedHandle(h);
      return 0;
    }
    case StdKind::Inherit: {
      // A copy, so that our own handle's inheritance flag is never touched.
      const HANDLE own = GetStdHandle(which);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) return 0;
      HANDLE dup = nullptr;
      if (DuplicateHandle(self, own, self, &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) out.child = OwnedHandle(dup);
      return 0;
    }
    case StdKind::File: {
      if (!s.file || !s.file->valid()) return ERROR_INVALID_HANDLE;
      HANDLE dup = nullptr;
      if (!DuplicateHandle(self, as_handle(s.file->native()), self, &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return GetLastError();
      out.child = OwnedHandle(dup);
      return 0;
    }
    case StdKind::Pipe: {
      HANDLE r = nullptr, w = nullptr;
      if (!CreatePipe(&r, &w, nullptr, 65536)) return GetLastError();
      OwnedHandle read_end(r), write_end(w);
      OwnedHandle& childs = input ? read_end : write_end;
      if (!SetHandleInformation(childs.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return GetLastError();
      if (input) {
        // Nothing is ever written to a child's input here: it sees the end
        // of its input at once.
        out.child = std::move(read_end);
      } else {
        out.child = std::move(write_end);
        out.read_end = std::move(read_end);
      }
      return 0;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

DWORD creation_flags(uint32_t flags) {
  DWORD f = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (flags & PROCESS_NO_WINDOW) f |= CREATE_NO_WINDOW;
  if (flags & PROCESS_NEW_CONSOLE) f |= CREATE_NEW_CONSOLE;
  if (flags & PROCESS_BREAKAWAY_FROM_JOB) f |= CREATE_BREAKAWAY_FROM_JOB;
  return f;
}

std::string drain(const OsFile& pipe) {
  std::string out;
  char buf[65536];
  for (;;) {
    const int64_t n = read_some(pipe, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Process::~Process() {
  if (native_ != -1 && native_ != 0) CloseHandle(as_handle(native_));
}

Process::Process(Process&& o) noexcept
    : native_(std::exchange(o.native_, -1)), pid_(std::exchange(o.pid_, 0u)), exit_code_(o.exit_code_) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    if (native_ != -1 && native_ != 0) CloseHandle(as_handle(native_));
    native_ = std::exchange(o.native_, -1);
    pid_ = std::exchange(o.pid_, 0u);
    exit_code_ = o.exit_code_;
  }
  return *this;
}

Result<uint32_t> Process::wait() {
  if (exit_code_) return Result<uint32_t>::ok(*exit_code_);
  if (pid_ == 0 || native_ == -1 || native_ == 0) return Result<uint32_t>::fail("no process");
  if (WaitForSingleObject(as_handle(native_), INFINITE) == WAIT_FAILED) return fail_with<uint32_t>(GetLastError());
  DWORD code = 0;
  if (!GetExitCodeProcess(as_handle(native_), &code)) return fail_with<uint32_t>(GetLastError());
  exit_code_ = code;
  return Result<uint32_t>::ok(code);
}

Result<std::optional<uint32_t>> Process::try_wait() {
  using R = Result<std::optional<uint32_t>>;
  if (exit_code_) return R::ok(exit_code_);
  if (pid_ == 0 || native_ == -1 || native_ == 0) return R::fail("no process");
  const DWORD w = WaitForSingleObject(as_handle(native_), 0);
  if (w == WAIT_TIMEOUT) return R::ok(std::nullopt);
  if (w != WAIT_OBJECT_0) return fail_with<std::optional<uint32_t>>(w == WAIT_FAILED ? GetLastError() : w);
  DWORD code = 0;
  if (!GetExitCodeProcess(as_handle(native_), &code)) return fail_with<std::optional<uint32_t>>(GetLastError());
  exit_code_ = code;
  return R::ok(exit_code_);
}

std::optional<fs::path> find_program(const ProcessLaunch& launch) { return lookup(launch, child_environment(launch)); }

Result<StartedProcess> start_process(const ProcessLaunch& launch) {
  for (const EnvChange& c : launch.env) {
    if (!valid_change(c)) return fail_with<StartedProcess>(ERROR_INVALID_PARAMETER);
  }
  for (const auto& a : launch.args) {
    if (a.find('\0') != std::string::npos) return fail_with<StartedProcess>(ERROR_INVALID_PARAMETER);
  }
  const std::vector<std::wstring> env = child_environment(launch);
  const std::optional<fs::path> program = lookup(launch, env);
  if (!program) return fail_with<StartedProcess>(ERROR_FILE_NOT_FOUND);

  ChildStd in, out, err;
  for (auto [stream, which, input, target] :
       {std::tuple{&launch.std_in, STD_INPUT_HANDLE, true, &in}, std::tuple{&launch.std_out, STD_OUTPUT_HANDLE, false, &out},
        std::tuple{&launch.std_err, STD_ERROR_HANDLE, false, &err}}) {
    if (const DWORD e = make_std(*stream, which, input, *target)) return fail_with<StartedProcess>(e);
  }

  std::vector<HANDLE> inherited;
  for (const ChildStd* s : {&in, &out, &err}) {
    if (s->child.valid()) inherited.push_back(s->child.get());
  }

  AttributeList attributes;
  if (!attributes.init()) return fail_with<StartedProcess>(GetLastError());
  if (!inherited.empty() &&
      !UpdateProcThreadAttribute(attributes.list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return fail_with<StartedProcess>(GetLastError());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = attributes.list();
  if (!inherited.empty()) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.child.valid() ? in.child.get() : nullptr;
    si.StartupInfo.hStdOutput = out.child.valid() ? out.child.get() : nullptr;
    si.StartupInfo.hStdError = err.child.valid() ? err.child.get() : nullptr;
  }

  std::wstring cmd = command_line(*program, launch.args);
  std::wstring block = environment_block(env);
  std::wstring cwd = launch.cwd ? launch.cwd->native() : std::wstring();
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(program->c_str(), cmd.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                                 creation_flags(launch.flags), block.data(), launch.cwd ? cwd.c_str() : nullptr,
                                 &si.StartupInfo, &pi);
  if (!ok) return fail_with<StartedProcess>(GetLastError());
  CloseHandle(pi.hThread);

  StartedProcess started{Process(reinterpret_cast<intptr_t>(pi.hProcess), pi.dwProcessId),
                         out.read_end.valid() ? OsFile(reinterpret_cast<intptr_t>(out.read_end.release())) : OsFile(),
                         err.read_end.valid() ? OsFile(reinterpret_cast<intptr_t>(err.read_end.release())) : OsFile()};
  return Result<StartedProcess>::ok(std::move(started));
}

Result<CapturedRun> run_captured(ProcessLaunch launch) {
  launch.std_out = {StdKind::Pipe, nullptr};
  launch.std_err = {StdKind::Pipe, nullptr};
  auto started = start_process(launch);
  if (!started) return Result<CapturedRun>::fail(started.error);
  CapturedRun run;
  // One reader per pipe: a child that fills one pipe while nobody reads it
  // would stall with the other one still open.
  std::thread err_reader = start_joinable_thread([&] { run.err = drain(started->err_pipe); });
  run.out = drain(started->out_pipe);
  if (err_reader.joinable()) {
    err_reader.join();
  } else {
    // No thread could be made: the error pipe is read after the output,
    // which still works for a child that does not fill its error pipe.
    run.err = drain(started->err_pipe);
  }
  auto code = started->process.wait();
  if (!code) return Result<CapturedRun>::fail(code.error);
  run.exit_code = *code;
  return Result<CapturedRun>::ok(std::move(run));
}
