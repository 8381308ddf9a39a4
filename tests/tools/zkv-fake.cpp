// zkv-fake: a scriptable stand-in for the programs that the setup starts
// (PowerShell, winget, git under Wine, the built game). Tests copy it under
// the name they need (powershell.exe, winget.exe, git.exe,
// ZendrovarRecomp.exe, ...); it records how it was started and then follows
// a small script.
//
// The record. When ZKV_FAKE_LOG names a file, every start appends one record
// to it, in one write (parsed by tests/support/fake_log.h):
//
//   begin=
//   exe=<own file name without extension, as started>
//   arg=<argument>                one line per argument, in order
//   cwd=<working folder>
//   env.<NAME>=<value>            for each watched variable that is set
//   unset=<NAME>                  for each watched variable that is not set
//   end=
//
// Values are escaped so that each stays on its line: '%' is written "%25",
// a line feed "%0A" and a carriage return "%0D". Watched variables:
// ZKV_PLACE ZKV_TARGET ZKV_DIR ZKV_ICON PSModulePath ZK_STEP_LOG
// VEVORUZOVARUVU ZKV_UPDATE_NO_PAUSE ZK_UPDATE_CHECK GIT_CONFIG_COUNT
// GIT_CONFIG_KEY_0 GIT_CONFIG_VALUE_0 GIT_CONFIG_KEY_1 GIT_CONFIG_VALUE_1
// GIT_TERMINAL_PROMPT GCM_INTERACTIVE GIT_INDEX_FILE PATH.
//
// The script. When the arguments hold "-File" (any case) followed by a path,
// that file is the script (a missing file: an error on stderr and exit 1,
// as PowerShell does). Otherwise the file named by ZKV_FAKE_SCRIPT_<STEM>,
// STEM being the own file name without extension in upper case (for example
// ZKV_FAKE_SCRIPT_WINGET, ZKV_FAKE_SCRIPT_POWERSHELL, ZKV_FAKE_SCRIPT_GIT,
// ZKV_FAKE_SCRIPT_ZENDROVARRECOMP). Otherwise there is no script: exit 0.
//
// Directives, one per line; blank lines and lines starting with "#" are
// skipped, a carriage return at a line's end is dropped. A <path> is one
// word, or a text in double quotes when it holds blanks; a relative path is
// taken from the working folder. <text> is the rest of the line as written.
//
//   print <text>           <text> and "\n" on standard output (the bytes as
//                          they are, no CR added, nothing buffered)
//   eprint <text>          the same on standard error
//   printraw <text>        <text> on standard output, no line end
//   sleep <ms>             pause
//   write <path> <text>    the file holds exactly <text> (folders are made);
//                          written whole under another name, then renamed
//                          into place, so a reader never sees part of it
//   append <path> <text>   <text> and "\n" added at the file's end
//   touch <path>           an empty file when nothing is there (folders made)
//   copy-self <path>       a copy of this executable (folders made), renamed
//                          into place once whole
//   write-setup-json       .setup.json in the working folder holding
//                          {"SetUpAt": "<commit>"} and "\n", the commit from
//                          .git/HEAD there (a detached id, or the branch's
//                          file under .git, or its line in packed-refs);
//                          no commit: exit 1
//   exit-once <path> <code>  when nothing is at <path>: create it there and
//                          exit with <code>; else go on
//   spawn <path>           start this executable again, not waiting for it,
//                          with ZKV_FAKE_SCRIPT_<STEM> set to <path> (made
//                          absolute), standard handles on the null device,
//                          no creation flags (it stays in this one's job)
//   wait-file <path> <ms>  wait until something is at <path>, at most <ms>;
//                          on time-out a note on standard error, then go on
//   exit <code>            exit at once with <code>, a decimal unsigned
//                          32-bit number (only its low 8 bits reach a parent
//                          outside Windows)
//
// After the last directive it exits with 0. An unknown directive or a
// malformed argument is reported on standard error and ends it with 2.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "main.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/tool_platform.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

const char* const WATCHED[] = {
    "ZKV_PLACE",          "ZKV_TARGET",       "ZKV_DIR",          "ZKV_ICON",           "PSModulePath",
    "ZK_STEP_LOG",        "VEVORUZOVARUVU",   "ZKV_UPDATE_NO_PAUSE", "ZK_UPDATE_CHECK", "GIT_CONFIG_COUNT",
    "GIT_CONFIG_KEY_0",   "GIT_CONFIG_VALUE_0", "GIT_CONFIG_KEY_1", "GIT_CONFIG_VALUE_1", "GIT_TERMINAL_PROMPT",
    "GCM_INTERACTIVE",    "GIT_INDEX_FILE",   "PATH",
};

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string own_stem() {
  auto exe = current_exe_path();
  if (!exe) return "zkv-fake";
  return path_text(exe->stem());
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string current_folder_text() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : path_text(cwd);
}

