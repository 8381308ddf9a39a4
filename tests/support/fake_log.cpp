/*
 * Parses the log that zkv-fake appends into FakeRun records. Each line is key=value. A "begin"
 * line opens a record, exe, arg, cwd, unset and env.* lines fill it, and "end" stores it. Lines
 * outside a record, and a record with no end, are dropped. Values pass through unescape, which
 * restores %25, %0A and %0D to the bytes a line cannot hold directly.
 */
#include "support/fake_log.h"

#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace {

// Only these three codes are decoded; any other %, or a % with fewer than two characters after it,
// stays literal. For example, "a%0Ab%41" gives "a", a newline, then "b%41".
std::string unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string code = s.substr(i + 1, 2);
      if (code == "25") {
        out.push_back('%');
      } else if (code == "0A") {
        out.push_back('\n');
      } else if (code == "0D") {
        out.push_back('\r');
      } else {
        out.push_back('%');
        continue;
      }
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> FakeRun::var(const std::string& name) const {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

bool FakeRun::unset(const std::string& name) const {
  auto it = env.find(name);
  return it != env.end() && !it->second.has_value();
}

std::vector<FakeRun> read_fake_log(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  std::vector<FakeRun> runs;
  std::optional<FakeRun> cur;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A trailing line without its newline is not read; it is picked up by a later call once
    // complete.
    if (nl == std::string::npos) break;  // a record still being written
    const std::string line = text.substr(start, nl - start);
    start = nl + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = unescape(line.substr(eq + 1));
    if (key == "begin") {
      cur = FakeRun{};
    } else if (!cur) {
      continue;
    } else if (key == "end") {
      runs.push_back(std::move(*cur));
      cur.reset();
    } else if (key == "exe") {
      cur->exe = value;
    } else if (key == "arg") {
      cur->args.push_back(value);
    } else if (key == "cwd") {
      cur->cwd = value;
    } else if (key == "unset") {
      // "unset=NAME" records the variable as absent and "env.NAME=value" records its value; a
      // later line for the same name overwrites an earlier one.
      cur->env[value] = std::nullopt;
    } else if (key.rfind("env.", 0) == 0) {
      cur->env[key.substr(4)] = value;
    }
  }
  return runs;
}

std::vector<FakeRun> fake_runs_of(const std::vector<FakeRun>& runs, const std::string& exe) {
  std::vector<FakeRun> out;
  for (const auto& r : runs) {
    if (equals_ascii_nocase(r.exe, exe)) out.push_back(r);
  }
  return out;
}
