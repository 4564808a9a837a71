#pragma once
// Reading a program's options the way getopt_long reads them, so that the rules
// know which argument is an option, which is an option's value and which is the
// first operand (for a wrapper: the program it starts). Short options may be
// clustered ("-vk5"), a long option may be shortened to any prefix that names it
// alone ("--kill" for "--kill-after"), and "--" ends the options. An option the
// program does not know, or a shortened name that fits several, is refused: the
// text cannot be judged safely.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

enum class OptionValue : std::uint8_t {
  none,      // a flag
  required,  // glued ("-k5", "--kill-after=5") or the next argument
  optional,  // glued only ("-i.bak", "--in-place=.bak")
};

struct LongOption {
  std::string_view name;  // without the leading "--"
  OptionValue value = OptionValue::none;
};

struct OptionGrammar {
  std::string_view flags;     // short options without a value
  std::string_view required;  // short options that take a value
  std::string_view optional;  // short options whose value is glued only
  std::span<const LongOption> long_options;
  // getopt's default: options and operands mixed, all options read; otherwise the
  // options end at the first operand (an optstring beginning with "+").
  bool permute = false;
};

struct ScannedOption {
  std::string name;  // the short letter ("k") or the whole long name ("kill-after")
  std::optional<std::string> value;
  std::size_t index = 0;  // of the argument that holds the option
};

struct OptionScan {
  std::vector<ScannedOption> options;
  std::vector<std::size_t> operands;  // indices into the arguments, in order

  bool has(std::string_view name) const;
  // The values given to that option, in order.
  std::vector<std::string> values_of(std::string_view name) const;
};

// Reads `args` from `from`. Fails with the forbidden-flag text naming the argument
// that holds an unknown or ambiguous option, or a long flag given a value.
Result<OptionScan> scan_options(const OptionGrammar& grammar, const std::vector<std::string>& args,
                                std::size_t from = 0);

// The name of a long option as written ("--name=value" gives "name").
std::string_view long_option_name(std::string_view arg);

// The long option a written name stands for: itself, else the one option it is a
// prefix of; none when it names no option or several.
const LongOption* find_long_option(std::span<const LongOption> options, std::string_view written);

}  // namespace tessarune
