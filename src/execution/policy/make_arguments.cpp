#include "execution/policy/make_arguments.h"

#include <algorithm>
#include <array>
#include <optional>

#include "execution/option_scan.h"
#include "execution/policy_refusals.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

using V = OptionValue;

constexpr std::array kMakeLong = {
    LongOption{"always-make"},   LongOption{"directory", V::required}, LongOption{"debug", V::optional},
    LongOption{"environment-overrides"}, LongOption{"eval", V::required}, LongOption{"file", V::required},
    LongOption{"makefile", V::required}, LongOption{"help"},          LongOption{"ignore-errors"},
    LongOption{"include-dir", V::required}, LongOption{"jobs", V::optional}, LongOption{"keep-going"},
    LongOption{"load-average", V::optional}, LongOption{"max-load", V::optional},
    LongOption{"check-symlink-times"}, LongOption{"just-print"}, LongOption{"dry-run"},
    LongOption{"recon"},         LongOption{"old-file", V::required}, LongOption{"assume-old", V::required},
    LongOption{"output-sync", V::optional}, LongOption{"print-data-base"}, LongOption{"question"},
    LongOption{"no-builtin-rules"}, LongOption{"no-builtin-variables"}, LongOption{"silent"},
    LongOption{"quiet"},         LongOption{"no-silent"},        LongOption{"no-keep-going"},
    LongOption{"stop"},          LongOption{"touch"},            LongOption{"trace"},
    LongOption{"version"},       LongOption{"print-directory"},  LongOption{"no-print-directory"},
    LongOption{"what-if", V::required}, LongOption{"new-file", V::required}, LongOption{"assume-new", V::required},
    LongOption{"warn-undefined-variables"}};

// GNU make reads options anywhere among its targets.
constexpr OptionGrammar kMakeGrammar{"bmBdehikLnpqrRsStvw", "CEfIoW", "jlO", kMakeLong, true};

// The name of a command-line assignment ("CC", "X" of "X ?= y"), none for a target.
std::optional<std::string_view> assigned_name(std::string_view operand) {
  const std::size_t equals = operand.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view name = operand.substr(0, equals);
  while (!name.empty() && (name.back() == ':' || name.back() == '+' || name.back() == '?' || name.back() == ' ' ||
                           name.back() == '!'))
    name.remove_suffix(1);
  return name;
}

// A variable set on the command line is expanded by make: "X:=$(shell cmd)" runs
// cmd, "X!=cmd" runs it through the shell, MAKEFLAGS carries options (--eval), and
// the recipes that use a variable hand its value to the shell, where ";", "|", "&",
// "$", a backquote, "<", ">" or a line feed start commands of their own.
bool is_code_assignment(std::string_view operand) {
  const std::optional<std::string_view> name = assigned_name(operand);
  if (!name) return false;
  if (operand.find_first_of(";|&$`<>\n") != std::string_view::npos) return true;
  if (operand.substr(0, operand.find('=')).ends_with('!')) return true;
  return is_one_of(*name, {"MAKEFLAGS", "MFLAGS", "GNUMAKEFLAGS"});
}

// The variables that make's built-in rules and variables use as the program of a
// recipe line: "$(CC) -c ...", "$(LINK.o) ...", and SHELL, which runs every recipe.
constexpr auto kProgramVariables = std::to_array<std::string_view>({
    "AR", "AS", "CC", "CXX", "CPP", "FC", "F77", "M2C", "PC", "CO", "GET", "LEX", "YACC", "LINT", "MAKEINFO",
    "TEX", "TEXI2DVI", "WEAVE", "CWEAVE", "TANGLE", "CTANGLE", "RM", "LD", "M4", "MAKE", "SHELL", "OBJC",
    "CHECKOUT,v"});
constexpr auto kProgramVariablePrefixes = std::to_array<std::string_view>({
    "COMPILE.", "LINK.", "PREPROCESS.", "LEX.", "YACC.", "LINT."});

bool names_program_variable(std::string_view name) {
  return std::ranges::find(kProgramVariables, name) != kProgramVariables.end() ||
         std::ranges::any_of(kProgramVariablePrefixes, [&](std::string_view prefix) { return name.starts_with(prefix); });
}

std::vector<std::string> blank_separated_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace

Result<void> check_make_arguments(const std::vector<std::string>& args) {
  const OptionScan scan = TRY(scan_options(kMakeGrammar, args));
  if (scan.has("E") || scan.has("eval")) return fail(std::string(kInlineCodeError));
  for (std::size_t operand : scan.operands)
    if (is_code_assignment(args[operand])) return fail(std::string(kInlineCodeError));
  return {};
}

Result<std::vector<StartedProgram>> make_program_variables(const std::vector<std::string>& args) {
  const OptionScan scan = TRY(scan_options(kMakeGrammar, args));
  std::vector<StartedProgram> programs;
  for (std::size_t operand : scan.operands) {
    const std::string_view text = args[operand];
    const std::optional<std::string_view> name = assigned_name(text);
    if (!name || !names_program_variable(*name)) continue;
    std::vector<std::string> words = blank_separated_words(text.substr(text.find('=') + 1));
    if (words.empty()) continue;
    std::string program = std::move(words.front());
    words.erase(words.begin());
    programs.push_back(StartedProgram{std::move(program), std::move(words), false});
  }
  return programs;
}


}  // namespace tessarune
