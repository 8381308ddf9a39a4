// What only Windows shows of a step: the job that holds what the child
// started, and environment names that differ only in case.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "engine/child_step.h"
#include "os.h"
#include "support/test_support.h"
#include "winapi.h"

namespace {

// A process handle that ends its process too, should a failed check have
// left it running.
struct OwnedHandle {
  HANDLE h = nullptr;
  ~OwnedHandle() {
    if (!h) return;
    if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) {
      TerminateProcess(h, 0);
      WaitForSingleObject(h, 10000);
    }
    CloseHandle(h);
  }
};

struct Step {
  TempDir dir;
  SetupJob job;
  RunLog log;
  EventSender tx;
  EventReceiver rx;

  Step() {
    job.install_dir = dir.path();
    log = open_run_log(dir / "setup.log");
    auto [s, r] = make_channel<JobEvent>();
    tx = std::move(s);
    rx = std::move(r);
  }
  std::optional<std::string> run(const std::vector<std::string>& args) {
    return run_child_step(job, path_text(built_program("zkv-child")), args, std::nullopt, "", tx, 0, log);
  }
};

}  // namespace

TEST(ChildStepJob, GrandchildKeptWithPlayAfterKilledWithExitCodeOneWithout) {
  for (bool play_after : {true, false}) {
    SCOPED_TRACE(play_after ? "play after" : "no play after");
    Step step;
    step.job.play_after = play_after;
    const fs::path pid_file = step.dir / "grandchild.pid";
    const fs::path go = step.dir / "go";

    // Holds the grandchild before the step may end, so that its exit code
    // can be read after the runner's kill.
    OwnedHandle grandchild;
    bool job_made = false;
    std::thread watcher([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = fs::exists(pid_file) ? read_text(pid_file) : "";
        if (!text.empty()) {
          grandchild.h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                     static_cast<DWORD>(std::stoul(text)));
          std::lock_guard lock(step.job.running_child->mutex);
          job_made = step.job.running_child->child && step.job.running_child->child->job.valid();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      write_text(go, "");
    });
    const auto result = step.run({"spawn", path_text(pid_file), "2", "sleep", "60000", "wait-file", path_text(go),
                                  "30000", "exit", "0"});
    watcher.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(job_made);
    ASSERT_NE(grandchild.h, nullptr);

    if (play_after) {
      EXPECT_EQ(WaitForSingleObject(grandchild.h, 500), static_cast<DWORD>(WAIT_TIMEOUT))
          << "the grandchild must outlive the step";
    } else {
      ASSERT_EQ(WaitForSingleObject(grandchild.h, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
      DWORD code = 0;
      ASSERT_TRUE(GetExitCodeProcess(grandchild.h, &code));
      EXPECT_EQ(code, 1u);
    }
  }
}

TEST(ChildStepJob, VariableNamesMatchWithoutRegardToCase) {
  Step step;
  ScopedEnv module_path("psmodulepath", "C:\\Modules");
  ScopedEnv git_count("git_config_count", "9");
  ScopedEnv root("SystemRoot", "C:\\Windows");
  EXPECT_EQ(step.run({"env", "PSModulePath", "env", "GIT_CONFIG_COUNT", "env", "Path"}), std::nullopt);
  const std::string log = read_text(step.dir / "setup.log");
  EXPECT_EQ(log,
            "PSModulePath is not set\n"
            "GIT_CONFIG_COUNT=2\n"
            "Path=C:\\Windows\\System32;C:\\Windows;C:\\Windows\\System32\\Wbem;"
            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\n");
}
