#include "execution/runner/sandbox_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "execution/runner/sandbox_paths.h"
#include "execution/runner/sandbox_places.h"
#include "execution/trusted_folders.h"
#include "platform/canonical_path.h"
#include "platform/checked_folder.h"

namespace tessarune {
namespace {

// The folders of the home folder that a sandbox shows for its trusted tools: the only
// places inside the home where a link of one of them may lead (~/.cargo itself holds
// cargo's registry token).
constexpr std::string_view kHomeShownFolders[] = {".cargo/bin", ".rustup", ".nvm/versions", ".nvm/current",
                                                  ".bun/bin"};

namespace fs = std::filesystem;

// The system, read-only, for a request confined to its roots.
constexpr std::array<std::string_view, 3> kSystemFolders = {"/usr", "/etc", "/opt"};
// Links into /usr on a merged system, folders on an older one.
constexpr std::array<std::string_view, 6> kTopLevelSystemEntries = {"/bin",   "/sbin",  "/lib",
                                                                   "/lib64", "/lib32", "/libx32"};
// Under the device scope, the folders of the host that the sandbox has of its own:
// the kernel's interfaces, /tmp, and /run with the daemons' sockets.
constexpr std::array<std::string_view, 5> kDevicePrivateFolders = {"/tmp", "/run", "/dev", "/proc", "/sys"};

bool sandbox_source_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

void append_words(std::vector<std::string>& args, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) args.emplace_back(word);
}

std::size_t name_count(const fs::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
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
    if (link_error || !lies_in_folder(target, "/run")) continue;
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

// Builds the command line in the order the mounts stack. Every folder of the host
// it binds is handed as a descriptor; a mount whose destination lies inside a
// folder some run may write has every folder between first bound onto itself (a
// mount point cannot be renamed), so that bubblewrap's walk to the destination
// cannot be led elsewhere.
class SandboxPlan {
 public:
  explicit SandboxPlan(const SandboxStart& start) : start_(start), confinement_(start.confinement) {}

  Result<SandboxCommand> build() {
    // A PID namespace whose first process is the reaper, its own IPC, a session of its
    // own (no terminal to push input into), and no capability: started by root,
    // bubblewrap would leave the run most of root's (enough to undo its mounts).
    // bubblewrap sets no-new-privileges itself.
    words({"--unshare-pid", "--unshare-ipc", "--new-session", "--as-pid-1", "--cap-drop", "ALL"});
    const SandboxSizes sizes = effective_sandbox_sizes(confinement_.sizes);
    if (confinement_.whole_device) {
      // The host's files as they are, but the kernel's own interfaces in /sys read-only:
      // a run of root could otherwise suspend the machine or change its memory settings.
      words({"--bind", "/", "/", "--ro-bind", "/sys", "/sys"});
      add_kernel_interfaces(sizes);
      // The host's runtime folder, with the sockets of its daemons (the system bus,
      // systemd, the users' sessions), empty; read-only once the roots under it (a
      // drive under /run/media) are bound again.
      words({"--tmpfs", "/run"});
      add_links_out_of_etc();
      writable_.emplace_back("/");
    } else {
      const HostSystem& host = host_system();
      command_.arguments.insert(command_.arguments.end(), host.arguments.begin(), host.arguments.end());
      shown_ = host.shown;
      add_kernel_interfaces(sizes);
      add_links_out_of_etc();
      if (confinement_.home && confinement_.home->is_absolute() && *confinement_.home != "/") {
        words({"--size", std::to_string(sizes.home), "--tmpfs", confinement_.home->native()});
        add_trusted_home_folders(*confinement_.home);
      }
    }
    words({"--ro-bind-data", std::to_string(start_.empty_file_number), kSandboxEmptyGitConfig});
    // After /tmp and the home: the roots of the tests lie under /tmp, and a root may
    // lie inside the home.
    TRY_STATUS(bind_roots());
    bind_program();
    TRY_STATUS(cover_places());
    // The memory-backed folders nobody writes into are read-only: bubblewrap's /dev
    // (which cannot be sized), and the sandbox's own root or /run.
    words({"--remount-ro", "/dev", "--remount-ro", confinement_.whole_device ? "/run" : "/"});
    return std::move(command_);
  }

 private:
  void words(std::initializer_list<std::string_view> list) { append_words(command_.arguments, list); }

  // The run's own /proc, with the kernel's settings and its system request trigger
  // read-only: bubblewrap leaves them writable to a run of root (its test of their write
  // access fails even for root), and a setting such as kernel.core_pattern starts
  // programs outside the sandbox; its own /dev with a /dev/shm of its own size, and /tmp.
  void add_kernel_interfaces(const SandboxSizes& sizes) {
    words({"--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys", "--ro-bind-try", "/proc/sysrq-trigger",
           "/proc/sysrq-trigger", "--dev", "/dev", "--size", std::to_string(sizes.shm), "--tmpfs", "/dev/shm", "--size",
           std::to_string(sizes.tmp), "--tmpfs", "/tmp"});
  }

  void add_links_out_of_etc() {
    const std::vector<std::string>& links = links_out_of_etc();
    command_.arguments.insert(command_.arguments.end(), links.begin(), links.end());
  }

  // Whether a run sees `path` (also read-only).
  bool shows(const fs::path& path) const {
    if (confinement_.whole_device && !in_device_private_folder(path)) return true;
    return std::ranges::any_of(shown_, [&](const fs::path& folder) { return lies_in_folder(path, folder); });
  }

  static bool in_device_private_folder(const fs::path& path) {
    return std::ranges::any_of(kDevicePrivateFolders,
                               [&](std::string_view folder) { return lies_in_folder(path, fs::path(folder)); });
  }

  // The deepest folder of the host, bound writable, that holds `path` below it.
  std::optional<fs::path> writable_holder(const fs::path& path) const {
    std::optional<fs::path> holder;
    for (const fs::path& folder : writable_) {
      if (folder == path || !lies_in_folder(path, folder)) continue;
      if (folder == "/" && in_device_private_folder(path)) continue;
      if (!holder || folder.native().size() > holder->native().size()) holder = folder;
    }
    return holder;
  }

  // The descriptor's number as bubblewrap gets it.
  std::string hand(HandedFolder folder) {
    command_.folders.push_back(std::move(folder));
    return std::to_string(start_.first_folder_number + static_cast<int>(command_.folders.size()) - 1);
  }

  void bind_writable(HandedFolder folder) {
    const fs::path path = folder.path;
    const std::string number = hand(std::move(folder));
    words({"--bind-fd", number, path.native()});
    writable_.push_back(path);
    shown_.push_back(path);
  }

  // Every folder between the writable folder holding `destination` and it, bound
  // onto itself, outer first. Fails on the first that cannot be held, naming it.
  std::expected<void, std::pair<fs::path, std::error_code>> pin_above(const fs::path& destination) {
    const std::optional<fs::path> holder = writable_holder(destination);
    if (!holder) return {};
    std::vector<fs::path> between;
    for (fs::path folder = destination.parent_path(); folder != *holder && lies_in_folder(folder, *holder);
         folder = folder.parent_path())
      between.push_back(folder);
    for (auto folder = between.rbegin(); folder != between.rend(); ++folder) {
      if (std::ranges::find(writable_, *folder) != writable_.end()) continue;
      auto opened = open_handed_folder(*folder, judged(*folder));
      if (!opened) return std::unexpected(std::pair{*folder, opened.error()});
      bind_writable(std::move(*opened));
    }
    return {};
  }

  std::optional<FolderIdentity> judged(const fs::path& folder) const {
    const auto found = confinement_.judged.find(folder);
    if (found == confinement_.judged.end()) return std::nullopt;
    return found->second;
  }

  // The roots, outer first, so that an inner one is bound inside the outer's mount:
  // the writable ones (a failure to hold one refuses the run, a missing one that
  // does not hold the working folder is left out), and the fixed ones (the Allowed
  // Roots, the workspaces' roots) that lie inside a writable folder the sandbox
  // shows, bound onto themselves so that no run renames one (as they are, or left
  // out when they cannot be held: nothing else is bound in their stead).
  Result<void> bind_roots() {
    struct Root {
      fs::path path;
      bool writable = false;
      bool fixed = false;
    };
    std::vector<Root> roots;
    auto add = [&](const fs::path& path, bool writable) {
      if (!path.is_absolute() || path == "/") return;
      auto known = std::ranges::find(roots, path, &Root::path);
      if (known == roots.end()) known = roots.insert(roots.end(), Root{path});
      (writable ? known->writable : known->fixed) = true;
    };
    for (const fs::path& root : confinement_.writable_roots) add(root, true);
    for (const fs::path& root : confinement_.fixed_roots) add(root, false);
    std::ranges::stable_sort(roots, {}, [](const Root& root) { return name_count(root.path); });
    for (const Root& root : roots) {
      if (std::ranges::find(writable_, root.path) != writable_.end()) continue;
      const bool inside_writable = writable_holder(root.path).has_value();
      // Shown and writable already (the working folder inside a root, say).
      if (!root.fixed && inside_writable) continue;
      if (!root.writable && !inside_writable) continue;
      auto opened = open_handed_folder(root.path, judged(root.path));
      if (!opened) {
        if (!root.writable) continue;
        if (opened.error() == std::errc::no_such_file_or_directory && !lies_in_folder(start_.cwd, root.path)) continue;
        return fail(held_folder_refusal(root.path, start_.cwd, opened.error()));
      }
      if (auto pinned = pin_above(root.path); !pinned) {
        if (!root.writable) continue;
        return fail(held_folder_refusal(pinned.error().first, start_.cwd, pinned.error().second));
      }
      bind_writable(std::move(*opened));
    }
    return {};
  }

  // The trusted program folders inside the home folder, read-only over the empty
  // home, with the homes their programs need: the Rust toolchains of .cargo/bin's
  // proxies, and the Node.js versions that .nvm/current names. The user's own links
  // to them are followed, but never to another part of the home folder, a folder
  // above it or a protected place (a run that could write the home could have planted
  // a link to ~/.ssh or ~/.config there); one that cannot be held is left out.
  void add_trusted_home_folders(const fs::path& home) {
    std::error_code home_error;
    const fs::path canonical_home = fs::canonical(home, home_error);
    std::vector<fs::path> places;
    for (const fs::path& place : confinement_.protected_places) {
      std::error_code error;
      places.push_back(fs::weakly_canonical(place, error));
    }
    auto may_show = [&](const fs::path& target) {
      if (home_error || path_lies_under(canonical_home, target)) return false;
      if (path_lies_under(target, canonical_home) &&
          std::ranges::none_of(kHomeShownFolders, [&](std::string_view shown) {
            return path_lies_under(target, canonical_home / shown);
          }))
        return false;
      return std::ranges::none_of(places, [&](const fs::path& place) {
        return path_lies_under(place, target) || path_lies_under(target, place);
      });
    };
    auto bind = [&](const fs::path& folder) {
      std::error_code error;
      const fs::path canonical = fs::canonical(folder, error);
      if (error || !may_show(canonical)) return;
      auto opened = open_handed_folder(canonical, std::nullopt);
      if (!opened) return;
      const std::string number = hand(std::move(*opened));
      words({"--ro-bind-fd", number, folder.native()});
      shown_.push_back(folder);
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
        words({"--symlink", target.native(), current.native()});
      } else {
        bind(folder);
      }
    }
  }

  // A program started by its path that nothing shows: its checked file (or the file
  // at its path, when none was handed), read-only at its place.
  void bind_program() {
    const fs::path& program = start_.program;
    if (program.empty() || !program.is_absolute() || shows(program)) return;
    OwnedFd file;
    if (start_.program_file >= 0) {
      file = OwnedFd(::fcntl(start_.program_file, F_DUPFD_CLOEXEC, 0));
    } else if (auto folder = open_checked_folder(program.parent_path())) {
      file = OwnedFd(::openat(folder->fd(), program.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    command_.program_file = std::move(file);
    words({"--ro-bind-fd", std::to_string(start_.program_file_number), program.native()});
  }

  static std::string place_refusal(const fs::path& place, std::string_view what) {
    return std::string(kUnconfinableRefusal) + "the protected folder '" + path_display_text(place) + "' " +
           std::string(what);
  }

  // Each protected place the sandbox shows, and the user's runtime folder, emptied
  // and read-only; a protected folder that does not exist yet but would lie inside a
  // writable folder is made first (a mount point over it would be made in the user's
  // folder, and a run could make it and fill it meanwhile). The folders between a
  // writable folder and a place are first bound onto themselves: no program moves the
  // place's folder aside and plants another in its stead.
  Result<void> cover_places() {
    std::vector<PlaceTarget> covered;
    auto known = [&](const fs::path& path) { return std::ranges::find(covered, path, &PlaceTarget::path) != covered.end(); };
    const std::optional<PlaceTarget> unmade =
        confinement_.unmade_place ? find_place_target(*confinement_.unmade_place) : std::nullopt;
    for (const fs::path& place : confinement_.protected_places) {
      std::optional<PlaceTarget> target = find_place_target(place);
      if (!target || known(target->path) || !shows(target->path)) continue;
      if (target->kind == PlaceKind::missing) {
        // Where no run can make it, it needs no cover.
        if (!writable_holder(target->path)) continue;
        if (unmade && unmade->path == target->path)
          return fail(place_refusal(target->path, "does not exist, and this start holds no claim on it"));
        auto made = make_private_folders(target->path);
        if (!made) return fail(place_refusal(target->path, "cannot be made: " + os_error_text(made.error())));
        if (*made == PlaceMaking::not_for_this_user) continue;
        target->kind = PlaceKind::folder;
      }
      covered.push_back(std::move(*target));
    }
    if (confinement_.runtime_dir) {
      std::optional<PlaceTarget> target = find_place_target(*confinement_.runtime_dir);
      if (target && target->kind == PlaceKind::folder && !known(target->path) && shows(target->path))
        covered.push_back(std::move(*target));
    }
    // A place inside another is hidden with it.
    std::erase_if(covered, [&](const PlaceTarget& place) {
      return std::ranges::any_of(covered, [&](const PlaceTarget& other) {
        return other.path != place.path && lies_in_folder(place.path, other.path);
      });
    });
    for (const PlaceTarget& place : covered)
      if (auto pinned = pin_above(place.path); !pinned)
        return fail(place_refusal(place.path, "cannot be covered: " + os_error_text(pinned.error().second)));
    for (const PlaceTarget& place : covered) {
      if (place.kind == PlaceKind::folder) {
        words({"--tmpfs", place.path.native(), "--remount-ro", place.path.native()});
      } else {
        words({"--ro-bind", "/dev/null", place.path.native()});
      }
    }
    return {};
  }

  const SandboxStart& start_;
  const Confinement& confinement_;
  SandboxCommand command_;
  // The folders the sandbox shows, and those of the host it shows writable.
  std::vector<fs::path> shown_;
  std::vector<fs::path> writable_;
};

}  // namespace

Result<SandboxCommand> sandbox_command(const SandboxStart& start) { return SandboxPlan(start).build(); }

}  // namespace tessarune
