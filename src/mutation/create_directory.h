#pragma once
// create_directory's work: a folder made inside the call's authority scope, or one
// found already there, answered with its canonical path. No snapshot, no history.

#include <string>

#include "mutation/path_authority.h"
#include "mutation/protected_locations.h"
#include "records/result.h"

namespace tessarune {

struct CreatedDirectory {
  std::string path;  // canonical, as display text
  bool created = false;
  bool already_existed = false;
};

// The scope check alone: the scope's refusal as "<code>: <message>", or the
// sensitive-file text for a path in one of `protected_places`.
Result<void> authorise_directory_path(const AuthorityScope& scope, const std::filesystem::path& path,
                                      const ProtectedLocations& protected_places);

// Errors: the scope's refusal ("<code>: <message>"), "DIRECTORY_PARENT_MISSING: '<path>'
// has no parent directory", "DIRECTORY_PARENT_MISSING: Parent '<parent>' does not
// exist", "DIRECTORY_CREATE_FAILED: Could not create '<path>': <reason>",
// "DIRECTORY_TARGET_NOT_DIRECTORY: '<canonical>' already exists and is not a directory".
// The path is resolved and admitted once; the folders are then made from the
// admitted existing ancestor name by name, never through a link, so a link put
// among them meanwhile fails the call (DIRECTORY_CREATE_FAILED, or the parent text)
// instead of moving it out of the scope. A folder in one of `protected_places` is
// refused as sensitive.
Result<CreatedDirectory> execute_create_directory(const AuthorityScope& scope, const std::string& path, bool recursive,
                                                  const ProtectedLocations& protected_places);

}  // namespace tessarune
