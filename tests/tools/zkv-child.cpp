// zkv-child: a child program for tests, scripted by its arguments or by a
// script file beside it. Tests run it directly, and copies of it under other
// names (git, winget, powershell, the game) stand in for real programs.
//
// COMMAND MODE
//   zkv-child COMMAND [OPERAND...] COMMAND [OPERAND...] ...
//   The arguments are commands, run from left to right; each command takes
//   the operands listed below. A first argument "--commands" is skipped and
//   forces command mode even when a script file exists (grandchildren are
//   started that way).
//
// SCRIPT MODE
//   When a file named <own name without extension>.zkv-script lies beside the
//   program (for example git.zkv-script beside a copy named git.exe, or beside
//   "git" natively), the commands come from that file and the program's own
//   arguments are only data (for args, args0, args-file and $N).
//   - One command per line; its words are separated by TAB characters, so a
//     text may hold blanks. A CR before the line feed is dropped; empty lines
//     are passed over.
//   - $1, $2, ... anywhere in a word stand for that argument of the program
//     (empty when there are fewer arguments), $0 for the program's own path,
//     and $$ for a single '$'.
//   - A line "when<TAB>W1<TAB>W2..." starts a block that runs only when the
//     program's arguments begin with W1 W2 ... (exact words); "when" alone
//     always matches. The block ends at the next "when" line. Lines before the
//     first "when" always run. Every matching block runs, in file order.
//
// COMMANDS (bytes go out exactly as given: no line-end translation)
//   out TEXT            TEXT and "\n" to standard output
//   err TEXT            TEXT and "\n" to standard error
//   outx TEXT           TEXT with escapes decoded, nothing added, to standard
//   errx TEXT           output / standard error. Escapes: \n \r \t \\ \0 and
//                       \xHH (any byte, so invalid UTF-8 can be written)
//   flood LINES         LINES lines to each of standard output and standard
//                       error, in turns of 64 lines (4096 bytes) per stream, so
//                       a reader that drains only one stream stalls it. Each
//                       line is 64 bytes: "out " or "err ", the line number
//                       (from 0) as 9 digits, a blank, 49 '.' and "\n".
//   args                every argument, each followed by "\n", to standard
//   args0               output; args0 ends each with a NUL byte instead (an
//                       exact form). In command mode they take all remaining
//                       arguments and end the list; in script mode they print
//                       the program's arguments.
//   args-file PATH      appends one line to PATH: the same arguments joined by
//                       TAB characters, then "\n" (command mode: the arguments
//                       after PATH, ending the list)
//   env NAME            "NAME=value\n" when the variable is set, else
//                       "NAME is not set\n", to standard output
//   env-names           the name of every environment variable, each
//                       followed by "\n", in the order of the program's own
//                       environment block, to standard output
//   cwd                 the current folder and "\n" to standard output
//   pid                 "pid N\n" to standard output (N: own process id)
//   pid-file PATH       own process id in decimal, no line end, into PATH
//   write PATH TEXT     creates or replaces PATH holding exactly TEXT
//                       (pid files and write: written whole under another
//                       name, then renamed into place, so that a test that
//                       waits for the file never reads part of it)
//   append PATH TEXT    appends exactly TEXT to PATH (created when missing)
//   mkdir PATH          creates the folder with its missing parents
//   wait-file PATH MS   waits until PATH exists, looking every 10 ms; after MS
//                       milliseconds without it: a message on standard error
//                       and exit code 124
//   sleep MS            waits MS milliseconds
//   exit CODE           ends at once with CODE (0 to 4294967295; outside
//                       Windows the parent sees only its low 8 bits)
//   spawn PIDFILE N ARG1 ... ARGN
//   spawn-away PIDFILE N ARG1 ... ARGN
//                       starts a copy of this program (in command mode) with
//                       the N arguments, standard input on the null device and
//                       standard output and error inherited, and does not wait
//                       for it. spawn keeps it in this program's job (natively:
//                       its process group); spawn-away starts it with
//                       CREATE_BREAKAWAY_FROM_JOB (natively: in a process group
//                       of its own). Its pid in decimal is written to PIDFILE
//                       (no line end); PIDFILE "-" prints "grandchild N\n" on
//                       standard output instead. A failed start: a message on
//                       standard error and exit code 125.
//
// When the commands have run the program exits with 0. An unknown command or
// a missing or bad operand: a message on standard error and exit code 126.
#include <algorithm>
#include <chrono>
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

constexpr int EXIT_WAIT_TIMEOUT = 124;
constexpr int EXIT_SPAWN_FAILED = 125;
constexpr int EXIT_USAGE = 126;

