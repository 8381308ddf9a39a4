/*
 * Reads the words after the program into one CommandLine in stages. Whole-list searches set the
 * launcher and offscreen flags, and a first pass takes the first --repo value and --mods. A second
 * pass then walks the options in order, and each value option consumes the word after it, so that
 * word is never read as an option.
 */
#include "command_line.h"

#include "platform/text.h"

namespace {

void first_pass(CommandLine& cl, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--repo") {
      if (i + 1 < args.size()) cl.repo_url = args[i + 1];
      break;
    }
  }
  for (const std::string& arg : args) {
    if (arg == "--mods") cl.mods = true;
  }
}

void second_pass(CommandLine& cl, const std::vector<std::string>& args) {
  size_t i = 0;
  // The value of the option at i, consumed; none when it is the last word.
  auto value = [&]() -> std::optional<std::string> {
    // Advancing i here makes the loop's ++i step past the value. With the words --iso --play, the
    // text --play becomes iso_path and play stays false.
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first pass has already read the --repo value, but it is still consumed here so that a
    // value such as --start is not taken as an option.
    if (arg == "--repo") {
      (void)value();
    } else if (arg == "--iso") {
      cl.iso_path = value().value_or("");
    } else if (arg == "--prototype") {
      cl.prototype_path = value().value_or("");
    } else if (arg == "--folder") {
      cl.install_dir = value().value_or("");
    } else if (arg == "--out") {
      cl.out_path = value();
    } else if (arg == "--shot") {
      cl.shot_path = value();
    } else if (arg == "--wait-pid") {
      const auto v = value();
      cl.wait_pid = v ? parse_wait_pid(*v) : 0;
    } else if (arg == "--no-hd") {
      cl.no_hd = true;
    } else if (arg == "--play") {
      cl.play = true;
    } else if (arg == "--start") {
      cl.start = true;
    } else if (arg == "--update") {
      cl.update = true;
    } else if (arg == "--check") {
      cl.check = true;
    }
    // --mods and --offscreen were found by their searches; anything else is
    // not an option of this program and is passed over.
  }
}

}  // namespace

uint32_t parse_wait_pid(std::string_view text) {
  const auto v = parse_u64(text);
  // Out-of-range values give 0 instead of wrapping; 4294967297 would cast to 1 but returns 0 here.
  if (!v || *v > UINT32_MAX) return 0;
  return static_cast<uint32_t>(*v);
}

CommandLine parse_command_line(std::string_view program_path, const std::vector<std::string>& args) {
  CommandLine cl;
  for (const std::string& arg : args) {
    if (arg == "--launch" || arg == "--prepare") cl.launcher = true;
  }
  // The program path is compared too, so a command line whose first word is --offscreen sets the
  // flag.
  cl.offscreen = program_path == "--offscreen";
  for (const std::string& arg : args) {
    if (arg == "--offscreen") cl.offscreen = true;
  }
  first_pass(cl, args);
  second_pass(cl, args);
  return cl;
}
