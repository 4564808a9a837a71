#pragma once
// Reading the arguments of a git subcommand as git reads them, for the tables of the
// options that start a program or write a file: a long option may be shortened to
// any prefix that names it (git takes a prefix that names one option alone; a
// prefix that fits several is read here as each of them, git refusing it anyway), a
// short one may sit in a cluster ("-ix make"), and its value is glued ("-xmake",
// "--exec=make") or the next argument. Arguments after "--" are read as options
// too: reading more than git does only makes a check stricter.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

// The index of git's subcommand: its first argument that is no option (git's own
// options take no separate value once those that do are refused).
std::optional<std::size_t> git_subcommand_index(const std::vector<std::string>& args);

// git's subcommand, or the empty text when there is none.
std::string_view git_subcommand(const std::vector<std::string>& args);

// The short options of clone that take a value.
inline constexpr std::string_view kGitCloneShortValues = "uobcj";

// One option of a subcommand, as a table names it.
struct GitOption {
  std::string_view long_name;  // without "--"; empty when it has none
  char short_name = 0;         // 0 when it has none
  bool glued_value_only = false;  // grep's -O[<pager>]: a separate argument is not its value
};

// How a subcommand writes its options.
struct GitOptionForms {
  // The short options that take a value (which ends a cluster).
  std::string_view short_values;
  // Other options whose full names are prefixes of a listed one's ("--to" beside
  // "--to-cmd"): written out, they are themselves.
  std::span<const std::string_view> exact_names = {};
  // Long options may also be written with one dash ("-to-cmd": Perl's Getopt::Long).
  bool single_dash_long = false;
};

// One place where the arguments give the option.
struct GitOptionUse {
  std::size_t index = 0;  // of the argument that holds the option
  std::string shown;      // the option as written, with a separate value after a blank
  std::optional<std::string> value;  // none when none is given
};

// Every use of `option` in `args` after position `from` (the subcommand's).
std::vector<GitOptionUse> find_git_option(const std::vector<std::string>& args, std::size_t from,
                                          const GitOption& option, const GitOptionForms& forms);

// The operands after position `from`: the arguments that are no option and no value
// of an option that takes the next argument (`long_values`, written out or shortened,
// and the short letters of `short_values`), "--" skipped.
std::vector<std::size_t> git_operands(const std::vector<std::string>& args, std::size_t from,
                                      std::span<const std::string_view> long_values, std::string_view short_values);

}  // namespace tessarune
