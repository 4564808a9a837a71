#include "execution/policy/ed_and_zip.h"

#include <algorithm>
#include <string_view>

#include "execution/option_scan.h"
#include "execution/policy_refusals.h"

namespace tessarune {
namespace {

// zip's short options come alone or in clusters ("-qTT"); its long ones may be
// shortened to any prefix that names one alone, and no other begins with "unz".
bool names_unzip_command(std::string_view arg) {
  if (arg.starts_with("--")) {
    const std::string_view name = long_option_name(arg);
    return name.size() >= 3 && std::string_view("unzip-command").starts_with(name);
  }
  return arg.starts_with('-') && arg.find("TT") != std::string_view::npos;
}

}  // namespace

Result<void> check_zip_arguments(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;  // only file names follow
    if (names_unzip_command(arg)) return fail(std::string(kInlineCodeError));
  }
  return {};
}

Result<void> check_ed_arguments(const std::vector<std::string>& args) {
  if (std::ranges::any_of(args, [](const std::string& arg) { return arg.starts_with('!'); }))
    return fail(std::string(kInlineCodeError));
  return {};
}

}  // namespace tessarune
