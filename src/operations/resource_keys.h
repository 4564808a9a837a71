#pragma once
// The resource claim of a durable operation, derived from its action, params and
// the root folder of its workspace. Two claims conflict when their keys are equal
// byte for byte and at least one of them is exclusive.

#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace tessarune {

struct ResourceKey {
  std::string key;         // "workspace:...", "file:...", "directory:...", ...
  bool exclusive = true;   // false: may share the key with other shared claims

  bool operator==(const ResourceKey&) const = default;
};

// The workspace text of requests that resolved to no workspace.
inline constexpr std::string_view kDeviceResourceScope = "device";

// The claim of a request. `params` is null when the request carried none;
// `workspace_root` is the root folder of the request's workspace, when it has one.
// Paths are keyed by their canonical form, or by their lexical normal form when they
// cannot be resolved (a file that does not exist yet). Never fails.
ResourceKey operation_resource_key(std::string_view action, const JsonValue& params,
                                   const std::optional<std::string>& workspace_root);

// The text a path is keyed by: its canonical form when it resolves, else its lexical
// normal form, as UTF-8 (ill-formed bytes become U+FFFD).
std::string resource_key_path(std::string_view path);

}  // namespace tessarune
