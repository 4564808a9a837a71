#pragma once
// Which files the agent may read, judged by the path's text alone: never the names
// that commonly hold credentials, only text files of known kinds (by extension, or
// by one of a few exact names), nothing without an extension.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessarune {

inline constexpr std::string_view kSensitiveFileReason = "sensitive_file_policy";
inline constexpr std::string_view kExtensionlessReason = "extensionless_file_blocked";
inline constexpr std::string_view kUnsupportedExtensionPrefix = "unsupported_extension_";

struct ReadPolicyVerdict {
  bool readable = true;
  // Present exactly when not readable: "sensitive_file_policy",
  // "extensionless_file_blocked" or "unsupported_extension_<extension>".
  std::optional<std::string> blocked_reason;

  bool operator==(const ReadPolicyVerdict&) const = default;
};

// The name lists the read policy and the mutation policy share.
// A name that commonly holds credentials; `lowered_name` in ASCII lower case.
bool is_sensitive_file_name(std::string_view lowered_name);
// A name allowed whatever its extension; compared with its letter case.
bool is_extension_exempt_name(std::string_view name);
// One of the known text extensions; `lowered_extension` in ASCII lower case.
bool is_text_extension(std::string_view lowered_extension);

// Never fails and never touches the disk.
ReadPolicyVerdict check_read_policy(const std::filesystem::path& path);

// The last name of the path; none for a root or a path ending in "..". "." and
// trailing separators are no names.
std::optional<std::string> final_name_of(const std::filesystem::path& path);

// The text after the last dot of the path's last name, ASCII letters lower-cased:
// none when the name has no dot but a leading one, or when that text is not UTF-8;
// the empty text for a name ending in a dot.
std::optional<std::string> lower_extension_of(const std::filesystem::path& path);

}  // namespace tessarune
