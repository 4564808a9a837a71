// The project stack and instruction documents found in a folder, and the snapshot
// that carries them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "harness/workspace/dev_state.h"
#include "platform/clock.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Builds small project folders on disk and checks what detect_project_stack and
// find_instruction_files make of them, then checks that a captured snapshot carries both results
// together with the git state and the time. The stack tests are tables: each row fills a folder
// named after it and lists the tags and manifests expected. Both lists are compared in order, so a
// change in sorting fails as surely as a change in detection.
TEST(DevState, ProjectStackFromTheFolderItself) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // "dir/" makes a folder
    Names tags;
    Names manifests;
  };
  // Tags and manifests are expected sorted by byte value, capitals first, whatever order the files
  // were made in. Beside a package.json, tsconfig.json adds the typescript tag but is not listed
  // as a manifest; alone it is listed. If package.json is not valid UTF-8, that tag is not added
  // either. The name react-dom does not count as react, while vue and svelte count even outside a
  // dependencies object. A src-tauri folder gives a tag without a manifest, and a folder named
  // go.mod gives neither.
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}},
      {"mixed",
       {{"package.json", R"({"devDependencies":{"typescript":"5","@tauri-apps/api":"2"},"dependencies":{"react":"18"}})"},
        {"Cargo.toml", ""}},
       {"javascript", "node", "react", "rust", "tauri", "typescript"},
       {"Cargo.toml", "package.json"}},
      {"package-and-tsconfig", {{"package.json", "{}"}, {"tsconfig.json", "{}"}},
       {"javascript", "node", "typescript"}, {"package.json"}},
      {"tsconfig-alone", {{"tsconfig.json", "{}"}}, {"typescript"}, {"tsconfig.json"}},
      {"react-dom-only", {{"package.json", R"({"dependencies":{"react-dom":"18"}})"}}, {"javascript", "node"},
       {"package.json"}},
      {"vue-svelte", {{"package.json", R"({"vue":1,"svelte":2})"}}, {"javascript", "node", "svelte", "vue"},
       {"package.json"}},
      {"requirements", {{"requirements.txt", ""}}, {"python"}, {"requirements.txt"}},
      {"python-all", {{"Pipfile", ""}, {"pyproject.toml", ""}, {"requirements.txt", ""}}, {"python"},
       {"Pipfile", "pyproject.toml", "requirements.txt"}},
      {"go", {{"go.mod", ""}}, {"go"}, {"go.mod"}},
      {"wrangler", {{"wrangler.toml", ""}, {"wrangler.jsonc", ""}}, {"cloudflare-worker"},
       {"wrangler.jsonc", "wrangler.toml"}},
      {"src-tauri", {{"src-tauri/", ""}}, {"tauri"}, {}},
      {"invalid-utf8", {{"package.json", "{\"typescript\": \"\xff\xfe\"}"}, {"tsconfig.json", ""}},
       {"javascript", "node"}, {"package.json"}},
      {"folder-named-like-a-manifest", {{"go.mod/", ""}}, {}, {}},
  };
  test::ScratchDir scratch;
  for (const Case& c : cases) {
    // A folder for each case keeps one row's files from being detected in the next.
    const fs::path root = scratch / c.name;
    fs::create_directories(root);
    for (const auto& [name, content] : c.files) {
      if (name.ends_with('/')) {
        fs::create_directories(root / name);
      } else {
        test::write_text(root / name, content);
      }
    }
    auto [tags, manifests] = detect_project_stack(root);
    EXPECT_EQ(tags, c.tags) << c.name;
    EXPECT_EQ(manifests, c.manifests) << c.name;
  }
}

