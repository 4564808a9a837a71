/*
 * Sorts a program's arguments into options, their values and operands, following a grammar that
 * describes the program. The main loop hands each option argument to the reader for short clusters
 * or the one for long names. Both append to the same scan and report whether they used the next
 * argument as a value, which the loop then skips. An option outside the grammar fails the whole
 * scan.
 */
#include "execution/option_scan.h"

#include <algorithm>

#include "execution/policy_refusals.h"

namespace tessarune {
namespace {

// One short cluster ("-vk5"): its options, and whether the next argument was taken
// as a value.
Result<bool> scan_cluster(const OptionGrammar& grammar, const std::vector<std::string>& args, std::size_t i,
                          OptionScan& scan) {
  const std::string& arg = args[i];
  // Starts after the "-". In "-vk5" with "v" a flag and "k" taking a value, "v" is recorded, then
  // "k" takes the rest, "5", and ends the cluster.
  for (std::size_t at = 1; at < arg.size(); ++at) {
    const char letter = arg[at];
    const std::string name(1, letter);
    const std::string rest = arg.substr(at + 1);
    if (grammar.flags.find(letter) != std::string_view::npos) {
      scan.options.push_back({name, std::nullopt, i});
      continue;
    }
    if (grammar.optional.find(letter) != std::string_view::npos) {
      // Only glued text can be the value, so in "-i file" the option has none and "file" is read
      // as the next argument.
      scan.options.push_back({name, rest.empty() ? std::nullopt : std::optional<std::string>(rest), i});
      return false;
    }
    if (grammar.required.find(letter) != std::string_view::npos) {
      if (!rest.empty()) {
        scan.options.push_back({name, rest, i});
        return false;
      }
      const bool has_next = i + 1 < args.size();
      // When no argument follows, the option is recorded without a value rather than refused.
      scan.options.push_back({name, has_next ? std::optional<std::string>(args[i + 1]) : std::nullopt, i});
      return has_next;
    }
    return fail(forbidden_flag_error(arg));
  }
  return false;
}

Result<bool> scan_long(const OptionGrammar& grammar, const std::vector<std::string>& args, std::size_t i,
                       OptionScan& scan) {
  const std::string_view arg = args[i];
  const std::size_t equals = arg.find('=');
  const LongOption* option = find_long_option(grammar.long_options, long_option_name(arg));
  if (option == nullptr) return fail(forbidden_flag_error(arg));
  std::optional<std::string> value;
  if (equals != std::string_view::npos) value = std::string(arg.substr(equals + 1));
  // "--flag=" is refused as well, since an empty value is still a value.
  if (option->value == OptionValue::none && value) return fail(forbidden_flag_error(arg));
  const bool takes_next = option->value == OptionValue::required && !value && i + 1 < args.size();
  if (takes_next) value = args[i + 1];
  // Records the grammar's full name, so "--kill" is found later under "kill-after".
  scan.options.push_back({std::string(option->name), std::move(value), i});
  return takes_next;
}

}  // namespace

bool OptionScan::has(std::string_view name) const {
  return std::ranges::any_of(options, [&](const ScannedOption& option) { return option.name == name; });
}

// Occurrences without a value are left out, so the result can be shorter than the number of times
// the option was given.
std::vector<std::string> OptionScan::values_of(std::string_view name) const {
  std::vector<std::string> values;
  for (const ScannedOption& option : options)
    if (option.name == name && option.value) values.push_back(*option.value);
  return values;
}

// The argument must hold at least the two leading dashes, or substr throws.
std::string_view long_option_name(std::string_view arg) {
  const std::string_view name = arg.substr(2);
  return name.substr(0, name.find('='));
}

const LongOption* find_long_option(std::span<const LongOption> options, std::string_view written) {
  // An empty name, as in "--=x", would otherwise be a prefix of every option.
  if (written.empty()) return nullptr;
  const LongOption* found = nullptr;
  for (const LongOption& option : options) {
    if (option.name == written) return &option;
    if (option.name.starts_with(written)) {
      // A second match makes the prefix ambiguous: "lin" fits both "lint" and "lint-old", so
      // neither is chosen.
      if (found != nullptr) return nullptr;
      found = &option;
    }
  }
  return found;
}

Result<OptionScan> scan_options(const OptionGrammar& grammar, const std::vector<std::string>& args,
                                std::size_t from) {
  OptionScan scan;
  bool options_ended = false;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are operands too.
    const bool operand = options_ended || arg.size() < 2 || arg[0] != '-';
    if (operand) {
      scan.operands.push_back(i);
      // From here on even arguments beginning with "-" are operands, so a wrapped program's
      // options are not taken for the wrapper's.
      if (!grammar.permute) options_ended = true;
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const bool took_next = arg.starts_with("--") ? TRY(scan_long(grammar, args, i, scan))
                                                 : TRY(scan_cluster(grammar, args, i, scan));
    // Skips the value, which could itself begin with "-" and be misread as an option.
    if (took_next) ++i;
  }
  return scan;
}

}  // namespace tessarune
