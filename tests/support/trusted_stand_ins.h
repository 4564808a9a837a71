#pragma once
// Stand-ins for the system's git and gh: programs of the test's own that are the
// app's trusted git and gh, because they show at /usr/local/sbin (a fixed trusted
// folder searched before /usr/bin) in a private mount namespace, as files that root
// holds alone in a folder that root holds alone. Only root can make such a namespace;
// the folder the stand-ins really lie in does not matter (a checkout in /tmp, a
// scratch folder of the ordinary user's), since the mount shows them where the app
// looks. Outside the namespace nothing changes.
//
// The app is handed the user's token for the trusted files alone, so only a stand-in
// shown this way can tell what the token runs receive.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace tessarune::testing {

// Where the stand-ins show.
inline constexpr std::string_view kStandInFolder = "/usr/local/sbin";

// Why stand-ins cannot be shown on this machine (not root, no /usr/local/sbin, a git
// or gh in a trusted folder searched before it, a folder above it that someone else
// may write), or none.
std::optional<std::string> stand_ins_unavailable();

// A folder of stand-in programs, root's own, that no one else may write.
class StandInPrograms {
 public:
  // Made below `base`.
  explicit StandInPrograms(const std::filesystem::path& base);

  // Writes the program `name` (a script, say) with that content; its path where it
  // shows (kStandInFolder/name).
  std::filesystem::path add(const std::string& name, std::string_view content) const;

  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  test::ScratchDir dir_;
};

// Runs `body` on a thread of its own, in a private mount namespace that shows
// `folder` at kStandInFolder, after the app's trusted programs were taken there as at
// a start (the programs that thread starts, sandboxed or not, see the same files);
// afterwards they are taken again outside. Fails the test when the namespace cannot
// be made.
void with_stand_ins_shown(const std::filesystem::path& folder, const std::function<void()>& body);

// The launcher words (HeadlessOptions::launcher) that start the driver in such a
// namespace, through `then` (the ordinary user's launcher, say) when it is given.
std::vector<std::string> stand_in_launcher(const std::filesystem::path& folder,
                                           const std::vector<std::string>& then = {});

}  // namespace tessarune::testing
