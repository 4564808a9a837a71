#pragma once
// ssh, scp and sftp start local programs of their own when told to: a proxy
// command, a local command after connecting, a known-hosts command, a jump host
// (run as a proxy command through the shell), a PKCS#11 or security-key library, a
// configuration file that may say any of these, and for scp and sftp a program in
// place of ssh or of the remote server. Those forms are refused; the rest connects
// as usual.

#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// `rules` is "ssh", "scp" or "sftp". Fails with the inline-code text, or the
// forbidden-flag text naming an option the program does not know.
Result<void> check_remote_shell_options(std::string_view rules, const std::vector<std::string>& args);

}  // namespace tessarune
