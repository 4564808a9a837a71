#pragma once
// The driver started as an ordinary user (uid and gid 65534, no supplementary
// groups) through setpriv, inside a private D-Bus session of that user with a fresh
// unlocked keyring: the test's own private session belongs to the test's user, whom
// another user cannot reach. Only a test that runs as root can start it.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "execution/execution_test_support.h"
#include "reaper/reaper_protocol.h"
#include "support/headless_process.h"

namespace tessarune::testing {

inline constexpr uid_t kOrdinaryUser = 65534;

// Whether this test can start the driver as the ordinary user.
inline bool can_start_as_ordinary_user() {
  return ::geteuid() == 0 && std::filesystem::exists("/usr/bin/setpriv") &&
         std::filesystem::exists("/usr/bin/dbus-run-session") &&
         std::filesystem::exists("/usr/bin/gnome-keyring-daemon");
}

// Hands `folder` and everything in it to the ordinary user (links themselves, not
// what they point to).
inline void hand_to_ordinary_user(const std::filesystem::path& folder) {
  std::error_code error;
  ::lchown(folder.c_str(), kOrdinaryUser, kOrdinaryUser);
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    ::lchown(it->path().c_str(), kOrdinaryUser, kOrdinaryUser);
}

// The driver that the ordinary user starts: the build's, or, when that user cannot
// reach the build folder (a checkout in root's 0700 home), the same files put in
// `folder` (made passable; its parent must be) beside each other.
inline std::filesystem::path driver_for_ordinary_user(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path built = headless_binary();
  if (test::others_can_pass_to(built.parent_path())) return built;
  test::made_passable(folder);
  for (const fs::path& file : {built, built.parent_path() / kReaperProgramName}) {
    const fs::path placed = folder / file.filename();
    std::error_code linked;
    fs::create_hard_link(file, placed, linked);
    if (linked) fs::copy_file(file, placed, fs::copy_options::overwrite_existing);
  }
  return folder / built.filename();
}

// The launcher of the driver (see HeadlessOptions::launcher).
inline std::vector<std::string> ordinary_user_launcher() {
  return {"/usr/bin/setpriv",
          "--reuid=" + std::to_string(kOrdinaryUser),
          "--regid=" + std::to_string(kOrdinaryUser),
          "--clear-groups",
          "--",
          "/usr/bin/dbus-run-session",
          "--",
          "/bin/sh",
          "-c",
          "echo -n tessarune-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"$@\"",
          "private-keyring"};
}

// The variables the keyring of that session needs: its folders inside the user's
// home `home` and the runtime folder `runtime` (made here, the user's own).
inline std::map<std::string, std::optional<std::string>> ordinary_user_env(const std::filesystem::path& home,
                                                                          const std::filesystem::path& runtime) {
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return {{"XDG_RUNTIME_DIR", runtime.string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
          {"GNOME_KEYRING_CONTROL", std::nullopt}};
}

}  // namespace tessarune::testing
