// What only Windows does when the process layer starts a program: names of
// environment variables without regard to case, 32-bit exit codes, the
// system folders in the lookup, and inheritance limited to the child's own
// standard handles.
#include <gtest/gtest.h>

#include <windows.h>

#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/child_programs.h"
#include "support/test_support.h"
#include "platform/text.h"

TEST(SubprocessWin32, EnvironmentNamesIgnoreCase) {
  ScopedEnv module_path("PSModulePath", "C:\\modules");
  ScopedEnv mixed("ZKV_Mixed_Case", "old");
  ProcessLaunch launch = zkv_child_launch({"env", "PSModulePath", "env", "ZKV_MIXED_CASE", "args0"});
  launch.env = {{"psmodulepath", std::nullopt}, {"zkv_mixed_case", "new"}};
  auto run = run_captured(launch);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run->out, "PSModulePath is not set\nZKV_MIXED_CASE=new\n");
}

TEST(SubprocessWin32, ReplacingPathReplacesTheEntryOfAnyCase) {
  ProcessLaunch launch = zkv_child_launch({"env", "Path"});
  launch.env = {{"PATH", "C:\\only"}};
  auto run = run_captured(launch);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run->out, "Path=C:\\only\n");
}

TEST(SubprocessWin32, ExitCodesKeepAllThirtyTwoBits) {
  for (const uint32_t code : {3221226536u, 0xFFFFFFFFu, 259u}) {
    auto run = run_captured(zkv_child_launch({"exit", std::to_string(code)}));
    ASSERT_TRUE(run) << run.error;
    EXPECT_EQ(run->exit_code, code);
  }
}

TEST(SubprocessWin32, BareNamesFoundInTheSystemFolder) {
  ProcessLaunch launch;
  launch.program = "cmd";
  auto found = find_program(launch);
  ASSERT_TRUE(found);
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_TRUE(fs::equivalent(*found, fs::path(system) / L"cmd.exe"));
  // A name with an extension is taken as it stands.
  launch.program = "cmd.com";
  EXPECT_EQ(find_program(launch), std::nullopt);
}

TEST(SubprocessWin32, OnlyTheStandardHandlesAreInherited) {
  // An inheritable handle that this program holds must not reach the child:
  // when the child holds no copy of the pipe's write end, closing ours
  // breaks the pipe at once.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));
  OsFile reader(reinterpret_cast<intptr_t>(read_end));

  TempDir dir;
  const fs::path release = dir / "release";
  ProcessLaunch launch = zkv_child_launch({"wait-file", path_text(release), "60000"});
  launch.std_out = {StdKind::Pipe, nullptr};
  auto started = start_process(launch);
  ASSERT_TRUE(started) << started.error;
  end_after_this_test(started->process.pid());
  CloseHandle(write_end);

  DWORD available = 0;
  const BOOL peeked = PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
  const DWORD error = GetLastError();
  EXPECT_FALSE(peeked);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));

  // The child's own output pipe stays open while it runs.
  EXPECT_TRUE(PeekNamedPipe(reinterpret_cast<HANDLE>(started->out_pipe.native()), nullptr, 0, nullptr, &available,
                            nullptr));
  write_text(release, "");
  auto code = started->process.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(*code, 0u);
}

TEST(SubprocessWin32, InheritedStandardHandlesReachTheChild) {
  // This test program's own standard output, redirected to a file, is what
  // a child with StdKind::Inherit writes to.
  TempDir dir;
  const fs::path out_path = dir / "own-stdout.txt";
  OsFile file = create_truncate_shared(out_path);
  ASSERT_TRUE(file.valid());
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(file.native())));
  ProcessLaunch launch = zkv_child_launch({"out", "through our own handle"});
  launch.std_out = {StdKind::Inherit, nullptr};
  auto started = start_process(launch);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ASSERT_TRUE(started) << started.error;
  auto code = started->process.wait();
  ASSERT_TRUE(code) << code.error;
  EXPECT_EQ(read_text(out_path), "through our own handle\n");
}

TEST(SubprocessWin32, InvalidEnvironmentNamesAreRefused) {
  ProcessLaunch launch = zkv_child_launch({});
  launch.env = {{"A=B", "x"}};
  auto run = run_captured(launch);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error, system_error_text(ERROR_INVALID_PARAMETER));
}

TEST(SubprocessWin32, TheEnvironmentBlockIsSortedByNameWithoutRegardToCase) {
  // The changes come in no sorted order and land between this program's own
  // variables: the child must still get one block sorted the way Windows
  // compares names (ordinal, upper case). Wine appends a few variables of
  // its own to a child's block, so only this test's names are looked at.
  ScopedEnv own_late("ZKV_SORT_zz_OWN", "1");
  ScopedEnv own_early("zkv_sort_AA_OWN", "1");
  ProcessLaunch launch = zkv_child_launch({"env-names"});
  launch.env = {{"ZKV_SORT_Y", "1"}, {"zkv_sort_b", "1"}, {"ZKV_SORT_A", "1"}, {"Zkv_Sort_M", "1"}};
  auto run = run_captured(launch);
  ASSERT_TRUE(run) << run.error;
  ASSERT_EQ(run->exit_code, 0u) << run->err;
  std::vector<std::string> ours;
  for (std::string_view name : split_on(run->out, '\n')) {
    if (ascii_lower(name).starts_with("zkv_sort_")) ours.emplace_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"ZKV_SORT_A", "zkv_sort_AA_OWN", "zkv_sort_b", "Zkv_Sort_M", "ZKV_SORT_Y",
                                            "ZKV_SORT_zz_OWN"}));
}
