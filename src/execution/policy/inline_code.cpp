#include "execution/policy/inline_code.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "execution/option_scan.h"
#include "records/ascii_text.h"

namespace tessarune {
namespace {

struct InlineCodeSpelling {
  // Short flags that take code.
  std::string_view code_letters;
  // Short flags that take the rest of their cluster (or the next argument) as a
  // value: the letters after them are no flags.
  std::string_view value_letters;
  // Long flags that take code, alone or followed by "=".
  std::array<std::string_view, 2> code_options;
  // Modules loaded from "data:" URLs carry their code inline.
  bool data_url_modules = false;
  // perl builds "use <module>;" from -M and -m: anything but a module name and its
  // import list is code.
  bool module_flags_take_code = false;
};

// Refused for every interpreter, as written.
constexpr std::array<std::string_view, 4> kCommonCodeFlags = {"-c", "-e", "--command", "--eval"};
constexpr std::array<std::string_view, 2> kCommonCodePrefixes = {"-c=", "-e="};

const InlineCodeSpelling& spelling_of(Interpreter interpreter) {
  static constexpr InlineCodeSpelling kPython{"c", "WXmQ", {}};
  static constexpr InlineCodeSpelling kNode{"ep", "rC", {"--eval", "--print"}, true};
  static constexpr InlineCodeSpelling kRuby{"e", "CEFiIKrx", {}};
  static constexpr InlineCodeSpelling kPerl{"eE", "dDFiImMxC", {}, false, true};
  static constexpr InlineCodeSpelling kPhp{"rRBE", "cdfztF", {}};
  static constexpr InlineCodeSpelling kDeno{"e", "", {"--eval"}, true};
  static constexpr InlineCodeSpelling kBun{"ep", "r", {"--eval", "--print"}, true};
  // lua and luajit: -e takes the code, -l a module, luajit's -j and -O their commands.
  static constexpr InlineCodeSpelling kLua{"e", "ljO", {}};
  // tclsh and wish take a script file only; the flags refused for every interpreter hold.
  static constexpr InlineCodeSpelling kTcl{"", "", {}};
  switch (interpreter) {
    case Interpreter::python: return kPython;
    case Interpreter::node: return kNode;
    case Interpreter::ruby: return kRuby;
    case Interpreter::perl: return kPerl;
    case Interpreter::php: return kPhp;
    case Interpreter::deno: return kDeno;
    case Interpreter::bun: return kBun;
    case Interpreter::lua: return kLua;
    case Interpreter::tcl: return kTcl;
  }
  return kPython;
}

constexpr std::array<std::pair<std::string_view, Interpreter>, 16> kInterpreterNames = {{
    {"python", Interpreter::python},
    {"python3", Interpreter::python},
    {"python3.10", Interpreter::python},
    {"python3.11", Interpreter::python},
    {"python3.12", Interpreter::python},
    {"python3.13", Interpreter::python},
    {"node", Interpreter::node},
    {"ruby", Interpreter::ruby},
    {"perl", Interpreter::perl},
    {"php", Interpreter::php},
    {"deno", Interpreter::deno},
    {"bun", Interpreter::bun},
    {"lua", Interpreter::lua},
    {"luajit", Interpreter::lua},
    {"tclsh", Interpreter::tcl},
    {"wish", Interpreter::tcl},
}};

std::optional<Interpreter> interpreter_named(std::string_view key) {
  for (const auto& [name, interpreter] : kInterpreterNames)
    if (key == name || (key.starts_with(name) && key.size() > name.size() && key[name.size()] == '.'))
      return interpreter;
  return std::nullopt;
}

bool is_common_code_flag(std::string_view arg) {
  if (std::ranges::find(kCommonCodeFlags, arg) != kCommonCodeFlags.end()) return true;
  return std::ranges::any_of(kCommonCodePrefixes, [&](std::string_view prefix) { return arg.starts_with(prefix); });
}

bool is_code_option(std::string_view arg, const InlineCodeSpelling& spelling) {
  for (std::string_view option : spelling.code_options)
    if (!option.empty() && arg.starts_with(option) && (arg.size() == option.size() || arg[option.size()] == '='))
      return true;
  return false;
}

bool is_data_url_module(std::string_view arg) {
  const std::string lowered = ascii_lower(arg);
  return lowered.starts_with("data:") || lowered.find("=data:") != std::string::npos;
}

bool is_module_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_:=,-.").find(c) != std::string_view::npos;
}

// A cluster of short flags ("-Ic", "-lne", "-cCODE"): the code flag counts when
// no flag before it takes the rest as its value. For perl, "-MFoo::Bar=baz,qux"
// names a module and "-MFoo;system(...)" is code; so is "-d:Foo;system(...)".
bool cluster_passes_code(std::string_view arg, const InlineCodeSpelling& spelling) {
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return false;
  for (std::size_t i = 1; i < arg.size(); ++i) {
    const char letter = arg[i];
    if (spelling.code_letters.find(letter) != std::string_view::npos) return true;
    if (spelling.module_flags_take_code && letter == 'd') {
      // perl's -d[t][:Module]: "use Devel::Module;" is built from the text after ":".
      std::size_t next = i + 1;
      if (next < arg.size() && arg[next] == 't') ++next;
      if (next < arg.size() && (arg[next] == ':' || arg[next] == '='))
        return !std::ranges::all_of(arg.substr(next + 1), is_module_name_character);
      i = next - 1;
      continue;
    }
    if (spelling.value_letters.find(letter) == std::string_view::npos) continue;
    if (spelling.module_flags_take_code && (letter == 'M' || letter == 'm'))
      return !std::ranges::all_of(arg.substr(i + 1), is_module_name_character);
    return false;
  }
  return false;
}

bool passes_code(std::string_view arg, const InlineCodeSpelling& spelling) {
  if (is_common_code_flag(arg) || is_code_option(arg, spelling) || cluster_passes_code(arg, spelling)) return true;
  return spelling.data_url_modules && is_data_url_module(arg);
}

// The module python runs with -m, as python reads its options: they end at a script
// ("-" included), at "--", and at -m, whose value (glued or the next argument) is the
// module; the arguments after it are the module's.
struct PythonModule {
  std::string_view name;
  std::size_t args_from = 0;
};

std::optional<PythonModule> python_module(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with('-') || arg == "-" || arg == "--") return std::nullopt;
    if (arg.starts_with("--")) {
      if (arg == "--check-hash-based-pycs") ++i;
      continue;
    }
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      if (letter == 'm') {
        if (at + 1 < arg.size()) return PythonModule{arg.substr(at + 1), i + 1};
        if (i + 1 < args.size()) return PythonModule{args[i + 1], i + 2};
        return std::nullopt;
      }
      if (letter == 'W' || letter == 'X') {
        if (at + 1 == arg.size()) ++i;
        break;
      }
    }
  }
  return std::nullopt;
}

