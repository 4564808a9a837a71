#include "execution/sandbox_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "execution/sandbox_paths.h"
#include "execution/trusted_folders.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// The system, read-only, for a request confined to its roots.
constexpr std::array<std::string_view, 3> kSystemFolders = {"/usr", "/etc", "/opt"};
// Links into /usr on a merged system, folders on an older one.
constexpr std::array<std::string_view, 6> kTopLevelSystemEntries = {"/bin",   "/sbin",  "/lib",
                                                                   "/lib64", "/lib32", "/libx32"};

bool sandbox_source_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool lies_within_folder(const fs::path& path, const fs::path& folder) {
  const std::string& text = path.native();
  const std::string& prefix = folder.native();
  if (prefix == "/") return true;
  return text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/');
}

void append_words(std::vector<std::string>& args, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) args.emplace_back(word);
}

// What the host's system looks like never changes while the application runs: found
// once. The top-level entries as they are, and the targets outside the system
// folders of /etc's links (/etc/resolv.conf kept under /run, say), which name
// resolution and TLS read.
struct HostSystem {
  std::vector<std::string> arguments;
  // The folders the arguments show (a protected place inside one is covered).
  std::vector<fs::path> shown;
};

HostSystem find_host_system() {
  HostSystem host;
  for (std::string_view folder : kSystemFolders) {
    if (!sandbox_source_exists(folder)) continue;
    append_words(host.arguments, {"--ro-bind", folder, folder});
    host.shown.emplace_back(folder);
  }
  for (std::string_view entry : kTopLevelSystemEntries) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(entry, error);
    if (error) continue;
    if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(entry, error);
      if (!error) append_words(host.arguments, {"--symlink", target.native(), entry});
    } else if (fs::is_directory(status)) {
      append_words(host.arguments, {"--ro-bind", entry, entry});
      host.shown.emplace_back(entry);
    }
  }
  return host;
}

// /etc's links into /run, where a resolver keeps the name servers (systemd-resolved's
// and NetworkManager's /etc/resolv.conf), shown read-only at their targets.
std::vector<std::string> find_links_out_of_etc() {
  std::vector<std::string> args;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/etc", error)) {
    std::error_code link_error;
    if (!entry.is_symlink(link_error)) continue;
    const fs::path target = fs::canonical(entry.path(), link_error);
    if (link_error || !lies_within_folder(target, "/run")) continue;
    append_words(args, {"--ro-bind", target.native(), target.native()});
  }
  return args;
}

const HostSystem& host_system() {
  static const HostSystem host = find_host_system();
  return host;
}

const std::vector<std::string>& links_out_of_etc() {
  static const std::vector<std::string> args = find_links_out_of_etc();
  return args;
}

// The trusted program folders inside the home folder, read-only over the empty
// home, with the homes their programs need: the Rust toolchains of .cargo/bin's
// proxies, and the Node.js versions that .nvm/current names.
void add_trusted_home_folders(std::vector<std::string>& args, std::vector<fs::path>& shown, const fs::path& home) {
  auto bind = [&](const fs::path& folder) {
    if (!sandbox_source_exists(folder)) return;
    append_words(args, {"--ro-bind", folder.native(), folder.native()});
    shown.push_back(folder);
  };
  for (std::string_view relative : kHomeTrustedFolders) {
    const fs::path folder = home / relative;
    if (!sandbox_source_exists(folder)) continue;
    if (relative.starts_with(".cargo/")) {
      bind(folder);
      bind(home / ".rustup");
    } else if (relative.starts_with(".nvm/")) {
      // .nvm/current is a link to one of the versions: the versions, then the link.
      const fs::path current = home / ".nvm/current";
      std::error_code error;
      const fs::path target = fs::read_symlink(current, error);
      if (error) {
        bind(current);
        continue;
      }
      bind(home / ".nvm/versions");
      append_words(args, {"--symlink", target.native(), current.native()});
    } else {
      bind(folder);
    }
  }
}

// The deepest writable folder of the sandbox that holds `place`: one of the roots,
// or / under the device scope (whose /tmp is the sandbox's own).
std::optional<fs::path> writable_holder(const fs::path& place, const Confinement& confinement) {
  std::optional<fs::path> holder;
  for (const fs::path& root : confinement.writable_roots)
    if (lies_within_folder(place, root) && (!holder || root.native().size() > holder->native().size())) holder = root;
  if (!holder && confinement.whole_device && !lies_within_folder(place, "/tmp")) holder = fs::path("/");
  return holder;
}

