#pragma once
// Whether a grant's scope covers a call of one capability on one target: the rule
// for session grants of the ordinary actions and for operation grants.

#include <filesystem>
#include <optional>

#include "permissions/grant_target.h"
#include "records/capability.h"
#include "records/grant_scope.h"

namespace tessarune {

// device: the actions without a file-system target, with or without a path;
// filesystem_root R: the read tools, create_directory, run_command and the harness
// actions, for a path under R; directory D: create_directory, run_command and the
// harness actions for a path under D, create_file for a path directly inside D;
// exact_path P: patch_file and write_file of P itself. Paths are compared in their
// canonical form (see GrantTarget); a target holding ".." is never covered.
bool grant_scope_covers(const GrantScope& scope, Capability capability, const GrantTarget& target);
bool grant_scope_covers(const GrantScope& scope, Capability capability,
                        const std::optional<std::filesystem::path>& target);

}  // namespace tessarune
