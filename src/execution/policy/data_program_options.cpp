#include "execution/policy/data_program_options.h"

#include <array>
#include <optional>

#include "execution/policy_refusals.h"
#include "platform/regular_file.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

using StartedPrograms = std::vector<StartedProgram>;

std::vector<std::string> arguments_after(const std::vector<std::string>& args, std::size_t index) {
  return {args.begin() + static_cast<std::ptrdiff_t>(std::min(index + 1, args.size())), args.end()};
}

// The values of a long option of getopt_long, written out or shortened to any
// prefix ("--compress=gzip", "--filter 'gzip > $FILE'").
std::vector<std::string> getopt_long_values(const std::vector<std::string>& args, std::string_view name) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--") || arg.size() == 2) continue;
    const std::string_view written = arg.substr(2, arg.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                           : arg.find('=') - 2);
    if (!name.starts_with(written)) continue;
    if (const std::size_t equals = arg.find('='); equals != std::string_view::npos) {
      values.emplace_back(arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      values.push_back(args[++i]);
    }
  }
  return values;
}

// gcc's -wrapper "program,arg,arg": the program each of its programs starts under.
StartedProgram compiler_wrapper_program(std::string_view value) {
  std::vector<std::string> words;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    words.emplace_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return StartedProgram{words.front(), std::vector<std::string>(words.begin() + 1, words.end())};
}

// The arguments of a response file as gcc (libiberty's buildargv) and clang read
// them: white space between arguments, single and double quotes, a backslash taking
// the next character as it is.
std::vector<std::string> response_file_words(std::string_view text) {
  std::vector<std::string> args;
  std::optional<std::string> current;
  bool single = false;
  bool dbl = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (c == '\\' && i + 1 < text.size()) {
      current = current.value_or("") + text[++i];
    } else if (single) {
      if (c == '\'') single = false; else *current += c;
    } else if (dbl) {
      if (c == '"') dbl = false; else *current += c;
    } else if (blank) {
      if (current) args.push_back(std::move(*current));
      current.reset();
    } else if (c == '\'' || c == '"') {
      (c == '\'' ? single : dbl) = true;
      if (!current) current.emplace();
    } else {
      current = current.value_or("") + c;
    }
  }
  if (current) args.push_back(std::move(*current));
  return args;
}

bool is_response_file_argument(std::string_view arg) { return arg.size() > 1 && arg.front() == '@'; }

// The compiler run again with each response file's arguments in its place.
Result<StartedPrograms> compiler_with_response_files(const std::vector<std::string>& args, std::string_view program,
                                              const fs::path& cwd) {
  std::vector<std::string> expanded;
  bool any = false;
  for (const std::string& arg : args) {
    if (!is_response_file_argument(arg)) {
      expanded.push_back(arg);
      continue;
    }
    any = true;
    const fs::path file(arg.substr(1));
    Result<RegularFile> opened = open_regular_file(file.is_absolute() || cwd.empty() ? file : cwd / file, LinkPolicy::follow);
    if (!opened || cwd.empty()) return fail(forbidden_flag_error(arg));
    Result<std::string> text = opened->read_at_most(kMostResponseFileBytes + 1);
    if (!text || text->size() > kMostResponseFileBytes) return fail(forbidden_flag_error(arg));
    for (std::string& word : response_file_words(*text)) expanded.push_back(std::move(word));
  }
  if (!any) return StartedPrograms{};
  return StartedPrograms{StartedProgram{std::string(program), std::move(expanded)}};
}

Result<StartedPrograms> compiler_starts(const std::vector<std::string>& args, std::string_view program, const fs::path& cwd) {
  StartedPrograms programs = TRY(compiler_with_response_files(args, program, cwd));
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-wrapper" && i + 1 < args.size() && !args[i + 1].empty()) programs.push_back(compiler_wrapper_program(args[i + 1]));
    // clang's linker, named by its path.
    for (std::string_view option : {"--ld-path=", "-fuse-ld="})
      if (arg.starts_with(option) && arg.find('/') != std::string_view::npos)
        programs.push_back(StartedProgram{std::string(arg.substr(option.size())), {}});
  }
  return programs;
}

// cmake -E's documented commands that start no program.
constexpr auto kCmakePlainCommands = std::to_array<std::string_view>({
    "capabilities", "cat", "compare_files", "copy", "copy_directory", "copy_if_different", "echo", "echo_append",
    "environment", "make_directory", "md5sum", "sha1sum", "sha224sum", "sha256sum", "sha384sum", "sha512sum",
    "remove", "remove_directory", "rename", "rm", "sleep", "tar", "touch", "touch_nocreate", "create_symlink",
    "create_hardlink", "true", "false"});

