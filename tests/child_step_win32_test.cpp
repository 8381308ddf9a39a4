// What only Windows shows of a step: the exit code of what the job's kill
// ended, and environment names that differ only in case.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/child_step.h"
#include "platform/os.h"
#include "support/child_programs.h"
#include "support/step_fixture.h"
#include "support/test_support.h"
#include "platform/winapi.h"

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

}  // namespace

TEST(ChildStepJob, AGrandchildLeftInTheJobIsKilledWithExitCodeOne) {
  ChildStepFixture step;
  const fs::path go = step.dir / "go";
  const fs::path pid_file = step.dir / "grandchild.pid";
  const fs::path done = step.dir / "done";

  // The child starts its grandchild only once it is in the slot (and so in
  // its job), then waits until the grandchild is held here, so that its
  // exit code can still be read after the runner's kill.
  OwnedHandle grandchild;
  bool job_made = false;
  std::thread watcher([&] {
    job_made = step.release_once_in_job(go);
    if (const uint32_t pid = pid_from_file(pid_file)) {
      grandchild.h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
    }
    write_text(done, "");
  });
  const auto result = step.run({"wait-file", path_text(go), "60000", "spawn", path_text(pid_file), "2", "sleep",
                                "60000", "wait-file", path_text(done), "60000", "exit", "0"});
  watcher.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(job_made);
  ASSERT_NE(grandchild.h, nullptr);
  ASSERT_EQ(WaitForSingleObject(grandchild.h, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(grandchild.h, &code));
  EXPECT_EQ(code, 1u);
}

TEST(ChildStepJob, VariableNamesMatchWithoutRegardToCase) {
  ChildStepFixture step;
  ScopedEnv module_path("psmodulepath", "C:\\Modules");
  ScopedEnv git_count("git_config_count", "9");
  ScopedEnv root("SystemRoot", "C:\\Windows");
  EXPECT_EQ(step.run({"env", "PSModulePath", "env", "GIT_CONFIG_COUNT", "env", "Path"}), std::nullopt);
  EXPECT_EQ(step.child_output(),
            "PSModulePath is not set\n"
            "GIT_CONFIG_COUNT=2\n"
            "Path=C:\\Windows\\System32;C:\\Windows;C:\\Windows\\System32\\Wbem;"
            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\n");
}
