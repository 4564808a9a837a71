/*
 * Takes a snapshot of a workspace folder: its git state, the technologies and manifests it shows,
 * and its instruction files. capture_dev_state_with_root_commit gets the git part from
 * read_repo_identity and the rest from the two detection functions, while capture_dev_state drops
 * the root commit. Detection looks for fixed names directly under the root, and only package.json
 * has its content read. It reports no errors: a name that cannot be examined counts as absent.
 */
#include "harness/workspace/dev_state.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "harness/workspace/repo_identity.h"
#include "platform/clock.h"
#include "platform/regular_file.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Found names are returned in this order, unsorted.
constexpr std::array<std::string_view, 7> kInstructionFiles = {
    "README.md", "README", "AGENTS.md", "CLAUDE.md", "CONTRIBUTING.md", "HARNESS.md", "ARCHITECTURE.md"};

// Links are followed; any error counts as no.
bool is_file(const fs::path& root, std::string_view name) {
  std::error_code error;
  const fs::file_status status = fs::status(root / name, error);
  // A pipe or a device counts too, as only the presence of the name is asked here.
  return !error && fs::exists(status) && !fs::is_directory(status);
}

bool is_folder(const fs::path& root, std::string_view name) {
  std::error_code error;
  const fs::file_status status = fs::status(root / name, error);
  return !error && fs::is_directory(status);
}

// The most of a project file that is read: a larger one counts as unreadable.
constexpr std::size_t kProjectFileReadLimit = 1024 * 1024;

// The whole file as UTF-8 text, or none. Only a regular file that is no link is
// read (a pipe planted under the name cannot hold the capture, a link cannot bring
// in a file from elsewhere), and only up to the limit: its size is judged before
// anything is read, and what is read stops one byte past the limit (it may grow).
std::optional<std::string> read_utf8_text(const fs::path& path) {
  Result<RegularFile> file = open_regular_file(path, LinkPolicy::refuse);
  if (!file || static_cast<std::uint64_t>(file->status().st_size) > kProjectFileReadLimit) return std::nullopt;
  Result<std::string> text = file->read_at_most(kProjectFileReadLimit + 1);
  // A file of exactly 1,048,576 bytes passes. One byte more means it grew after its size was
  // taken, and it is refused rather than used cut short.
  if (!text || text->size() > kProjectFileReadLimit || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

void sort_unique(std::vector<std::string>& list) {
  // std::unique drops only equal neighbours, so the sort must come first.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

void tags_from_package_json(const fs::path& root, std::vector<std::string>& tags) {
  const std::optional<std::string> text = read_utf8_text(root / "package.json");
  // This also skips the tsconfig.json and src-tauri tests below; detect_project_stack looks for
  // src-tauri again, but not for tsconfig.json.
  if (!text) return;
  // The text is searched, not parsed as JSON. The bare word also matches inside
  // "typescript-eslint", while the names searched with their quotes must be whole strings:
  // "react-dom" does not give the react tag.
  if (contains(*text, "typescript") || is_file(root, "tsconfig.json")) tags.emplace_back("typescript");
  if (contains(*text, "\"react\"")) tags.emplace_back("react");
  if (contains(*text, "\"vue\"")) tags.emplace_back("vue");
  if (contains(*text, "\"svelte\"")) tags.emplace_back("svelte");
  if (contains(*text, "@tauri-apps") || is_folder(root, "src-tauri")) tags.emplace_back("tauri");
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> detect_project_stack(const fs::path& root) {
  std::vector<std::string> tags;
  std::vector<std::string> manifests;
  if (is_file(root, "Cargo.toml")) {
    manifests.emplace_back("Cargo.toml");
    tags.emplace_back("rust");
  }
  if (is_file(root, "package.json")) {
    manifests.emplace_back("package.json");
    tags.emplace_back("javascript");
    tags.emplace_back("node");
    tags_from_package_json(root, tags);
  } else if (is_file(root, "tsconfig.json")) {
    // Reached only without a package.json; beside one, tsconfig.json can add a tag but is not
    // listed as a manifest.
    manifests.emplace_back("tsconfig.json");
    tags.emplace_back("typescript");
  }
  // Several of these files may lie side by side: each is listed, but the tag is added once.
  bool python = false;
  for (std::string_view name : {"pyproject.toml", "requirements.txt", "Pipfile"}) {
    if (!is_file(root, name)) continue;
    manifests.emplace_back(name);
    python = true;
  }
  if (python) tags.emplace_back("python");
  if (is_file(root, "go.mod")) {
    manifests.emplace_back("go.mod");
    tags.emplace_back("go");
  }
  bool worker = false;
  for (std::string_view name : {"wrangler.jsonc", "wrangler.toml"}) {
    if (!is_file(root, name)) continue;
    manifests.emplace_back(name);
    worker = true;
  }
  if (worker) tags.emplace_back("cloudflare-worker");
  if (is_folder(root, "src-tauri") && std::find(tags.begin(), tags.end(), "tauri") == tags.end())
    tags.emplace_back("tauri");
  sort_unique(tags);
  sort_unique(manifests);
  return {std::move(tags), std::move(manifests)};
}

std::vector<std::string> find_instruction_files(const fs::path& root) {
  std::vector<std::string> found;
  for (std::string_view name : kInstructionFiles)
    if (is_file(root, name)) found.emplace_back(name);
  return found;
}

CapturedDevState capture_dev_state_with_root_commit(const fs::path& root) {
  CapturedDevState captured;
  DevState& state = captured.dev_state;
  // The time is taken before anything is read, so what is captured is no older than it says.
  state.observed_at = static_cast<std::uint64_t>(unix_seconds_now());
  // One call gives both the git state and the root commit, which then go to separate places in the
  // result.
  RepoIdentity identity = read_repo_identity(root);
  state.git = std::move(identity.git);
  captured.root_commit = std::move(identity.root_commit);
  auto [tags, manifests] = detect_project_stack(root);
  state.stack_tags = std::move(tags);
  state.manifests = std::move(manifests);
  state.instruction_refs = find_instruction_files(root);
  return captured;
}

DevState capture_dev_state(const fs::path& root) { return capture_dev_state_with_root_commit(root).dev_state; }

}  // namespace tessarune
