/*
 * Builds a child's environment in three passes over one map: PATH, then variables copied from this
 * process, then the request's entries, which replace names already set. PATH stands in neither
 * name list, so the later passes cannot change it.
 */
#include "execution/runner/child_env.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "execution/trusted_folders.h"
#include "platform/data_dirs.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// Copied from this process's environment when present, in this order.
constexpr std::array<std::string_view, 10> kInheritedNames = {
    "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TERM", "COLORTERM", "TMPDIR",
};

constexpr std::array<std::string_view, 10> kRequestSettableNames = {
    "CI",       "TERM",     "LANG",        "DEBUG",          "LC_ALL",
    "NO_COLOR", "NODE_ENV", "FORCE_COLOR", "RUST_BACKTRACE", "CARGO_TERM_COLOR",
};

// Links are followed; a path whose metadata cannot be read counts as missing.
bool is_present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

std::string child_search_path(const std::optional<std::filesystem::path>& home) {
  std::string value;
  if (home) {
    for (std::string_view relative : kHomeTrustedFolders) {
      const std::filesystem::path folder = *home / relative;
      const std::string& text = folder.native();
      if (!is_valid_utf8(text) || text.find(':') != std::string::npos || !is_present(folder)) continue;
      // The separator can follow each folder because the fixed path is appended after the loop;
      // with no folder kept, PATH is the fixed path alone, without an empty entry.
      value.append(text).push_back(':');
    }
  }
  value.append(kFixedChildSearchPath);
  return value;
}

bool is_request_settable_env_name(std::string_view name) {
  return std::ranges::find(kRequestSettableNames, name) != kRequestSettableNames.end();
}

bool is_acceptable_env_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would stop
  // at it and be empty.
  return value.size() <= kMaxRequestedEnvValueBytes &&
         value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

ChildEnvironment build_child_env(const std::optional<std::map<std::string, std::string>>& requested_env) {
  ChildEnvironment env;
  env.insert_or_assign("PATH", child_search_path(user_home_dir()));
  for (std::string_view name : kInheritedNames) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) continue;
    env.insert_or_assign(std::string(name), value);
  }
  if (requested_env) {
    for (const auto& [name, value] : *requested_env) {
      // A refused value leaves an inherited one standing: a requested TERM with a line feed keeps
      // the TERM copied above.
      if (is_request_settable_env_name(name) && is_acceptable_env_value(value)) env.insert_or_assign(name, value);
    }
  }
  return env;
}

}  // namespace tessarune
