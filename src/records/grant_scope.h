#pragma once
// The reach of a grant: the whole device, or a file-system root, a directory or
// one exact path. Written as an object tagged by "type".

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/json/text_writer.h"
#include "records/result.h"

namespace tessarune {

enum class GrantScopeKind : std::uint8_t { device, filesystem_root, directory, exact_path };

inline constexpr std::array<std::string_view, 4> kGrantScopeKindTexts = {"device", "filesystem_root", "directory",
                                                                         "exact_path"};

std::string_view grant_scope_kind_text(GrantScopeKind kind);

struct GrantScope {
  GrantScopeKind kind = GrantScopeKind::device;
  std::filesystem::path path;  // empty for device

  static GrantScope device() { return {}; }
  static GrantScope filesystem_root(std::filesystem::path root) { return {GrantScopeKind::filesystem_root, std::move(root)}; }
  static GrantScope directory(std::filesystem::path dir) { return {GrantScopeKind::directory, std::move(dir)}; }
  static GrantScope exact_path(std::filesystem::path file) { return {GrantScopeKind::exact_path, std::move(file)}; }
};

// {"type":"device"}, or "type" then "path" for the kinds that carry a path; fails
// with "path contains invalid UTF-8 characters" when the path is no valid UTF-8.
Result<void> write_grant_scope(JsonTextWriter& w, const GrantScope& scope);
Result<void> write_grant_scope_json_field(JsonTextWriter& w, std::string_view key, const GrantScope& scope);
Result<std::string> serialize_grant_scope(const GrantScope& scope);

}  // namespace tessarune