void append_record(const std::string& stem, const std::vector<std::string>& args) {
  const auto log = get_env("ZKV_FAKE_LOG");
  if (!log || log->empty()) return;
  std::string rec = "begin=\n";
  rec += "exe=" + escape(stem) + "\n";
  for (const auto& a : args) rec += "arg=" + escape(a) + "\n";
  rec += "cwd=" + escape(current_folder_text()) + "\n";
  for (const char* name : WATCHED) {
    if (auto v = get_env(name)) {
      rec += std::string("env.") + name + "=" + escape(*v) + "\n";
    } else {
      rec += std::string("unset=") + name + "\n";
    }
  }
  rec += "end=\n";
  OsFile f = open_append_shared(text_path(*log));
  if (f.valid()) write_all(f, rec);
}

[[noreturn]] void exit_with(uint32_t code) {
  // The bit pattern reaches ExitProcess unchanged on Windows.
  std::exit(static_cast<int>(code));
}

[[noreturn]] void fail(const std::string& what, int code) {
  write_standard_error("zkv-fake: " + what + "\n");
  exit_with(static_cast<uint32_t>(code));
}

// Takes one path word (or a double-quoted text) off the front of rest.
std::optional<std::string> take_path(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::string word;
  if (rest.front() == '"') {
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    word = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  } else {
    const size_t sp = rest.find(' ');
    word = std::string(rest.substr(0, sp));
    rest.remove_prefix(sp == std::string_view::npos ? rest.size() : sp);
  }
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return word;
}

