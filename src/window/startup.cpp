/*
 * Fills in the setup window's state before the window exists: defaults, the command-line options,
 * a graphics card scan over registry values, the install folder, the saved HD options and the size
 * of the HD set, following a setup run that is still going, and the page to open on. Each step
 * writes only the fields it can find values for and keeps the others. Registry reads go through
 * GpuValueReader, so the scan can be fed other values. Folder paths are kept as text in the state
 * and turned into paths with text_path where files are read. run_setup_window finally moves the
 * state into the window.
 */
#include "window/startup.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "engine/child_step.h"
#include "engine/constants.h"
#include "engine/paths.h"
#include "engine/reattach.h"
#include "platform/files.h"
#include "platform/folder_entries.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/winapi.h"
#include "window/actions.h"

namespace {

// True only when lossy_utf8 gives the bytes back unchanged.
bool valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

// Anything at all at the path: a file, a folder, even a link to nothing.
bool something_at(const fs::path& p) {
  // The error_code form does not throw; any error from the query counts as nothing there.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

bool holds_repository(const fs::path& install_dir, const std::string& repo_url) {
  // A .git file counts as much as a .git folder.
  return something_at(find_repo_dir(install_dir, repo_url) / ".git");
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    // next_code_point moves i past one code point; the bytes of each code point that is not white
    // space are copied as they are.
    const char32_t c = next_code_point(text, i);
    if (!is_unicode_space(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

// Folders are listed in turn; files and links of any kind add what their
// listing reports. A folder that cannot be listed adds nothing.
void add_listed_sizes(const std::vector<FolderEntry>& entries, uint64_t& total) {
  for (const FolderEntry& entry : entries) {
    if (entry.kind != FolderEntryKind::Folder) {
      total += entry.size;
    } else if (const auto inside = list_folder_entries(entry.path)) {
      add_listed_sizes(*inside, total);
    }
  }
}

}  // namespace

WindowOptions setup_window_options(bool offscreen) {
  WindowOptions options;
  options.title = WINDOW_TITLE;
  options.inner_size = WINDOW_INNER_SIZE;
  options.min_inner_size = WINDOW_MIN_INNER_SIZE;
  options.offscreen = offscreen;
  return options;
}

std::string default_install_dir() {
  const auto profile = get_env("USERPROFILE");
  // A profile path that is not valid UTF-8 is passed over for the fixed base, since install_dir is
  // later read back as text.
  const std::string base = profile && valid_utf8(*profile) ? *profile : std::string("C:\\");
  return base + "\\Games\\ZKV";
}

SetupApp default_setup_app() {
  SetupApp app;
  app.repo_url = DEFAULT_REPO_URL;
  app.install_dir = default_install_dir();
  app.stages = make_stage_rows(false);
  app.running_child = make_running_child_slot();
  app.shot_state = make_screenshot_state();
  return app;
}

void apply_first_option_pass(SetupApp& app, const std::optional<std::string>& repo_url, bool mods) {
  if (repo_url) app.repo_url = *repo_url;
  app.mods = mods;
  // The stage rows are made anew because their set depends on mods; any earlier row state is
  // dropped.
  app.stages = make_stage_rows(mods);
}

GpuValueReader registry_gpu_reader() {
  GpuValueReader reader;
  reader.text = [](const std::string& subkey, const std::string& value) {
    return read_registry_string(RegistryRoot::LocalMachine, subkey, value);
  };
  reader.bytes = [](const std::string& subkey, const std::string& value) { return read_hklm_bytes(subkey, value); };
  return reader;
}

std::string gpu_slot_subkey(size_t slot) {
  char digits[8];
  // Four digits, zero-padded: slot 7 gives "0007". Every slot below GPU_SLOT_COUNT fits the
  // buffer.
  std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(slot));
  return std::string(GPU_CLASS_KEY) + "\\" + digits;
}

uint64_t memory_from_bytes(const std::vector<uint8_t>& bytes) {
  uint64_t value = 0;
  const size_t count = bytes.size() < 8 ? bytes.size() : 8;
  // Bytes {0x00, 0x00, 0x00, 0x20} give 0x20000000, which is 512 MiB; bytes past the eighth are
  // ignored.
  for (size_t i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

std::optional<GpuInfo> find_gpu(const GpuValueReader& reader) {
  std::optional<GpuInfo> best;
  for (size_t slot = 0; slot < GPU_SLOT_COUNT; ++slot) {
    const std::string subkey = gpu_slot_subkey(slot);
    const auto name = reader.text(subkey, GPU_NAME_VALUE);
    if (!name) continue;
    std::optional<std::vector<uint8_t>> memory = reader.bytes(subkey, GPU_MEMORY_VALUE);
    // The 64-bit value first; the 32-bit one when it is missing or empty. With neither, the memory
    // counts as 0.
    if (!memory || memory->empty()) memory = reader.bytes(subkey, GPU_MEMORY_VALUE_32);
    GpuInfo candidate{*name, memory ? memory_from_bytes(*memory) : 0};
    // The system's basic display and render drivers stand in for a missing
    // driver; they say nothing about the card.
    if (ascii_lower(candidate.adapter_name).find("basic") != std::string::npos) continue;
    // With >=, a later slot that has the same memory replaces the earlier choice.
    if (!best || candidate.memory_bytes >= best->memory_bytes) best = std::move(candidate);
  }
  return best;
}

void classify_gpu(SetupApp& app, const std::optional<GpuInfo>& adapter) {
  if (!adapter) return;
  // The preset is suggested before the low-end test, which then turns make_hd off but leaves the
  // preset as it is.
  app.hd_preset = suggest_hd_preset(adapter->adapter_name, adapter->memory_bytes);
  // An unset variable compares unequal to "1", as does any other text.
  if (adapter->memory_bytes < LOW_END_VRAM_BYTES || get_env(LOW_END_ENV) == std::optional<std::string>("1")) {
    app.integrated_gpu = true;
    app.make_hd = false;
  }
  app.gpu = adapter;
}

void scan_graphics_card(SetupApp& app, const GpuValueReader& reader) { classify_gpu(app, find_gpu(reader)); }

void scan_graphics_card(SetupApp& app) { scan_graphics_card(app, registry_gpu_reader()); }

void discover_install_folder(SetupApp& app, const std::optional<fs::path>& program_folder) {
  // The program's folder takes precedence; each failed check on the remembered folder returns with
  // install_dir as it was.
  if (program_folder && holds_repository(*program_folder, app.repo_url)) {
    app.install_dir = path_text(*program_folder);
    return;
  }
  const auto remembered_file = install_folder_file();
  if (!remembered_file) return;
  const auto bytes = read_file_bytes(*remembered_file);
  if (!bytes || !valid_utf8(*bytes)) return;
  // The remembered text is trimmed of white space around it, such as a line end.
  const std::string remembered(trim_unicode(*bytes));
  if (remembered.empty() || !holds_repository(text_path(remembered), app.repo_url)) return;
  app.install_dir = remembered;
}

void discover_install_folder(SetupApp& app) {
  const auto exe = current_exe_path();
  discover_install_folder(app, exe ? std::optional<fs::path>(exe->parent_path()) : std::nullopt);
}

fs::path hd_folder(const SetupApp& app) {
  return find_port_dir(find_repo_dir(text_path(app.install_dir), app.repo_url)) / "hd_textures";
}

void read_hd_options(SetupApp& app) {
  // Reset first, so an unreadable file or one without a known preset leaves hd_preset_saved at
  // none; hd_preset keeps the suggested value in that case.
  app.hd_preset_saved = HD_PRESET_NONE;
  const auto bytes = read_file_bytes(hd_folder(app) / HD_OPTIONS_FILE);
  if (!bytes || !valid_utf8(*bytes)) return;
  // The writer puts blanks and line ends between keys, colons and values;
  // without any white space one search per value finds them.
  const std::string text = without_white_space(*bytes);
  // The first preset in ALL_HD_PRESETS whose key appears wins.
  for (HdPreset preset : ALL_HD_PRESETS) {
    if (text.find(std::string("\"quality\":\"") + hd_preset_key(preset) + "\"") != std::string::npos) {
      app.hd_preset = preset;
      app.hd_preset_saved = static_cast<uint8_t>(preset);
      break;
    }
  }
  // Read only from a readable file: either flag is false when its key is missing or not true.
  app.hd_while_playing = text.find("\"while_playing\":true") != std::string::npos;
  app.hd_gentle = text.find("\"gentle\":true") != std::string::npos;
}

void measure_hd_set(SetupApp& app) {
  const fs::path folder = hd_folder(app) / "upscaled";
  // The top folder decides between "no set" and a size; below it, what
  // cannot be listed is passed over.
  const auto top = list_folder_entries(folder);
  // A failed listing leaves hd_set_gib as it was.
  if (!top) return;
  uint64_t total = 0;
  add_listed_sizes(*top, total);
  // ldexp(1, -30) is one over 2^30: 3221225472 bytes give 3.0 GiB.
  app.hd_set_gib = static_cast<float>(total) * std::ldexp(1.0f, -30);
}

bool reattach_running_setup(SetupApp& app) {
  const fs::path install_dir = text_path(app.install_dir);
  const std::optional<SetupRunningRecord> record = read_setup_running_record(install_dir);
  if (!record) return false;
  const std::optional<uint64_t> created = process_creation_time(record->pid);
  // A recorded creation time of 0 skips the comparison, so only a live process with that id is
  // required.
  if (!created || (record->creation_time != 0 && record->creation_time != *created)) {
    // Its process has ended, or the id now belongs to another process.
    remove_setup_running_file(install_dir);
    return false;
  }

  app.is_update = record->update;
  app.play_after = record->play_after;
  // Every row goes back to waiting before an update marks its own rows.
  for (StageRow& row : app.stages) row.state = StageState::Waiting;
  if (app.is_update) reset_stages_for_update(app.stages);
  auto [sender, receiver] = make_channel<JobEvent>();
  app.job_events = std::move(receiver);
  app.page = SetupPage::Running;
  app.progress = 0.0f;

  const uint64_t stage = app.is_update ? 1 : 0;
  // Both events are queued before the follower thread starts, so the window shows them before
  // anything the thread sends.
  sender.send(JobEvent::phase(stage));
  sender.send(JobEvent::line(REATTACH_LINE, stage));

  FollowedRun run;
  run.sender = std::move(sender);
  run.run_log_path = text_path(record->run_log_path);
  run.install_dir = install_dir;
  run.repo_dir = find_repo_dir(install_dir, app.repo_url);
  run.stage = stage;
  run.pid = record->pid;
  run.update = record->update;
  start_detached_thread_or_end(
      shared_work([run = std::move(run)]() mutable { follow_running_setup_thread(std::move(run)); }));
  return true;
}

void decide_start(SetupApp& app, bool update, bool start) {
  // In order of precedence: a requested update needs an install, a requested start needs a disc
  // image path, and otherwise an install opens the installed page; with none of these the page is
  // left as it was.
  if (update && is_installed(app)) {
    app.is_update = true;
    reset_stages_for_update(app.stages);
    start_setup_run(app);
  } else if (start && !app.iso_path.empty()) {
    start_setup_run(app);
  } else if (is_installed(app)) {
    app.page = SetupPage::Installed;
    start_update_check(app);
  }
}

Result<bool> run_setup_window(const WindowOptions& options, SetupApp app) {
  // The runner's creation step may be copied; the one state moves into the
  // window when the window is made.
  auto state = std::make_shared<SetupApp>(std::move(app));
  return run_window(options, options.title, [state](CreationContext& context) {
    return create_setup_app(context, std::move(*state));
  });
}
