#pragma once
// The authority scope of a workspace: which folders a tool call into it may touch,
// built from the workspace's sandbox scope, and the check that a requested path
// lies inside it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "records/trust_records.h"

namespace tessarune {

struct AuthorityScope {
  // Canonical folders for the workspace and allowed_roots scopes; the file-system
  // root for the device scope.
  std::vector<std::filesystem::path> roots;
  // The canonical workspace root for the workspace scope; absent otherwise.
  std::optional<std::filesystem::path> workspace_root;
  SandboxScope sandbox_scope = SandboxScope::workspace;
};

// "Workspace", "AllowedRoots", "Device": the scope's name inside messages.
std::string_view sandbox_scope_display_name(SandboxScope scope);

// The refusal of resolve_path_in_scope.
struct ScopeBoundaryError {
  std::string code = "SCOPE_BOUNDARY";
  std::string message;
  std::string path;  // the requested path, or the resolved one when it lies outside
  SandboxScope scope = SandboxScope::workspace;

  // "SCOPE_BOUNDARY: <message>".
  std::string render() const { return code + ": " + message; }
};

// One configured root: canonical, and a folder.
Result<std::filesystem::path> canonicalize_root_dir(const std::string& root);
// Every root canonical, duplicates dropped (the first keeps its place); the first
// root that fails ends it all.
Result<std::vector<std::filesystem::path>> resolve_scope_roots(const std::vector<std::string>& roots);
// The file-system roots of the device.
Result<std::vector<std::filesystem::path>> list_device_roots();

Result<AuthorityScope> build_authority_scope(SandboxScope sandbox_scope,
                                             const std::optional<std::filesystem::path>& workspace_root,
                                             const std::vector<std::string>& allowed_roots);

// Resolves `requested` (through its nearest existing ancestor when it does not
// exist yet) and checks that it lies inside one of the scope's roots; a device
// scope admits any path that resolves.
std::expected<void, ScopeBoundaryError> resolve_path_in_scope(const AuthorityScope& scope,
                                                              const std::filesystem::path& requested);

// What resolve_in_scope resolved and admitted: the canonical nearest existing
// ancestor (the path itself when it exists) and the names below it that do not
// exist yet, leaf last. Its path is free of links, so a caller that opens it name
// by name without following links reaches exactly what was admitted.
struct ScopedPath {
  std::filesystem::path existing;
  std::vector<std::filesystem::path> missing;

  std::filesystem::path path() const;
};

// resolve_path_in_scope, answering with what it admitted.
std::expected<ScopedPath, ScopeBoundaryError> resolve_in_scope(const AuthorityScope& scope,
                                                               const std::filesystem::path& requested);

}  // namespace tessarune