bool is_code_module(std::string_view module) { return module == "timeit" || module == "code"; }

// pdb (getopt "mhc:") and the profilers (optparse, -o and -s taking a value): their
// options end at the script or, with -m, at the module they run.
bool runner_runs_code(std::string_view module, std::span<const std::string> args) {
  bool module_mode = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with('-') || arg == "-") return module_mode && is_code_module(arg);
    if (arg == "--") return i + 1 < args.size() && module_mode && is_code_module(args[i + 1]);
    if (arg.starts_with("--")) {
      const std::string_view name = long_option_name(arg);
      if (!name.empty() && std::string_view("command").starts_with(name)) return true;
      if (arg.find('=') == std::string_view::npos && (name == "outfile" || name == "sort")) ++i;
      continue;
    }
    // -c: pdb's commands, and the profilers' code.
    if (arg.find('c') != std::string_view::npos) return true;
    if (arg.find('m') != std::string_view::npos) module_mode = true;
    if (module != "pdb" && (arg == "-o" || arg == "-s")) ++i;
  }
  return false;
}

// Standard modules that run code given on their command line: timeit's statements,
// code's console, pdb's commands (-c), the profilers' -c; and pdb, the profilers and
// trace running one of the first two as their module.
bool python_module_runs_code(std::string_view module, std::span<const std::string> module_args) {
  if (is_code_module(module)) return true;
  if (module == "pdb" || module == "profile" || module == "cProfile") return runner_runs_code(module, module_args);
  if (module == "trace")
    return std::ranges::any_of(module_args, [](const std::string& arg) { return is_code_module(arg); });
  return false;
}

bool python_runs_module_code(const std::vector<std::string>& args) {
  const std::optional<PythonModule> module = python_module(args);
  return module && python_module_runs_code(module->name, std::span<const std::string>(args).subspan(module->args_from));
}

}  // namespace

std::optional<Interpreter> interpreter_of(const ProgramName& name) {
  if (std::optional<Interpreter> by_key = interpreter_named(name.key)) return by_key;
  return interpreter_named(name.rules);
}

bool passes_inline_code(Interpreter interpreter, const std::vector<std::string>& args) {
  const InlineCodeSpelling& spelling = spelling_of(interpreter);
  // "deno eval <code>".
  if (interpreter == Interpreter::deno && !args.empty() && args[0] == "eval") return true;
  if (interpreter == Interpreter::python && python_runs_module_code(args)) return true;
  return std::ranges::any_of(args, [&](const std::string& arg) { return passes_code(arg, spelling); });
}

}  // namespace tessarune
