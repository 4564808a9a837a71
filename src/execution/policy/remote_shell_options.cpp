#include "execution/policy/remote_shell_options.h"

#include <algorithm>
#include <array>

#include "execution/option_scan.h"
#include "execution/policy_refusals.h"
#include "records/ascii_text.h"

namespace tessarune {
namespace {

// ssh reads its options before the destination and again after it, up to the
// remote command; scp and sftp are read as getopt permutes.
constexpr OptionGrammar kSshGrammar{"1246afgknqstvxACGKMNTVXYy", "bcDeEFiIJlLmoOpPQRSwWB", "", {}};
constexpr OptionGrammar kScpGrammar{"12346ABCTdfOpqRrstv", "DFJPSciloX", "", {}, true};
constexpr OptionGrammar kSftpGrammar{"1246AafhNpqrvC", "cDilosSbBFJPRX", "", {}, true};

// The settings (given with -o, in any letter case) that start a local program or
// load a library.
constexpr std::array<std::string_view, 9> kProgramSettings = {
    "proxycommand", "localcommand", "permitlocalcommand", "knownhostscommand", "proxyjump",
    "pkcs11provider", "securitykeyprovider", "include", "match"};

// The keyword of "-o Keyword=value" or "-o 'Keyword value'".
std::string setting_keyword(std::string_view setting) {
  const std::size_t start = setting.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  setting.remove_prefix(start);
  return ascii_lower(setting.substr(0, setting.find_first_of(" \t=")));
}

Result<void> judge(std::string_view rules, const OptionScan& scan) {
  for (const ScannedOption& option : scan.options) {
    const std::string value = option.value.value_or("");
    if (option.name == "o") {
      const std::string keyword = setting_keyword(value);
      if (keyword.empty() || std::ranges::find(kProgramSettings, keyword) != kProgramSettings.end())
        return fail(std::string(kInlineCodeError));
    }
    if (option.name == "F" && value != "none") return fail(std::string(kInlineCodeError));
    if (option.name == "J") return fail(std::string(kInlineCodeError));
    if (rules == "ssh" && option.name == "I") return fail(std::string(kInlineCodeError));
    if (rules != "ssh" && (option.name == "S" || option.name == "D")) return fail(std::string(kInlineCodeError));
  }
  return {};
}

}  // namespace

Result<void> check_remote_shell_options(std::string_view rules, const std::vector<std::string>& args) {
  if (rules == "scp") return judge(rules, TRY(scan_options(kScpGrammar, args)));
  if (rules == "sftp") return judge(rules, TRY(scan_options(kSftpGrammar, args)));
  OptionScan scan = TRY(scan_options(kSshGrammar, args));
  if (!scan.operands.empty()) {
    // After the destination, ssh reads options again up to the remote command.
    const OptionScan after = TRY(scan_options(kSshGrammar, args, scan.operands.front() + 1));
    scan.options.insert(scan.options.end(), after.options.begin(), after.options.end());
  }
  return judge(rules, scan);
}

}  // namespace tessarune
