#include "execution/git/git_diff_arguments.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tessarune {
namespace {

// The subcommands that take both options and would otherwise use a driver.
constexpr std::array<std::string_view, 6> kContentDiffSubcommands = {"diff",        "log",   "show",
                                                                     "whatchanged", "blame", "annotate"};

}  // namespace

std::vector<std::string> git_arguments_without_diff_programs(const std::vector<std::string>& args) {
  // git's own options (all of them without a separate value once the forbidden
  // ones are refused) come before the subcommand.
  const auto subcommand = std::ranges::find_if(args, [](const std::string& arg) { return !arg.starts_with('-'); });
  if (subcommand == args.end() ||
      std::ranges::find(kContentDiffSubcommands, *subcommand) == kContentDiffSubcommands.end())
    return args;
  std::vector<std::string> with_options(args.begin(), subcommand + 1);
  with_options.insert(with_options.end(), {"--no-ext-diff", "--no-textconv"});
  with_options.insert(with_options.end(), subcommand + 1, args.end());
  return with_options;
}

}  // namespace tessarune