// cmake -E env [--unset=NAME]... [NAME=VALUE]... [--] command [args]
Result<StartedPrograms> cmake_env_command(const std::vector<std::string>& args) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with("--unset=")) continue;
    if (arg == "--") return i + 1 < args.size() ? StartedPrograms{StartedProgram{args[i + 1], arguments_after(args, i + 1)}} : StartedPrograms{};
    if (arg.starts_with('-')) return fail(forbidden_flag_error(arg));
    if (arg.find('=') != std::string::npos) continue;
    return StartedPrograms{StartedProgram{arg, arguments_after(args, i)}};
  }
  return StartedPrograms{};
}

Result<StartedPrograms> cmake_starts(const std::vector<std::string>& args) {
  if (args.size() < 3 || args[0] != "-E") return StartedPrograms{};
  if (args[1] == "env") return cmake_env_command(args);
  if (args[1] == "time") return StartedPrograms{StartedProgram{args[2], arguments_after(args, 2)}};
  if (args[1] == "chdir" && args.size() > 3) {
    // The command runs in the folder: a relative path names a file there.
    std::string command = args[3];
    if (command.find('/') != std::string::npos && !command.starts_with('/')) command = args[2] + "/" + command;
    return StartedPrograms{StartedProgram{command, arguments_after(args, 3)}};
  }
  return StartedPrograms{};
}

// A linker option that loads a plugin into the linker: "-plugin <file>" and its forms.
bool is_linker_plugin_option(std::string_view word) {
  for (std::string_view name : {"-plugin", "--plugin"})
    if (word == name || (word.starts_with(name) && word[name.size()] == '=')) return true;
  return false;
}

// What the compiler hands on to the linker after "-Wl," (comma-separated words).
bool hands_the_linker_a_plugin(std::string_view words) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = words.find(',', start);
    if (is_linker_plugin_option(words.substr(start, comma - start))) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// The compilers' options that load code into them or their linker, or take their
// programs from a place of the run's choosing; the argument at `i`, or it with the
// one before it ("-Xclang -load"), as the refusal names it.
std::optional<std::string> loads_code_or_programs(const std::vector<std::string>& args, std::size_t i) {
  const std::string_view arg = args[i];
  for (std::string_view prefix : {"-fplugin=", "-fpass-plugin=", "-B", "--prefix", "-specs", "--specs", "--config",
                                  "--gcc-toolchain", "--ld-path"})
    if (arg.starts_with(prefix)) return std::string(arg);
  // A linker named by its path, not by one of the known names.
  if (arg.starts_with("-fuse-ld=") && arg.find('/') != std::string_view::npos) return std::string(arg);
  if (arg.starts_with("-Wl,") && hands_the_linker_a_plugin(arg.substr(4))) return std::string(arg);
  if (arg.starts_with("-Xclang=") && arg.substr(8).starts_with("-load")) return std::string(arg);
  if (i == 0) return std::nullopt;
  const std::string_view before = args[i - 1];
  if ((before == "-Xlinker" && is_linker_plugin_option(arg)) || (before == "-Xclang" && arg.starts_with("-load")))
    return std::string(before) + " " + std::string(arg);
  return std::nullopt;
}

}  // namespace

Result<std::vector<StartedProgram>> data_program_starts(std::string_view rules, const std::vector<std::string>& args,
                                                        std::string_view program, const fs::path& cwd) {
  StartedPrograms programs;
  if (rules == "sort")
    for (std::string& value : getopt_long_values(args, "compress-program")) programs.push_back({std::move(value), {}});
  if (rules == "split")
    for (std::string& value : getopt_long_values(args, "filter")) programs.push_back({"sh", {"-c", std::move(value)}});
  if (rules == "gcc") return compiler_starts(args, program, cwd);
  if (rules == "cmake") return cmake_starts(args);
  return programs;
}

Result<void> check_data_program_options(std::string_view rules, const std::vector<std::string>& args) {
  if (rules == "gcc") {
    for (std::size_t i = 0; i < args.size(); ++i)
      if (const std::optional<std::string> refused = loads_code_or_programs(args, i))
        return fail(forbidden_flag_error(*refused));
  }
  if (rules == "cmake" && args.size() >= 2 && args[0] == "-E" &&
      !is_one_of(args[1], {"env", "time", "chdir"}) &&
      std::ranges::find(kCmakePlainCommands, args[1]) == kCmakePlainCommands.end())
    return fail(forbidden_flag_error(args[1]));
  return {};
}

std::vector<std::string> data_program_files(std::string_view rules, const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (rules == "gcc" && is_response_file_argument(args[i])) files.push_back(args[i].substr(1));
    if (rules == "cmake" && args[i] == "-P" && i + 1 < args.size()) files.push_back(args[i + 1]);
  }
  return files;
}

}  // namespace tessarune
