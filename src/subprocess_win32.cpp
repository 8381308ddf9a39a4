// Placeholder until the Windows process layer lands: every start fails.
#include "subprocess.h"

// A moved-from Process keeps its native_ and exit code; only its pid_ becomes 0.
Process::~Process() = default;
Process::Process(Process&& o) noexcept : native_(o.native_), pid_(o.pid_), exit_code_(o.exit_code_) { o.pid_ = 0; }
Process& Process::operator=(Process&& o) noexcept {
  native_ = o.native_;
  pid_ = o.pid_;
  exit_code_ = o.exit_code_;
  o.pid_ = 0;
  return *this;
}
// Every wait fails with "not available", so no exit code is ever reported.
Result<uint32_t> Process::wait() { return Result<uint32_t>::fail("not available"); }
// No program is found and none starts or runs: callers get none, or a failed Result with the same
// text.
std::optional<fs::path> find_program(const ProcessSpec&) { return std::nullopt; }
Result<StartedProcess> start_process(const ProcessSpec&) { return Result<StartedProcess>::fail("not available"); }
Result<CapturedRun> run_captured(ProcessSpec) { return Result<CapturedRun>::fail("not available"); }
