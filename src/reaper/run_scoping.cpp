#include "reaper/run_scoping.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace tessarune {
namespace {

// The kernel's interface, declared here: the system headers may predate the scopes.
struct LandlockRulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};
constexpr std::uint32_t kCreateRulesetVersion = 1U << 0;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1U << 0;
constexpr std::uint64_t kScopeSignal = 1U << 1;
constexpr long kFirstAbiWithScopes = 6;
#ifndef SYS_landlock_create_ruleset
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_restrict_self = 446;
#endif

}  // namespace

void scope_to_this_run() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  if (abi < kFirstAbiWithScopes) return;
  // Landlock asks for it; the sandbox has set it already.
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  const LandlockRulesetAttr attributes{0, 0, kScopeAbstractUnixSocket | kScopeSignal};
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
  if (ruleset < 0) return;
  ::syscall(SYS_landlock_restrict_self, ruleset, 0);
  ::close(static_cast<int>(ruleset));
}

}  // namespace tessarune