// Each protected place that exists and lies inside what the sandbox shows, emptied
// and read-only. A missing one is left alone: a mount point over it would be
// made in the user's folder. The folders between a writable root and a place are
// first bound onto themselves: a mount point cannot be renamed, so no program moves
// the place's folder aside and plants another in its stead.
void add_protected_places(std::vector<std::string>& args, const Confinement& confinement,
                          const std::vector<fs::path>& shown) {
  std::vector<fs::path> covered;
  for (const fs::path& place : confinement.protected_places) {
    std::error_code error;
    const fs::path canonical = fs::canonical(place, error);
    if (error || std::ranges::find(covered, canonical) != covered.end()) continue;
    const bool visible = confinement.whole_device || std::ranges::any_of(shown, [&](const fs::path& folder) {
                           return lies_within_folder(canonical, folder);
                         });
    if (visible) covered.push_back(canonical);
  }
  const auto inside_a_place = [&](const fs::path& folder) {
    return std::ranges::any_of(covered, [&](const fs::path& place) { return lies_within_folder(folder, place); });
  };
  std::vector<fs::path> pinned;
  for (const fs::path& place : covered) {
    const std::optional<fs::path> holder = writable_holder(place, confinement);
    if (!holder) continue;
    for (fs::path folder = place.parent_path(); folder != *holder && lies_within_folder(folder, *holder);
         folder = folder.parent_path())
      if (!inside_a_place(folder) && std::ranges::find(pinned, folder) == pinned.end()) pinned.push_back(folder);
  }
  // Outer folders first, so that an inner one is bound inside the outer's mount.
  std::ranges::sort(pinned, [](const fs::path& a, const fs::path& b) { return a.native().size() < b.native().size(); });
  for (const fs::path& folder : pinned) append_words(args, {"--bind", folder.native(), folder.native()});
  for (const fs::path& place : covered) {
    std::error_code error;
    if (fs::is_directory(place, error)) {
      append_words(args, {"--tmpfs", place.native(), "--remount-ro", place.native()});
    } else {
      append_words(args, {"--ro-bind", "/dev/null", place.native()});
    }
  }
}

// The run's own /proc, with the kernel's settings and its system request trigger
// read-only: bubblewrap leaves them writable to a run of root (its test of their write
// access fails even for root), and a setting such as kernel.core_pattern starts
// programs outside the sandbox; its own /dev and /tmp.
void add_kernel_interfaces(std::vector<std::string>& args) {
  append_words(args, {"--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys", "--ro-bind-try", "/proc/sysrq-trigger",
                      "/proc/sysrq-trigger", "--dev", "/dev", "--tmpfs", "/tmp"});
}

}  // namespace

std::vector<std::string> sandbox_arguments(const Confinement& confinement, int empty_file_fd,
                                           const fs::path& program) {
  std::vector<std::string> args;
  args.reserve(64);
  // A PID namespace whose first process is the reaper, its own IPC, a session of its
  // own (no terminal to push input into), and no capability: started by root,
  // bubblewrap would leave the run most of root's (enough to undo its mounts).
  // bubblewrap sets no-new-privileges itself.
  append_words(args, {"--unshare-pid", "--unshare-ipc", "--new-session", "--as-pid-1", "--cap-drop", "ALL"});
  std::vector<fs::path> shown;
  if (confinement.whole_device) {
    // The host's files as they are, but the kernel's own interfaces in /sys read-only:
    // a run of root could otherwise suspend the machine or change its memory settings.
    append_words(args, {"--bind", "/", "/", "--ro-bind", "/sys", "/sys"});
    add_kernel_interfaces(args);
    shown.emplace_back("/");
  } else {
    const HostSystem& host = host_system();
    args.insert(args.end(), host.arguments.begin(), host.arguments.end());
    shown = host.shown;
    add_kernel_interfaces(args);
    const std::vector<std::string>& links = links_out_of_etc();
    args.insert(args.end(), links.begin(), links.end());
    if (confinement.home && confinement.home->is_absolute() && *confinement.home != "/") {
      append_words(args, {"--tmpfs", confinement.home->native()});
      add_trusted_home_folders(args, shown, *confinement.home);
    }
  }
  append_words(args, {"--ro-bind-data", std::to_string(empty_file_fd), kSandboxEmptyGitConfig});
  // After /tmp and the home: the roots of the tests lie under /tmp, and a root may
  // lie inside the home.
  for (const fs::path& root : confinement.writable_roots) {
    // The device scope's own root is the whole file system, bound already.
    if (!root.is_absolute() || root == "/" || !sandbox_source_exists(root)) continue;
    append_words(args, {"--bind", root.native(), root.native()});
    shown.push_back(root);
  }
  if (!program.empty() && program.is_absolute() &&
      std::ranges::none_of(shown, [&](const fs::path& folder) { return lies_within_folder(program, folder); }) &&
      sandbox_source_exists(program)) {
    append_words(args, {"--ro-bind", program.native(), program.native()});
  }
  add_protected_places(args, confinement, shown);
  return args;
}

}  // namespace tessarune
