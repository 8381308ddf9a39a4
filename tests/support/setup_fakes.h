// A scene for setup runs with stand-in programs: zkv-fake copied under the
// names the worker starts (git, winget, powershell, the built game), this
// program's PATH, SystemRoot, LOCALAPPDATA and the Program Files variables
// pointed into one temporary folder, and the fakes' log. Everything is put
// back when the scene goes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/job.h"
#include "support/fake_log.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

// ';' on Windows, ':' elsewhere.
char path_list_separator();

class FakeScene {
 public:
  // extra_path: folders put after the fakes' folder on PATH (for example the
  // folder of a real git).
  explicit FakeScene(const std::vector<fs::path>& extra_path = {});
  ~FakeScene();
  FakeScene(const FakeScene&) = delete;
  FakeScene& operator=(const FakeScene&) = delete;

  const fs::path& root() const { return temp_.path(); }
  // The folder on PATH that holds the fakes.
  fs::path bin() const { return root() / "bin"; }
  // What SystemRoot names; Windows PowerShell's stand-in lies under it.
  fs::path system_root() const { return root() / "windows"; }
  fs::path program_files() const { return root() / "pf"; }
  fs::path local_app_data() const { return root() / "local"; }
  fs::path fake_log() const { return root() / "fake.log"; }
  // A fresh install folder inside the scene.
  fs::path install() const { return root() / "install"; }

  // zkv-fake as <bin>/<name> (with the platform's suffix); the path.
  fs::path add_fake(const std::string& name);
  // zkv-fake as PowerShell, both on PATH and under SystemRoot.
  void add_powershell();
  // The script that every start of the named fake runs (when it is not given
  // one by -File).
  void set_script(const std::string& name, const std::string& text);
  // Sets a variable for the scene's life.
  void set_env(const std::string& name, const std::optional<std::string>& value);

  std::vector<FakeRun> runs() const { return read_fake_log(fake_log()); }
  std::vector<FakeRun> runs_of(const std::string& exe) const { return fake_runs_of(runs(), exe); }

 private:
  TempDir temp_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The events of a run, each as one short text ("Phase 0", "Progress 0.030",
// "Line 1 text", "Kept name", "Done", "Done: error"), in order.
std::vector<std::string> describe_events(EventReceiver& events);
std::string describe_event(const JobEvent& e);

// A SetupJob for a first setup into the given folder.
SetupJob setup_job_for(const fs::path& install_dir, const std::string& repo_url);

// Runs the job on this thread until its Done and gives every event; a test
// failure unless Done comes exactly once and last.
std::vector<std::string> run_job_events(SetupJob job);