struct Context {
  bool script_mode = false;
  std::vector<std::string> program_args;  // the program's own arguments (script mode)
};

// A command's outcome: none to go on, or the code to stop with.
using Outcome = std::optional<int>;

std::string decode_escapes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        auto hex = [](char h) -> int {
          if (h >= '0' && h <= '9') return h - '0';
          if (h >= 'a' && h <= 'f') return h - 'a' + 10;
          if (h >= 'A' && h <= 'F') return h - 'A' + 10;
          return -1;
        };
        if (i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
          out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      }
      default:
        out.push_back('\\');
        out.push_back(c);
    }
  }
  return out;
}

int usage(const std::string& why) {
  write_standard_error("zkv-child: " + why + "\n");
  return EXIT_USAGE;
}

std::optional<uint64_t> number(const std::string& s, uint64_t max) {
  auto n = parse_u64(s);
  if (!n || *n > max) return std::nullopt;
  return n;
}

bool append_to(const fs::path& p, std::string_view bytes) {
  OsFile f = open_append_shared(p);
  return f.valid() && write_all(f, bytes);
}

void flood(uint64_t lines) {
  auto make = [](const char* tag, uint64_t from, uint64_t to) {
    std::string chunk;
    chunk.reserve((to - from) * 64);
    for (uint64_t i = from; i < to; ++i) {
      std::string num = std::to_string(i);
      if (num.size() < 9) num.insert(0, 9 - num.size(), '0');
      chunk += tag;
      chunk += num;
      chunk += ' ';
      chunk.append(49, '.');
      chunk += '\n';
    }
    return chunk;
  };
  for (uint64_t from = 0; from < lines; from += 64) {
    const uint64_t to = std::min(lines, from + 64);
    write_standard_output(make("out ", from, to));
    write_standard_error(make("err ", from, to));
  }
}

Outcome spawn(const std::vector<std::string>& args, bool away, const std::string& pid_file) {
  const auto self = current_exe_path();
  if (!self) {
    write_standard_error("zkv-child: own path unknown\n");
    return EXIT_SPAWN_FAILED;
  }
  ProcessLaunch launch;
  launch.program = path_text(*self);
  launch.args.push_back("--commands");
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.std_in = {StdKind::Null, nullptr};
  launch.std_out = {StdKind::Inherit, nullptr};
  launch.std_err = {StdKind::Inherit, nullptr};
  launch.flags = away ? PROCESS_BREAKAWAY_FROM_JOB : PROCESS_SHARE_GROUP;
  auto started = start_process(launch);
  if (!started) {
    write_standard_error("zkv-child: the grandchild could not be started: " + started.error + "\n");
    return EXIT_SPAWN_FAILED;
  }
  const std::string pid = std::to_string(started->process.pid());
  if (pid_file == "-") {
    write_standard_output("grandchild " + pid + "\n");
  } else {
    write_file_atomically(text_path(pid_file), pid);
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& words, std::string_view sep, std::string_view end) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += sep;
    out += words[i];
  }
  out += end;
  return out;
}

