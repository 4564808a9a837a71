#include "execution/programs/trusted_programs.h"

#include <fcntl.h>

#include <mutex>
#include <optional>

#include "execution/programs/executable_digest.h"
#include "execution/trusted_folders.h"
#include "mutation/allowed_roots.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Owned by root, and neither its group nor anyone else may write it.
bool held_by_root_alone(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool held_by_root_alone(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && held_by_root_alone(status);
}

// The file at the canonical `path`, opened one name at a time from "/" without
// following a link, when it is a regular, executable file and it and every folder
// above it are held by root alone.
std::optional<OwnedFd> open_held_by_root(const fs::path& path) {
  OwnedFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || !held_by_root_alone(folder.get())) return std::nullopt;
  std::vector<std::string> names;
  for (const fs::path& name : path.relative_path()) names.push_back(name.native());
  if (names.empty()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    OwnedFd next(::openat(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid() || !held_by_root_alone(next.get())) return std::nullopt;
    folder = std::move(next);
  }
  OwnedFd file(::openat(folder.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || !held_by_root_alone(status) ||
      (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
    return std::nullopt;
  return file;
}

// The first file of that name in the fixed trusted folders, in their order, that
// passes the rule above and lies outside every root.
std::shared_ptr<const TrustedProgram> find_trusted(std::string_view name, const std::vector<fs::path>& roots) {
  for (std::string_view folder : kFixedTrustedFolders) {
    Result<fs::path> canonical = canonicalize_path(fs::path(folder) / name);
    if (!canonical || find_containing_root(*canonical, roots)) continue;
    std::optional<OwnedFd> file = open_held_by_root(*canonical);
    if (!file) continue;
    struct stat status {};
    if (::fstat(file->get(), &status) != 0) continue;
    Result<std::string> digest = executable_sha256(file->get(), status);
    if (!digest || digest->empty()) continue;
    auto program = std::make_shared<TrustedProgram>();
    program->name = std::string(name);
    program->path = std::move(*canonical);
    program->file = std::move(*file);
    program->device = status.st_dev;
    program->inode = status.st_ino;
    program->size = static_cast<std::uint64_t>(status.st_size);
    program->sha256 = std::move(*digest);
    return program;
  }
  return nullptr;
}

struct Registry {
  std::mutex mutex;
  bool loaded = false;
  std::shared_ptr<const TrustedProgram> git;
  std::shared_ptr<const TrustedProgram> gh;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Whether the open file still holds what it held when it was taken (a file written
// over in place keeps its identity, not its content).
bool unchanged(const TrustedProgram& program) {
  struct stat status {};
  if (::fstat(program.file.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) != program.size)
    return false;
  Result<std::string> digest = executable_sha256(program.file.get(), status);
  return digest && *digest == program.sha256;
}

}  // namespace

void load_trusted_programs(const std::vector<std::string>& allowed_roots) {
  const std::vector<fs::path> roots = canonicalize_roots(allowed_roots);
  std::shared_ptr<const TrustedProgram> git = find_trusted("git", roots);
  std::shared_ptr<const TrustedProgram> gh = find_trusted("gh", roots);
  Registry& programs = registry();
  std::lock_guard lock(programs.mutex);
  programs.git = std::move(git);
  programs.gh = std::move(gh);
  programs.loaded = true;
}

std::shared_ptr<const TrustedProgram> trusted_program(TrustedTool tool) {
  Registry& programs = registry();
  std::shared_ptr<const TrustedProgram> program;
  {
    std::unique_lock lock(programs.mutex);
    if (!programs.loaded) {
      lock.unlock();
      load_trusted_programs({});
      lock.lock();
    }
    program = tool == TrustedTool::git ? programs.git : programs.gh;
  }
  if (!program || !unchanged(*program)) return nullptr;
  return program;
}

ToolIdentity tool_identity(const struct stat& status, std::string_view sha256) {
  if (sha256.empty()) return ToolIdentity::none;
  for (const TrustedTool tool : {TrustedTool::git, TrustedTool::gh}) {
    const std::shared_ptr<const TrustedProgram> program = trusted_program(tool);
    if (!program || program->sha256 != sha256 || program->size != static_cast<std::uint64_t>(status.st_size))
      continue;
    const bool itself = status.st_dev == program->device && status.st_ino == program->inode;
    if (tool == TrustedTool::git) return itself ? ToolIdentity::git : ToolIdentity::git_copy;
    return itself ? ToolIdentity::gh : ToolIdentity::gh_copy;
  }
  return ToolIdentity::none;
}

ChildCommand trusted_program_command(const TrustedProgram& program, std::vector<std::string> args,
                                     std::filesystem::path cwd, ChildEnvironment environment) {
  ChildCommand command{program.path, std::move(args), std::move(cwd), std::move(environment), program.file.get()};
  command.argv0 = program.name;
  return command;
}

}  // namespace tessarune
