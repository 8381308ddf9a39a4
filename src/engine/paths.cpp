/*
 * Works out where each part of an install lies, using the install folder and the repository URL,
 * and keeps the small records that an install leaves behind. find_repo_dir picks the repository
 * folder. find_port_dir and game_exe_path build on that folder. The run log and step log paths
 * depend on read_install_layout, which reads layout.json and counts only layout 2 as TopLevel. The
 * shown file-system calls use error codes or discard results, so a failure gives a fallback path
 * or default instead of stopping the caller.
 */
#include "engine/paths.h"

#include <cstdint>
#include <string_view>
#include <system_error>

#include "engine/job.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

constexpr const char* SOURCE_FOLDER = "source";
constexpr const char* PORT_FOLDER = "port";
constexpr const char* LOGS_FOLDER = "logs";
constexpr const char* LAYOUT_FILE = "layout.json";
constexpr const char* LAYOUT_KEY = "\"layout\"";
constexpr const char* SETUP_RUNNING_FILE = "setup-running.txt";
constexpr const char* SETUP_UNFINISHED_FILE = ".setup_unfinished";
constexpr const char* APP_DATA_FOLDER = "ZendrovarKelvastSetup";
constexpr const char* INSTALL_FOLDER_FILE = "install_folder.txt";

bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The layout number after the key: Unicode white space, then ASCII digits
// that fit into 32 bits. Anything else (a quote, a sign, an overflow) is no
// number at all.
std::optional<uint32_t> layout_number(std::string_view text) {
  // Only the first occurrence of the quoted key in the whole text is used, wherever it stands.
  const size_t key = text.find(LAYOUT_KEY);
  if (key == std::string_view::npos) return std::nullopt;
  const size_t colon = text.find(':', key + std::string_view(LAYOUT_KEY).size());
  if (colon == std::string_view::npos) return std::nullopt;
  size_t i = colon + 1;
  // next_code_point moves next past one code point, and i takes that position only when the code
  // point was white space. For example, in "\"layout\":  2}" both blanks are skipped and i stops
  // on the 2.
  while (i < text.size()) {
    size_t next = i;
    if (!is_unicode_space(next_code_point(text, next))) break;
    i = next;
  }
  const size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const auto value = parse_u64(text.substr(digits_start, i - digits_start));
  // A value such as 4294967296 parses as 64 bits but exceeds UINT32_MAX, so it counts as no
  // number.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace

std::string repo_folder_name(const std::string& repo_url) {
  std::string_view url = repo_url;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // Splitting also on ':' lets "host:zendrovar.git" give "zendrovar.git" when the URL has no slash
  // after the colon.
  const size_t sep = url.find_last_of("/\\:");
  std::string_view name = sep == std::string_view::npos ? url : url.substr(sep + 1);
  constexpr std::string_view GIT_SUFFIX = ".git";
  if (name.size() >= GIT_SUFFIX.size() && name.substr(name.size() - GIT_SUFFIX.size()) == GIT_SUFFIX) {
    name.remove_suffix(GIT_SUFFIX.size());
  }
  // An empty URL, a URL of only slashes, or a last part of just ".git" all fall back to the
  // default folder name.
  if (name.empty()) return DEFAULT_REPO_FOLDER_NAME;
  return std::string(name);
}

fs::path find_repo_dir(const fs::path& install_dir, const std::string& repo_url) {
  const fs::path source = install_dir / SOURCE_FOLDER;
  // An existing source/.git wins whatever the URL says, so a renamed repository URL keeps finding
  // the same checkout.
  if (exists_quietly(source / ".git")) return source;
  return install_dir / text_path(repo_folder_name(repo_url));
}

fs::path find_port_dir(const fs::path& repo_dir) {
  const fs::path port = repo_dir / PORT_FOLDER;
  // Repositories without a port folder hold the port at their top, so the repository folder itself
  // is used.
  return is_folder(port) ? port : repo_dir;
}

fs::path game_exe_path(const fs::path& repo_dir) {
  return find_port_dir(repo_dir) / "out" / "build" / "zendrovar" / "RelWithDebInfo" / "ZendrovarRecomp.exe";
}

fs::path resolve_run_log_path(const SetupJob& job) {
  const char* name = job.update ? "update-setup.log" : "setup.log";
  const fs::path logs = job.install_dir / LOGS_FOLDER;
  // The logs folder is used only when the layout says TopLevel and the folder already exists;
  // otherwise the log sits in the install folder.
  if (read_install_layout(job.install_dir) == InstallLayout::TopLevel && is_folder(logs)) return logs / name;
  return job.install_dir / name;
}

fs::path resolve_step_log_path(const SetupJob& job) {
  fs::path path = resolve_run_log_path(job);
  // The step log always lies in the same folder as the run log, under its own name.
  path.replace_filename(job.update ? "update_steps.log" : "setup_steps.log");
  return path;
}

InstallLayout read_install_layout(const fs::path& folder) {
  const auto bytes = read_file_bytes(folder / LAYOUT_FILE);
  // A missing or unreadable layout.json means the Classic layout.
  if (!bytes) return InstallLayout::Classic;
  // Repair only to test: text that changes under repair was not UTF-8.
  if (lossy_utf8(*bytes) != *bytes) return InstallLayout::Classic;
  const auto number = layout_number(*bytes);
  // Only exactly 2 gives TopLevel; 1, 3 or no number all give Classic.
  return number && *number == 2 ? InstallLayout::TopLevel : InstallLayout::Classic;
}

std::optional<fs::path> install_folder_file() {
  const auto local = get_env("LOCALAPPDATA");
  // Without LOCALAPPDATA there is no record file, so remembering the folder does nothing and
  // callers must handle none.
  if (!local) return std::nullopt;
  return text_path(*local) / APP_DATA_FOLDER / INSTALL_FOLDER_FILE;
}

void remember_install_folder(const fs::path& install_dir) {
  const auto file = install_folder_file();
  if (!file) return;
  std::error_code ec;
  // A failure to make the folder is ignored, and the write's result is discarded too.
  fs::create_directories(file->parent_path(), ec);
  (void)write_file_bytes(*file, path_text(install_dir));
}

fs::path setup_copy_path(const fs::path& install_dir) {
  return install_dir / (std::string("zkv-setup") + exe_suffix());
}

void install_setup_copy(const fs::path& install_dir) {
  const auto self = current_exe_path();
  if (!self) return;
  const fs::path target = setup_copy_path(install_dir);
  std::error_code self_ec;
  std::error_code target_ec;
  // When the target does not exist yet, its canonical form fails with an error code, so the check
  // below is skipped and the copy goes ahead.
  const fs::path self_canon = fs::canonical(*self, self_ec);
  const fs::path target_canon = fs::canonical(target, target_ec);
  // Copying a file onto itself would at best fail and at worst empty it.
  if (!self_ec && !target_ec && self_canon == target_canon) return;
  std::error_code ec;
  fs::copy_file(*self, target, fs::copy_options::overwrite_existing, ec);
}

fs::path setup_running_path(const fs::path& folder) { return folder / SETUP_RUNNING_FILE; }

void remove_setup_running_file(const fs::path& folder) {
  std::error_code ec;
  fs::remove(setup_running_path(folder), ec);
}

fs::path setup_unfinished_path(const fs::path& install_dir) { return install_dir / SETUP_UNFINISHED_FILE; }

void create_setup_unfinished(const fs::path& install_dir) {
  (void)write_file_bytes(setup_unfinished_path(install_dir), "");
}

void remove_setup_unfinished(const fs::path& install_dir) {
  std::error_code ec;
  fs::remove(setup_unfinished_path(install_dir), ec);
}
