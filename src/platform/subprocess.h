// Starting a program: arguments, environment changes, standard handles,
// creation flags, waiting and exit codes. Every program start of the engine
// goes through here.
//
// On Windows each argument is quoted by the CommandLineToArgvW rules (never
// through cmd.exe), the environment block is sorted, and only the handles
// named here are inherited. Elsewhere the child leads a process group of its
// own (unless PROCESS_SHARE_GROUP), which the job stand-in of winapi.h uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace fs = std::filesystem;

enum class StdKind {
  Null,     // the null device
  Inherit,  // this program's own handle
  File,     // an open file (its handle is duplicated into the child)
  Pipe,     // a new pipe; the read end comes back in StartedProcess
};

struct StdStream {
  StdKind kind = StdKind::Inherit;
  const OsFile* file = nullptr;  // for StdKind::File
};

// Creation flags; their Windows meanings, ignored where they have none.
enum ProcessFlag : uint32_t {
  PROCESS_NO_WINDOW = 1u << 0,          // CREATE_NO_WINDOW
  PROCESS_NEW_CONSOLE = 1u << 1,        // CREATE_NEW_CONSOLE
  PROCESS_BREAKAWAY_FROM_JOB = 1u << 2, // CREATE_BREAKAWAY_FROM_JOB
  // Outside Windows: the child stays in this program's process group (the
  // job stand-in) instead of leading a group of its own, as a Windows child
  // stays in its parent's job. Windows does that by itself.
  PROCESS_SHARE_GROUP = 1u << 3,
};

// Sets (value) or removes (none) one variable. Names are matched without
// regard to ASCII case on Windows, as Windows does.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct ProcessLaunch {
  // A path, or a bare name (no folder) that is looked up: with ".exe" added
  // on Windows when it has no extension, in the child's PATH first when
  // search_child_path is set, then this program's folder, the system folder,
  // the Windows folder and this program's PATH. The current folder is never
  // searched.
  std::string program;
  std::vector<std::string> args;  // after the program name, each one argument
  std::optional<fs::path> cwd;
  std::vector<EnvChange> env;
  bool search_child_path = false;
  StdStream std_in{StdKind::Null, nullptr};
  StdStream std_out;
  StdStream std_err;
  uint32_t flags = 0;
};

// Owns a started child (its process handle on Windows). Destruction neither
// waits for nor ends the child.
class Process {
 public:
  Process() = default;
  Process(intptr_t native, uint32_t pid) : native_(native), pid_(pid) {}
  ~Process();
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool valid() const { return pid_ != 0; }
  uint32_t pid() const { return pid_; }
  // The process HANDLE on Windows; the pid elsewhere.
  intptr_t native() const { return native_; }

  // Waits without a time limit; the exit code, or the system's error text.
  Result<uint32_t> wait();
  // Does not wait: the exit code once the process has ended, none while it
  // still runs; the system's error text when that cannot be told.
  Result<std::optional<uint32_t>> try_wait();

 private:
  intptr_t native_ = -1;
  uint32_t pid_ = 0;
  std::optional<uint32_t> exit_code_;
};

struct StartedProcess {
  Process process;
  OsFile out_pipe;  // read end, when std_out was StdKind::Pipe
  OsFile err_pipe;  // read end, when std_err was StdKind::Pipe
};

// Starts the program; on failure the system's text for the error, with its
// code in error_code on Windows (GetLastError; ERROR_FILE_NOT_FOUND when a
// bare name is found nowhere).
Result<StartedProcess> start_process(const ProcessLaunch& launch);

// The program path that start_process would run (for tests and
// messages); none when a bare name is found nowhere.
std::optional<fs::path> find_program(const ProcessLaunch& launch);

struct CapturedRun {
  uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

// Runs the program with standard output and error on pipes, reads both to
// their end at the same time (so a child that fills one cannot stall), then
// waits. Failure: the system's text when it cannot be started or waited for.
Result<CapturedRun> run_captured(ProcessLaunch launch);
