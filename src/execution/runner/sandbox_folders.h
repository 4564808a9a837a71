#pragma once
// The host folders a sandbox shows, each opened name by name without following a
// link (platform/checked_folder.h) and handed to bubblewrap as a descriptor, never
// as a path it would resolve again when it starts: bubblewrap binds the folder the
// descriptor holds and checks the mount it made against it. A folder swapped for a
// link, or moved, after its check never brings another folder into the sandbox: the
// checked one is bound, or the run is refused.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "execution/runner/confinement.h"
#include "platform/owned_fd.h"

namespace tessarune {

struct HandedFolder {
  OwnedFd fd;                  // O_PATH, close-on-exec
  std::filesystem::path path;  // where it was opened, and where the sandbox shows it
  FolderIdentity identity;
};

// The identity of an open descriptor's object.
std::expected<FolderIdentity, std::error_code> identity_of(int fd);
// The identity of the folder at `path` now (links followed), for a check's judgement;
// none when there is no folder.
std::optional<FolderIdentity> folder_identity_at(const std::filesystem::path& path);

// Opens `folder`; fails with the system's error (ELOOP for a link on the way,
// ENOENT for a missing or moved folder), or with ESTALE when the folder found is
// not the `judged` one.
std::expected<HandedFolder, std::error_code> open_handed_folder(const std::filesystem::path& folder,
                                                                const std::optional<FolderIdentity>& judged);

// The codes of held_folder_refusal's texts, with their separator.
inline constexpr std::array<std::string_view, 2> kHeldFolderRefusalCodes = {"PATH_OUTSIDE_ALLOWED_ROOT: ",
                                                                            "SCOPE_CONFIG_INVALID: "};

// The refusal of a run whose folder could not be held: the working-directory text
// when `folder` is or holds the run's working folder `cwd`, the scope's otherwise.
std::string held_folder_refusal(const std::filesystem::path& folder, const std::filesystem::path& cwd,
                                const std::error_code& error);

// After bubblewrap failed to start: the refusal for the first handed folder that no
// longer lies at its path (moved while the sandbox was made), if one did.
std::optional<std::string> moved_folder_refusal(const std::vector<HandedFolder>& folders,
                                                const std::filesystem::path& cwd);

// Whether `path` is `folder` or lies inside it, name by name.
bool lies_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tessarune
