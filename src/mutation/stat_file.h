#pragma once
// The body of stat_file: one path's metadata inside the effective roots, with the
// read policy's verdict for a file. Its refusal texts are passed on as the
// action's error unchanged.

#include <string>
#include <vector>

#include "mutation/protected_locations.h"
#include "records/result.h"
#include "records/tool_results.h"

namespace tessarune {

Result<FileStat> execute_stat_file(const std::string& requested, const std::vector<std::string>& roots,
                                   const ProtectedLocations& protected_places = ProtectedLocations::of_current_user());

}  // namespace tessarune
