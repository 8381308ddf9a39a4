/*
 * Scene for fake-program setup runs, plus job events turned into short texts. FakeScene's
 * constructor makes its folders and points PATH and the Windows folder variables into the
 * temporary root, each change kept as a ScopedEnv in env_ until the scene goes. run_job_events
 * runs a job, drains its channel and checks the Done rule.
 */
#include "support/setup_fakes.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/worker.h"
#include "platform/os.h"
#include "support/fake_programs.h"

// Decided by the path separator: '\\' gives ';' and '/' gives ':'.
char path_list_separator() { return fs::path::preferred_separator == '\\' ? ';' : ':'; }

FakeScene::FakeScene(const std::vector<fs::path>& extra_path) {
  fs::create_directories(bin());
  fs::create_directories(system_root());
  fs::create_directories(program_files());
  fs::create_directories(local_app_data());
  std::string path = path_text(bin());
  // The fakes' folder comes first and so wins over extra_path; for example bin followed by
  // /usr/bin gives "<bin>:/usr/bin".
  for (const fs::path& p : extra_path) path += path_list_separator() + path_text(p);
  set_env("PATH", path);
  set_env("SystemRoot", path_text(system_root()));
  set_env("LOCALAPPDATA", path_text(local_app_data()));
  set_env("ProgramW6432", path_text(program_files()));
  set_env("ProgramFiles", path_text(program_files()));
  set_env("ProgramFiles(x86)", path_text(program_files()));
  set_env("ZKV_FAKE_LOG", path_text(fake_log()));
  // Script variables inherited from outside are cleared, so no fake runs a script until set_script
  // names one.
  for (const char* stem : {"GIT", "WINGET", "POWERSHELL", "ZENDROVARRECOMP"}) {
    set_env(std::string("ZKV_FAKE_SCRIPT_") + stem, std::nullopt);
  }
}

FakeScene::~FakeScene() {
  // Put the variables back in the reverse order of setting them.
  while (!env_.empty()) env_.pop_back();
}

fs::path FakeScene::add_fake(const std::string& name) { return install_fake_program(bin(), name); }

void FakeScene::add_powershell() {
  add_fake("powershell");
  install_fake_program(system_root() / "System32" / "WindowsPowerShell" / "v1.0", "powershell");
}

void FakeScene::set_script(const std::string& name, const std::string& text) {
  std::string stem;
  // Only ASCII letters are raised, so "git" becomes "GIT" and matches ZKV_FAKE_SCRIPT_GIT.
  for (char c : name) stem += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const fs::path file = root() / ("script-" + name + ".txt");
  write_text(file, text);
  set_env("ZKV_FAKE_SCRIPT_" + stem, path_text(file));
}

void FakeScene::set_env(const std::string& name, const std::optional<std::string>& value) {
  // Each call adds its own entry, even for a name already set; the destructor pops them newest
  // first.
  env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

std::string describe_event(const JobEvent& e) {
  switch (e.kind) {
    case JobEventKind::Phase:
      return "Phase " + std::to_string(e.stage);
    case JobEventKind::Line:
      return "Line " + std::to_string(e.stage) + " " + e.text;
    case JobEventKind::Progress: {
      char number[32];
      // Three decimals keep the texts comparable; for example 0.03f gives "Progress 0.030".
      std::snprintf(number, sizeof number, "%.3f", static_cast<double>(e.fraction));
      return std::string("Progress ") + number;
    }
    case JobEventKind::Done:
      return e.error ? "Done: " + *e.error : "Done";
    case JobEventKind::KeptBranch:
      return "Kept " + e.text;
  }
  return "?";
}

std::vector<std::string> describe_events(EventReceiver& events) {
  std::vector<std::string> out;
  while (auto e = events.recv()) out.push_back(describe_event(*e));
  return out;
}

SetupJob setup_job_for(const fs::path& install_dir, const std::string& repo_url) {
  SetupJob job;
  job.repo_url = repo_url;
  // The ISO path sits beside the install folder, so /t/install gives /t/game.iso; nothing creates
  // that file here.
  job.iso_path = path_text(install_dir.parent_path() / "game.iso");
  job.install_dir = install_dir;
  return job;
}

std::vector<std::string> run_job_events(SetupJob job) {
  auto [sender, receiver] = make_channel<JobEvent>();
  run_setup_job_thread(std::move(sender), std::move(job));
  std::vector<std::string> events = describe_events(receiver);
  // Done comes exactly once, as the last event.
  size_t done = 0;
  // rfind at position 0 is a prefix test, so both "Done" and "Done: error" are counted.
  for (const auto& e : events) done += e.rfind("Done", 0) == 0;
  EXPECT_EQ(done, 1u);
  EXPECT_TRUE(!events.empty() && events.back().rfind("Done", 0) == 0);
  return events;
}