TEST(DevState, APackageJsonIsReadOnlyWhenItIsNoLinkAndAtMostOneMebibyte) {
  constexpr std::size_t kMebibyte = 1024 * 1024;
  const std::string react = R"({"dependencies":{"react":"18"}})";
  test::ScratchDir scratch;
  // This file lies outside the case folders and names react, so following a link to it would show
  // up as an extra react tag.
  const fs::path elsewhere = scratch / "elsewhere.json";
  test::write_text(elsewhere, react);
  struct Case {
    std::string name;
    std::function<void(const fs::path& package_json)> make;
    Names tags;
  };
  auto sized = [&](std::size_t size) {
    // Trailing spaces keep the JSON valid at any size: the text is 31 bytes, so the limit case
    // adds 1,048,545 spaces. A size below 31 would wrap the unsigned subtraction. The size is
    // captured by value because the returned lambda outlives the call that made it.
    return [&react, size](const fs::path& p) { test::write_text(p, react + std::string(size - react.size(), ' ')); };
  };
  const std::vector<Case> cases = {
      {"exactly-the-limit", sized(kMebibyte), {"javascript", "node", "react"}},
      {"one-byte-over", sized(kMebibyte + 1), {"javascript", "node"}},
      {"sparse-two-gibibytes",
       [&](const fs::path& p) {
         test::write_text(p, react);
         // Growing the file this way leaves a hole where the file system supports it, so two
         // gibibytes need not be written. The valid JSON at the start would still give the react
         // tag if only a first part were read.
         fs::resize_file(p, std::uintmax_t{2} * 1024 * kMebibyte);
       },
       {"javascript", "node"}},
      {"link-to-a-file-outside", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }, {"javascript", "node"}},
      {"link-beside", [&](const fs::path& p) {
         test::write_text(p.parent_path() / "real.json", react);
         // A relative link target is resolved from the link's own folder, so this one points to
         // the file just written beside it. Even such a link is not followed.
         fs::create_symlink("real.json", p);
       },
       {"javascript", "node"}},
  };
  for (const Case& c : cases) {
    const fs::path root = scratch / c.name;
    fs::create_directories(root);
    c.make(root / "package.json");
    auto [tags, manifests] = detect_project_stack(root);
    // A package.json that is not read still names the project a node one.
    EXPECT_EQ(tags, c.tags) << c.name;
    // Being listed as a manifest depends on the name being there, not on the content being read.
    EXPECT_EQ(manifests, Names{"package.json"}) << c.name;
  }
}

TEST(DevState, InstructionDocumentsInTheirFixedOrder) {
  test::ScratchDir scratch;
  EXPECT_TRUE(find_instruction_files(scratch.path()).empty());
  test::write_text(scratch / "README", "");
  test::write_text(scratch / "README.md", "");
  test::write_text(scratch / "ARCHITECTURE.md", "");
  test::write_text(scratch / "CLAUDE.md", "");
  // A folder with the name of an instruction document must not be listed, so AGENTS.md is absent
  // from the result below.
  fs::create_directories(scratch / "AGENTS.md");
  // A link to a file counts as the file.
  fs::create_symlink(scratch / "README", scratch / "HARNESS.md");
  // The expected order is neither alphabetical nor the order of creation: README.md comes before
  // README, and ARCHITECTURE.md comes last.
  EXPECT_EQ(find_instruction_files(scratch.path()), (Names{"README.md", "README", "CLAUDE.md", "HARNESS.md",
                                                           "ARCHITECTURE.md"}));
}

TEST(DevState, ASnapshotHoldsTheRepositoryAndTheProject) {
  test::ScratchDir scratch;
  // The fixed clock gives milliseconds and the snapshot keeps whole seconds, so 1,700,000,123,456
  // becomes 1,700,000,123 and the last 456 are dropped.
  ScopedUnixClock clock([] { return std::int64_t{1'700'000'123'456}; });
  const DevState plain = capture_dev_state(scratch.path());
  EXPECT_EQ(plain.observed_at, 1'700'000'123u);
  EXPECT_FALSE(plain.git.is_repo);
  EXPECT_TRUE(plain.stack_tags.empty() && plain.manifests.empty() && plain.instruction_refs.empty());

  test::GitFixture repo(scratch / "repo");
  repo.write("go.mod", "module x\n");
  repo.write("README.md", "# x\n");
  // The repository has a single commit, so its id is expected both as the head and as the root
  // commit. A second commit would make the two differ.
  const std::string root = repo.commit_all();
  const CapturedDevState captured = capture_dev_state_with_root_commit(scratch / "repo");
  EXPECT_TRUE(captured.dev_state.git.is_repo);
  EXPECT_EQ(captured.dev_state.git.head, root);
  EXPECT_EQ(captured.root_commit, root);
  EXPECT_EQ(captured.dev_state.stack_tags, Names{"go"});
  EXPECT_EQ(captured.dev_state.manifests, Names{"go.mod"});
  EXPECT_EQ(captured.dev_state.instruction_refs, Names{"README.md"});
}

}  // namespace
}  // namespace tessarune