// Runs the commands in words; the exit code when a command ends the program.
Outcome run(const std::vector<std::string>& words, const Context& ctx) {
  size_t i = 0;
  auto next = [&](std::string& into) {
    if (i >= words.size()) return false;
    into = words[i++];
    return true;
  };
  // Arguments for args, args0 and args-file: the rest of the list in command
  // mode, the program's own arguments in script mode.
  auto data_args = [&]() {
    if (ctx.script_mode) return ctx.program_args;
    std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    i = words.size();
    return rest;
  };
  while (i < words.size()) {
    const std::string cmd = words[i++];
    std::string a, b;
    if (cmd == "out" || cmd == "err" || cmd == "outx" || cmd == "errx") {
      if (!next(a)) return usage(cmd + " needs a text");
      const std::string bytes = cmd.size() == 4 ? decode_escapes(a) : a + "\n";
      if (cmd[0] == 'o') {
        write_standard_output(bytes);
      } else {
        write_standard_error(bytes);
      }
    } else if (cmd == "flood") {
      if (!next(a)) return usage("flood needs a line count");
      auto n = number(a, 100000000);
      if (!n) return usage("bad line count " + a);
      flood(*n);
    } else if (cmd == "args" || cmd == "args0") {
      const auto list = data_args();
      std::string out;
      for (const auto& arg : list) {
        out += arg;
        out.push_back(cmd == "args" ? '\n' : '\0');
      }
      write_standard_output(out);
    } else if (cmd == "args-file") {
      if (!next(a)) return usage("args-file needs a path");
      append_to(text_path(a), joined(data_args(), "\t", "\n"));
    } else if (cmd == "env") {
      if (!next(a)) return usage("env needs a name");
      const auto value = get_env(a);
      write_standard_output(value ? a + "=" + *value + "\n" : a + " is not set\n");
    } else if (cmd == "env-names") {
      write_standard_output(joined(own_environment_names(), "\n", "\n"));
    } else if (cmd == "cwd") {
      std::error_code ec;
      write_standard_output(path_text(fs::current_path(ec)) + "\n");
    } else if (cmd == "pid") {
      write_standard_output("pid " + std::to_string(own_pid()) + "\n");
    } else if (cmd == "pid-file") {
      if (!next(a)) return usage("pid-file needs a path");
      write_file_atomically(text_path(a), std::to_string(own_pid()));
    } else if (cmd == "write" || cmd == "append") {
      if (!next(a) || !next(b)) return usage(cmd + " needs a path and a text");
      if (cmd == "write") {
        write_file_atomically(text_path(a), b);
      } else {
        append_to(text_path(a), b);
      }
    } else if (cmd == "mkdir") {
      if (!next(a)) return usage("mkdir needs a path");
      std::error_code ec;
      fs::create_directories(text_path(a), ec);
    } else if (cmd == "wait-file") {
      if (!next(a) || !next(b)) return usage("wait-file needs a path and milliseconds");
      auto ms = number(b, UINT32_MAX);
      if (!ms) return usage("bad milliseconds " + b);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
      std::error_code ec;
      while (!fs::exists(text_path(a), ec)) {
        if (std::chrono::steady_clock::now() >= until) {
          write_standard_error("zkv-child: " + a + " did not appear\n");
          return EXIT_WAIT_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (cmd == "sleep") {
      if (!next(a)) return usage("sleep needs milliseconds");
      auto ms = number(a, UINT32_MAX);
      if (!ms) return usage("bad milliseconds " + a);
      std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    } else if (cmd == "exit") {
      if (!next(a)) return usage("exit needs a code");
      auto code = number(a, UINT32_MAX);
      if (!code) return usage("bad exit code " + a);
      return static_cast<int>(static_cast<uint32_t>(*code));
    } else if (cmd == "spawn" || cmd == "spawn-away") {
      if (!next(a) || !next(b)) return usage(cmd + " needs a pid file and a count");
      auto n = number(b, words.size());
      if (!n || i + *n > words.size()) return usage(cmd + ": too few arguments for the grandchild");
      std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(i),
                                    words.begin() + static_cast<std::ptrdiff_t>(i + *n));
      i += *n;
      if (auto stop = spawn(args, cmd == "spawn-away", a)) return stop;
    } else {
      return usage("unknown command " + cmd);
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_tabs(std::string_view line) {
  std::vector<std::string> words;
  for (auto w : split_on(line, '\t')) words.emplace_back(w);
  return words;
}

// Puts the program's arguments in place of $0, $1, ... and '$' for $$.
std::string substitute(const std::string& word, const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '$' || i + 1 >= word.size()) {
      out.push_back(word[i]);
      continue;
    }
    if (word[i + 1] == '$') {
      out.push_back('$');
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < word.size() && word[end] >= '0' && word[end] <= '9') ++end;
    if (end == i + 1) {
      out.push_back('$');
      continue;
    }
    const auto n = parse_u64(std::string_view(word).substr(i + 1, end - i - 1));
    if (n && *n == 0) {
      const auto self = current_exe_path();
      if (self) out += path_text(*self);
    } else if (n && *n <= args.size()) {
      out += args[*n - 1];
    }
    i = end - 1;
  }
  return out;
}

int run_script(const std::string& script, const std::vector<std::string>& args) {
  Context ctx{true, args};
  bool in_block = true;
  for (auto line : split_on(script, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> words = split_tabs(line);
    if (words[0] == "when") {
      in_block = words.size() - 1 <= args.size();
      for (size_t k = 1; in_block && k < words.size(); ++k) in_block = words[k] == args[k - 1];
      continue;
    }
    if (!in_block) continue;
    for (auto& w : words) w = substitute(w, args);
    if (auto stop = run(words, ctx)) return *stop;
  }
  return 0;
}

}  // namespace

int zkv_main(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--commands") {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    return run(rest, Context{}).value_or(0);
  }
  if (const auto self = current_exe_path()) {
    const fs::path script_path = self->parent_path() / (self->stem().native() + text_path(".zkv-script").native());
    if (auto script = read_file_bytes(script_path)) return run_script(*script, args);
  }
  return run(args, Context{}).value_or(0);
}
