// The program's command line read into one record, before anything acts on
// it: which run mode it asks for and what each window option sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
  // Some argument is exactly --launch or --prepare: the headless launcher
  // gets the whole argument list and nothing else is read.
  bool launcher = false;
  // --offscreen anywhere, the program path included.
  bool offscreen = false;

  // The first pass: the value after the first --repo (none when that --repo
  // is the last argument), and --mods anywhere, even as another option's
  // value.
  std::optional<std::string> repo_url{};
  bool mods = false;

  // The second pass, option by option; the last occurrence wins. Each
  // optional is set when its option appeared at all; a value option that is
  // the last argument sets its "missing" value (empty text, or none).
  std::optional<std::string> iso_path{};
  std::optional<std::string> prototype_path{};
  std::optional<std::string> install_dir{};
  std::optional<std::string> out_path{};   // none: standard output
  std::optional<std::string> shot_path{};  // none: no screenshot
  uint32_t wait_pid = 0;
  bool no_hd = false;
  bool play = false;
  bool start = false;
  bool update = false;
  bool check = false;
};

// program_path: the command line's first word (the program as it was
// started); args: the words after it.
CommandLine parse_command_line(std::string_view program_path, const std::vector<std::string>& args);

// A process id given on the command line: an optional "+", then ASCII
// digits only, at most 4294967295; anything else is 0.
uint32_t parse_wait_pid(std::string_view text);