std::optional<uint32_t> take_number(std::string_view& rest) {
  auto word = take_path(rest);
  if (!word || word->empty()) return std::nullopt;
  for (char c : *word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto n = parse_u64(*word);
  if (!n || *n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

void make_parent(const fs::path& p) {
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
}

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string trim_ascii(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The commit that the working folder's repository has checked out.
std::optional<std::string> head_commit() {
  fs::path git_dir = ".git";
  std::error_code ec;
  if (fs::is_regular_file(git_dir, ec)) {
    auto text = read_file_bytes(git_dir);
    if (!text) return std::nullopt;
    const std::string t = trim_ascii(*text);
    if (t.rfind("gitdir:", 0) != 0) return std::nullopt;
    git_dir = text_path(trim_ascii(t.substr(7)));
  }
  auto head = read_file_bytes(git_dir / "HEAD");
  if (!head) return std::nullopt;
  const std::string h = trim_ascii(*head);
  if (h.rfind("ref:", 0) != 0) return h.empty() ? std::nullopt : std::optional<std::string>(h);
  const std::string ref = trim_ascii(h.substr(4));
  if (auto direct = read_file_bytes(git_dir / text_path(ref))) {
    const std::string c = trim_ascii(*direct);
    if (!c.empty()) return c;
  }
  if (auto packed = read_file_bytes(git_dir / "packed-refs")) {
    for (auto line : split_on(*packed, '\n')) {
      std::string l = trim_ascii(std::string(line));
      if (l.empty() || l[0] == '#' || l[0] == '^') continue;
      const size_t sp = l.find(' ');
      if (sp == std::string::npos) continue;
      if (l.substr(sp + 1) == ref) return l.substr(0, sp);
    }
  }
  return std::nullopt;
}

void spawn_self(const std::string& stem, const std::string& script) {
  auto exe = current_exe_path();
  if (!exe) fail("spawn: own path unknown", 2);
  std::error_code ec;
  fs::path abs = fs::absolute(text_path(script), ec);
  if (ec) abs = text_path(script);
  ProcessLaunch launch;
  launch.program = path_text(*exe);
  launch.env.push_back({"ZKV_FAKE_SCRIPT_" + upper(stem), path_text(abs)});
  launch.std_in = {StdKind::Null, nullptr};
  launch.std_out = {StdKind::Null, nullptr};
  launch.std_err = {StdKind::Null, nullptr};
  // Outside Windows the process group stands in for the job: stay in it.
  launch.flags = PROCESS_SHARE_GROUP;
  auto started = start_process(launch);
  if (!started) fail("spawn failed: " + started.error, 2);
}

void run_directive(const std::string& stem, std::string_view line) {
  const size_t sp = line.find(' ');
  const std::string_view name = line.substr(0, sp);
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  const std::string bad = "bad directive: " + std::string(line);

  if (name == "print") {
    write_standard_output(std::string(rest) + "\n");
  } else if (name == "printraw") {
    write_standard_output(rest);
  } else if (name == "eprint") {
    write_standard_error(std::string(rest) + "\n");
  } else if (name == "sleep") {
    auto ms = take_number(rest);
    if (!ms) fail(bad, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
  } else if (name == "write" || name == "append") {
    auto p = take_path(rest);
    if (!p) fail(bad, 2);
    const fs::path path = text_path(*p);
    make_parent(path);
    if (name == "write") {
      if (!write_file_atomically(path, rest)) fail("cannot write " + *p, 2);
    } else {
      OsFile f = open_append_shared(path);
      if (!f.valid() || !write_all(f, std::string(rest) + "\n")) fail("cannot append to " + *p, 2);
    }
  } else if (name == "touch") {
    auto p = take_path(rest);
    if (!p) fail(bad, 2);
    const fs::path path = text_path(*p);
    make_parent(path);
    if (!exists_any(path)) {
      OsFile f = open_append_shared(path);
      if (!f.valid()) fail("cannot touch " + *p, 2);
    }
  } else if (name == "copy-self") {
    auto p = take_path(rest);
    auto exe = current_exe_path();
    if (!p || !exe) fail(bad, 2);
    const fs::path path = text_path(*p);
    make_parent(path);
    // Copied under another name first: a test that waits for the copy
    // never starts it half-written.
    fs::path part = path;
    part += ".part-" + std::to_string(own_pid());
    std::error_code ec;
    fs::copy_file(*exe, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, path, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(part, ignored);
      fail("cannot copy to " + *p + ": " + ec.message(), 2);
    }
  } else if (name == "write-setup-json") {
    auto commit = head_commit();
    if (!commit) fail("write-setup-json: no commit checked out in " + current_folder_text(), 1);
    if (!write_file_atomically(".setup.json", "{\"SetUpAt\": \"" + *commit + "\"}\n")) fail("cannot write .setup.json", 2);
  } else if (name == "exit-once") {
    auto p = take_path(rest);
    auto code = take_number(rest);
    if (!p || !code) fail(bad, 2);
    const fs::path path = text_path(*p);
    if (!exists_any(path)) {
      make_parent(path);
      OsFile f = open_append_shared(path);
      exit_with(*code);
    }
  } else if (name == "spawn") {
    auto p = take_path(rest);
    if (!p) fail(bad, 2);
    spawn_self(stem, *p);
  } else if (name == "wait-file") {
    auto p = take_path(rest);
    auto ms = take_number(rest);
    if (!p || !ms) fail(bad, 2);
    const fs::path path = text_path(*p);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
    while (!exists_any(path)) {
      if (std::chrono::steady_clock::now() >= until) {
        write_standard_error("zkv-fake: timed out waiting for " + *p + "\n");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else if (name == "exit") {
    auto code = take_number(rest);
    if (!code) fail(bad, 2);
    exit_with(*code);
  } else {
    fail("unknown directive: " + std::string(line), 2);
  }
}

struct Script {
  fs::path path;
  bool from_file_argument = false;
};

// The script file named by the arguments or the environment; none when
// there is none.
std::optional<Script> find_script(const std::string& stem, const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (equals_ascii_nocase(args[i], "-File")) return Script{text_path(args[i + 1]), true};
  }
  if (auto env = get_env("ZKV_FAKE_SCRIPT_" + upper(stem)); env && !env->empty()) return Script{text_path(*env), false};
  return std::nullopt;
}

}  // namespace

// The tools' shared entry hands over the arguments as UTF-8.
int zkv_main(const std::vector<std::string>& args) {
  const std::string stem = own_stem();
  append_record(stem, args);

  const auto script = find_script(stem, args);
  if (!script) return 0;
  const auto text = read_file_bytes(script->path);
  if (!text) {
    const std::string shown = path_text(script->path);
    if (script->from_file_argument) {
      write_standard_error("The argument '" + shown +
                           "' to the -File parameter does not exist. Provide the path to an existing '.ps1' file "
                           "as an argument to the -File parameter.\n");
    } else {
      write_standard_error("zkv-fake: the script " + shown + " cannot be read\n");
    }
    return 1;
  }
  for (auto raw : split_on(*text, '\n')) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    line.remove_prefix(i);
    if (line.empty() || line.front() == '#') continue;
    run_directive(stem, line);
  }
  return 0;
}

