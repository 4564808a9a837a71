/*
 * Reads git argument lists without running git: it finds the subcommand, every use of one option,
 * and the operands. Callers pass the subcommand's position as `from`, and reading starts at the
 * argument after it. The option search matches long forms first and then short clusters, while the
 * operand search only needs to know which options swallow the next argument.
 */
#include "execution/git/git_option_reading.h"

#include <algorithm>

namespace tessarune {
namespace {

// The name of a long option as written and where its "=" is; the written form of
// `arg` without its dashes.
struct WrittenLongOption {
  std::string_view name;
  std::optional<std::string_view> value;
};

// "--exec=make" gives the name "exec" and the value "make"; "--exec=" gives an empty value, which
// is not the same as none. A bare "--" is no option.
std::optional<WrittenLongOption> written_long_option(std::string_view arg, bool single_dash_long) {
  if (arg.starts_with("--") && arg.size() > 2) {
    arg.remove_prefix(2);
  } else if (single_dash_long && arg.starts_with('-') && !arg.starts_with("--") && arg.size() > 2) {
    arg.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  const std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return WrittenLongOption{arg, std::nullopt};
  return WrittenLongOption{arg.substr(0, equals), arg.substr(equals + 1)};
}

// The written text must be a prefix of the full name, not the reverse. With "to" among the exact
// names, "to" is no use of "to-cmd", but "to-c" is.
bool names_long_option(std::string_view written, const GitOption& option, const GitOptionForms& forms) {
  if (written.empty() || option.long_name.empty() || !option.long_name.starts_with(written)) return false;
  return written == option.long_name || std::ranges::find(forms.exact_names, written) == forms.exact_names.end();
}

}  // namespace

std::optional<std::size_t> git_subcommand_index(const std::vector<std::string>& args) {
  const auto found = std::ranges::find_if(args, [](const std::string& arg) { return !arg.starts_with('-'); });
  if (found == args.end()) return std::nullopt;
  return static_cast<std::size_t>(found - args.begin());
}

std::string_view git_subcommand(const std::vector<std::string>& args) {
  const std::optional<std::size_t> index = git_subcommand_index(args);
  return index ? std::string_view(args[*index]) : std::string_view();
}

std::vector<GitOptionUse> find_git_option(const std::vector<std::string>& args, std::size_t from,
                                          const GitOption& option, const GitOptionForms& forms) {
  std::vector<GitOptionUse> uses;
  for (std::size_t i = from + 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto separate = [&](GitOptionUse use) {
      // The next argument is taken as the value whatever it looks like, and the outer loop still
      // reads it as an argument of its own.
      if (!option.glued_value_only && i + 1 < args.size()) {
        use.value = args[i + 1];
        use.shown += " " + args[i + 1];
      }
      return use;
    };
    if (const std::optional<WrittenLongOption> form = written_long_option(arg, forms.single_dash_long);
        form && names_long_option(form->name, option, forms)) {
      if (form->value) {
        uses.push_back({i, arg, std::string(*form->value)});
      } else {
        uses.push_back(separate({i, arg, std::nullopt}));
      }
      // Keeps a long option written with one dash from being read again as a cluster.
      continue;
    }
    if (option.short_name == 0 || arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char letter = arg[j];
      if (letter == option.short_name) {
        // For 'x', "-xmake" gives "make" from the cluster itself, while "-ix" ends at the letter
        // and takes the next argument.
        if (j + 1 < arg.size()) {
          uses.push_back({i, arg, arg.substr(j + 1)});
        } else {
          uses.push_back(separate({i, arg, std::nullopt}));
        }
        break;
      }
      // The rest of the cluster is this letter's value, so its characters are no options.
      if (forms.short_values.find(letter) != std::string_view::npos) break;
    }
  }
  return uses;
}

std::vector<std::size_t> git_operands(const std::vector<std::string>& args, std::size_t from,
                                      std::span<const std::string_view> long_values, std::string_view short_values) {
  std::vector<std::size_t> operands;
  bool options_ended = false;
  for (std::size_t i = from + 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || !arg.starts_with('-') || arg == "-") {
      operands.push_back(i);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg.starts_with("--")) {
      // A long option, shortened or not, that takes the next argument as its value.
      const std::string_view name = arg.substr(2);
      // A value after "=" is already inside the argument, so nothing more is skipped.
      if (name.find('=') == std::string_view::npos &&
          std::ranges::any_of(long_values, [&](std::string_view option) { return option.starts_with(name); }))
        ++i;
    } else {
      // A cluster whose last letter takes the next argument as its value.
      for (std::size_t j = 1; j < arg.size(); ++j) {
        if (short_values.find(arg[j]) == std::string_view::npos) continue;
        // With 'b' taking a value, "clone -b main url" skips "main" and leaves only "url", while
        // "-bmain" skips nothing.
        if (j + 1 == arg.size()) ++i;
        break;
      }
    }
  }
  return operands;
}

}  // namespace tessarune
