/*
 * Decides from a path's last name whether it may be read, without opening anything.
 * check_read_policy gets that name from final_name_of, tries the sensitive names, then the exempt
 * ones, and falls back to the extension from lower_extension_of. The first rule that matches
 * settles the verdict, so their order matters. The tables are constant, and calls share no
 * changing state.
 */
#include "mutation/read_policy.h"

#include <algorithm>
#include <array>

#include "records/ascii_case.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// Entries must be in lower case: the name arrives lower-cased and is compared byte for byte, so an
// entry with a capital would never match.
constexpr std::array<std::string_view, 11> kSensitiveNames = {
    ".env",     ".npmrc",      "id_rsa",       ".pypirc",          ".dev.vars",          ".env.local",
    "credentials", ".env.staging", ".env.production", ".env.development", ".git-credentials"};

// Readable whatever their extension; compared with their letter case.
constexpr std::array<std::string_view, 21> kReadableNames = {
    ".gitignore",   "Dockerfile",  ".gitmodules", "Containerfile",     ".gitattributes", "Makefile",     "Justfile",
    "Cargo.lock",   "Gemfile",     "Pipfile",     "Gemfile.lock",      "Pipfile.lock",   "poetry.lock",  "uv.lock",
    "package-lock.json", "pnpm-lock.yaml", "yarn.lock", "bun.lock",   ".env.example",   ".env.sample",  ".env.template"};

// Kept in lower case and without the dot, the form lower_extension_of returns.
constexpr std::array<std::string_view, 42> kReadableExtensions = {
    "txt", "md",   "markdown", "py",   "js",   "mjs", "cjs",  "ts",  "tsx",   "jsx",  "json", "yaml", "yml", "toml",
    "csv", "rs",   "go",       "java", "kt",   "kts", "c",    "h",   "cpp",   "hpp",  "cs",   "rb",   "php", "swift",
    "sql", "sh",   "bash",     "zsh",  "fish", "ps1", "html", "htm", "css",   "scss", "xml",  "ini",  "cfg", "conf"};

bool contains(auto const& list, std::string_view text) { return std::ranges::find(list, text) != list.end(); }

// The text after the last dot, as the bytes are; none without a dot but a leading one.
std::optional<std::string_view> raw_extension(std::string_view name) {
  // The last dot decides: "archive.tar.gz" gives "gz", ".bashrc" gives none because its only dot
  // is at 0, and "notes." gives an empty text.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

ReadPolicyVerdict blocked(std::string reason) { return {false, std::move(reason)}; }

}  // namespace

bool is_sensitive_file_name(std::string_view lowered_name) {
  if (contains(kSensitiveNames, lowered_name)) return true;
  return lowered_name.size() >= 4 && (lowered_name.ends_with(".pem") || lowered_name.ends_with(".key"));
}

bool is_extension_exempt_name(std::string_view name) { return contains(kReadableNames, name); }

bool is_text_extension(std::string_view lowered_extension) { return contains(kReadableExtensions, lowered_extension); }

std::optional<std::string> final_name_of(const std::filesystem::path& path) {
  std::optional<std::string> name;
  // Each kept name replaces the one before, so "src/a.txt/." ends with "a.txt".
  for (const std::filesystem::path& component : path.relative_path()) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;
    name = text;
  }
  if (name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> lower_extension_of(const std::filesystem::path& path) {
  std::optional<std::string> name = final_name_of(path);
  if (!name) return std::nullopt;
  std::optional<std::string_view> extension = raw_extension(*name);
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  return ascii_lowercase(*extension);
}

ReadPolicyVerdict check_read_policy(const std::filesystem::path& path) {
  std::optional<std::string> name = final_name_of(path);
  // ".ENV" is lowered and blocked here. "Cargo.lock" passes by its exact name, while "cargo.lock"
  // goes on to the extension and gets "unsupported_extension_lock".
  if (name && is_valid_utf8(*name)) {
    if (is_sensitive_file_name(ascii_lowercase(*name))) return blocked(std::string(kSensitiveFileReason));
    if (is_extension_exempt_name(*name)) return {};
  }
  std::optional<std::string> extension = lower_extension_of(path);
  if (!extension) return blocked(std::string(kExtensionlessReason));
  if (is_text_extension(*extension)) return {};
  return blocked(std::string(kUnsupportedExtensionPrefix) + *extension);
}

}  // namespace tessarune
