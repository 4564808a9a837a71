#pragma once
// Folders for the command-policy tests. Programs are never trusted in temporary
// folders, so the folders that hold test programs live in the build folder, or in the
// user's cache folder when the build folder is itself temporary (a checkout in /tmp).
// Tests of root also start programs as an ordinary user, who must reach them: when
// the build folder lies in a folder others cannot pass (root's 0700 home) or is
// temporary, root's programs live in /var/cache instead.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace tessarune::test {

// GIT_CONFIG_PARAMETERS of every git run: bare repositories only when named, and none
// of the programs a repository's configuration may name.
inline const std::string kGitCommandScope =
    "'safe.bareRepository'='explicit' 'core.fsmonitor'='false' 'core.hooksPath'='/dev/null' 'core.pager'='cat' "
    "'core.editor'=':' 'sequence.editor'=':' 'core.sshCommand'='ssh' 'core.askPass'='' 'credential.helper'='' "
    "'diff.external'='' 'gpg.program'='gpg' 'gpg.ssh.program'='ssh-keygen' 'gpg.x509.program'='gpgsm' "
    "'gpg.ssh.defaultKeyCommand'='' 'core.gitProxy'='none' 'core.alternateRefsCommand'='' "
    "'protocol.ext.allow'='never'";

inline bool is_temporary_folder(const std::filesystem::path& folder) {
  const std::string text = std::filesystem::weakly_canonical(folder).string();
  for (std::string_view prefix : {"/tmp", "/var/tmp", "/private/tmp", "/dev/shm", "/run/user"})
    if (text.starts_with(prefix)) return true;
  return false;
}

// Whether any user may pass through every existing folder on the way to `folder`.
inline bool others_can_pass_to(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder;; at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) return false;
    if (at == at.parent_path()) return true;
  }
}

// Where root's test programs live when the build folder will not do.
inline constexpr std::string_view kRootProgramScratch = "/var/cache/tessarune-test-scratch";

// The folder, made when missing, that anyone may pass through whatever root's umask.
inline std::filesystem::path made_passable(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return folder;
}

inline std::filesystem::path program_scratch_base() {
  const std::filesystem::path build = std::filesystem::path(TESSARUNE_BINARY_DIR) / "test-scratch";
  if (::geteuid() == 0) {
    const bool build_will_do = !is_temporary_folder(build) && others_can_pass_to(build.parent_path());
    return made_passable(build_will_do ? build : std::filesystem::path(kRootProgramScratch));
  }
  if (!is_temporary_folder(build)) return build;
  // Inside tests/support/with-keyring.sh HOME is itself a temporary folder: the
  // caller's cache folder is kept aside there.
  const char* outer_cache = std::getenv("TESSARUNE_OUTER_CACHE_HOME");
  if (outer_cache != nullptr && *outer_cache != '\0') return std::filesystem::path(outer_cache) / "tessarune-test-scratch";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = cache != nullptr && *cache != '\0' ? std::filesystem::path(cache)
                                     : std::filesystem::path(home != nullptr ? home : "/") / ".cache";
  return base / "tessarune-test-scratch";
}

// A fresh folder where programs may run, removed with its contents.
class BuildScratchDir : public ScratchDir {
 public:
  BuildScratchDir() : ScratchDir(program_scratch_base()) {}

  std::filesystem::path make_dir(std::string_view relative) const {
    std::filesystem::create_directories(path() / relative);
    return path() / relative;
  }
  // An executable script with that content.
  std::filesystem::path make_program(std::string_view relative, std::string_view content = "#!/bin/true\n") const {
    write_text(path() / relative, content);
    std::filesystem::permissions(path() / relative, std::filesystem::perms::owner_all);
    return path() / relative;
  }
  std::filesystem::path make_link(std::string_view relative, const std::filesystem::path& target) const {
    std::filesystem::create_directories((path() / relative).parent_path());
    std::filesystem::create_symlink(target, path() / relative);
    return path() / relative;
  }
};

}  // namespace tessarune::test
