/*
 * Lays out a fixture install with a copy of zkv-setup and, on request, a zkv-child game driven by
 * a script file, and runs programs with their output sent to files. RunningProgram starts the
 * process, registers it to be ended after the test, polls it through running() and collects the
 * exit code and output in finish().
 */
#include "support/setup_program.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/paths.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/winapi.h"
#include "support/child_programs.h"

FixtureInstall::FixtureInstall(const std::string& repo_url)
    : install_(dir_ / "ZKV"), repo_(find_repo_dir(install_, repo_url)), program_(setup_copy_path(install_)) {
  fs::create_directories(repo_ / ".git");
  write_text(repo_ / "update.ps1", "exit 0\n");
  fs::copy_file(built_program("zkv-setup"), program_, fs::copy_options::overwrite_existing);
}

void FixtureInstall::add_game(const std::vector<std::vector<std::string>>& commands) {
  const fs::path game = game_exe_path(repo_);
  fs::create_directories(game.parent_path());
  fs::copy_file(built_program("zkv-child"), game, fs::copy_options::overwrite_existing);
  std::string script;
  for (const auto& words : commands) {
    // Words are joined with tabs, one command per line; for example {{"exit","3"}} gives
    // "exit\t3\n".
    for (size_t i = 0; i < words.size(); ++i) script += (i ? "\t" : "") + words[i];
    script += "\n";
  }
  write_text(game.parent_path() / (path_text(game.stem()) + ".zkv-script"), script);
}

RunningProgram::RunningProgram(const fs::path& program, const std::vector<std::string>& args,
                               std::vector<EnvChange> env) {
  OsFile out = create_truncate_shared(streams_ / "out.txt");
  OsFile err = create_truncate_shared(streams_ / "err.txt");
  ProcessLaunch launch;
  launch.program = path_text(program);
  launch.args = args;
  launch.env = std::move(env);
  launch.std_out = {StdKind::File, &out};
  launch.std_err = {StdKind::File, &err};
  auto started = start_process(launch);
  if (!started) {
    ADD_FAILURE() << path_text(program) << " could not be started: " << started.error;
    return;
  }
  process_ = std::move(started->process);
  end_after_this_test(process_.pid());
}

bool RunningProgram::running() {
  if (code_ || !process_.valid()) return false;
  auto state = process_.try_wait();
  if (!state) return false;
  // An empty outer result counts as not running; an inner code is kept, so later calls answer
  // without asking the process again.
  if (*state) code_ = **state;
  return !code_;
}

ProgramRun RunningProgram::finish(std::chrono::milliseconds patience) {
  ProgramRun run;
  if (!process_.valid()) return run;
  const auto until = std::chrono::steady_clock::now() + patience;
  while (running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!code_) {
    // Past the patience the process is killed and waited on, and ended stays false.
    kill_job(JobHandle(), process_.pid());
    auto code = process_.wait();
    if (code) code_ = *code;
  } else {
    run.ended = true;
  }
  // When no exit code could be had, exit_code reads 0.
  run.exit_code = code_.value_or(0);
  run.out = read_text(streams_ / "out.txt");
  run.err = read_text(streams_ / "err.txt");
  return run;
}

std::vector<EnvChange> sandbox_environment(const fs::path& folder) {
  return {{"LOCALAPPDATA", path_text(folder / "local")}, {"USERPROFILE", path_text(folder / "home")}};
}
