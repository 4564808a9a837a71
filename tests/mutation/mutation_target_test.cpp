/*
 * Exercises the two gates a path passes before a file is written: `mutation_file_policy`, which
 * judges name, protected folder and link, and `check_creatable_file`, which also settles the
 * allowed roots and the target's state. The fourth argument of the latter picks the mode: false
 * creates and requires that nothing is there, true changes and requires an existing regular text
 * file. The fixture lays out a root and a folder beside it, and the `create` and `change` helpers
 * fix the mode. Refusals are compared as whole strings, code prefix included, so rewording a
 * message breaks these tests.
 */
#include "mutation/mutation_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mutation/mutation_policy.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_text;

// Holds no place, so refusals in tests that pass it come from the path, the file or the roots.
const ProtectedLocations kNoProtectedPlaces({});

TEST(MutationPolicy, JudgesTheNameThenTheLink) {
  ScratchDir dir;
  struct Case {
    std::string name;
    Result<void> expected;
  };
  const Result<void> sensitive = fail("SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy");
  const Result<void> extensionless = fail("UNSUPPORTED_FILE_TYPE: Extensionless files are blocked for mutation");
  // Sensitive names match in any letter case, while the exempted names match exactly. So
  // `.env.example` passes, but `.ENV.EXAMPLE` misses the exemption and is then refused for its
  // extension, lowered to `.example`. In the same way `Makefile` passes and `makefile` counts as
  // extensionless. A leading dot starts no extension, whereas a trailing dot gives an empty one.
  const Case cases[] = {
      {"ID_RSA", sensitive},
      {"Server.PEM", sensitive},
      {".env", sensitive},
      {"x.key", sensitive},
      {".env.example", {}},
      {".ENV.EXAMPLE", fail("UNSUPPORTED_FILE_TYPE: Unsupported file extension '.example'")},
      {"Makefile", {}},
      {"makefile", extensionless},
      {".bashrc", extensionless},
      {"notes.", fail("UNSUPPORTED_FILE_TYPE: Unsupported file extension '.'")},
      {"Main.RS", {}},
      {"tool.exe", fail("UNSUPPORTED_FILE_TYPE: Unsupported file extension '.exe'")},
      {"bad\xff.txt", {}},
  };
  // None of these files is created, so the verdict has to come from the name alone and a missing
  // file must not be an error here.
  for (const Case& c : cases) {
    EXPECT_EQ(mutation_file_policy(dir / c.name, kNoProtectedPlaces), c.expected) << c.name;
  }

  // Both link and target carry an accepted extension, which leaves the link itself as the only
  // ground for refusal.
  write_text(dir / "real.md", "x");
  fs::create_symlink(dir / "real.md", dir / "link.md");
  EXPECT_EQ(mutation_file_policy(dir / "link.md", kNoProtectedPlaces),
            fail("SYMLINK_MUTATION_BLOCKED: Direct mutation of symlinks is blocked"));
  // `real.md` passes by name, so only the list holding its parent folder can make it sensitive.
  EXPECT_EQ(mutation_file_policy(dir / "real.md", ProtectedLocations({dir.path()})), sensitive)
      << "the product's folders are sensitive whatever the name";
}

class MutationTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "src");
    fs::create_directories(outside);
    write_text(root / "src" / "main.rs", "fn main() {}\n");
    // A directory with a file's extension gets past the name rules, so the cases using it reach
    // the check on what kind of entry it is.
    fs::create_directories(root / "data.json");
  }
  Result<MutationTarget> create(const std::string& path) const {
    return check_creatable_file(path, {root.string()}, false, std::nullopt, kNoProtectedPlaces);
  }
  // Without `expected` no digest is compared. An empty string is still a value: it is compared and
  // fails.
  Result<MutationTarget> change(const std::string& path, std::optional<std::string> expected = std::nullopt) const {
    return check_creatable_file(path, {root.string()}, true, expected, kNoProtectedPlaces);
  }
  std::string at(std::string_view relative) const { return (root / relative).string(); }

  // Members are initialised in declaration order, and `root` and `outside` are built from `dir`,
  // so it has to stay first.
  ScratchDir dir;
  fs::path root = dir / "work";
  fs::path outside = dir / "outside";
};

TEST_F(MutationTargets, CreateModeRefusals) {
  fs::create_symlink(outside, root / "escape");
  struct Case {
    std::string path;
    std::string error;
  };
  // The parent folder is settled before the name: it must resolve, then lie inside a root, and
  // only then is the file name judged. The `escape` link therefore fails by where it leads,
  // although its own path lies under the root. An existing directory counts as existing just as a
  // file does. The explicit length 7 keeps the embedded NUL in the string; a path cut at that byte
  // would name something else, such as `src/a`.
  const Case cases[] = {
      {"/", "PATH_OUTSIDE_ALLOWED_ROOT: Invalid file path without parent directory"},
      {"", "PATH_OUTSIDE_ALLOWED_ROOT: Invalid file path without parent directory"},
      {"relative.md", "PATH_OUTSIDE_ALLOWED_ROOT: Parent directory does not exist or cannot be resolved"},
      {at("missing/new.md"), "PATH_OUTSIDE_ALLOWED_ROOT: Parent directory does not exist or cannot be resolved"},
      {at("escape/new.md"), "PATH_OUTSIDE_ALLOWED_ROOT: Parent directory is outside Allowed Roots"},
      {(outside / "new.md").string(), "PATH_OUTSIDE_ALLOWED_ROOT: Parent directory is outside Allowed Roots"},
      {at("src/.."), "UNSUPPORTED_FILE_TYPE: Invalid file name"},
      {at("src/bad\xff.md"), "UNSUPPORTED_FILE_TYPE: Invalid file name"},
      {at("src/.env"), "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy"},
      {at("src/main.rs"), "FILE_ALREADY_EXISTS: File already exists. Use patch_file or write_file to modify existing files."},
      {at("data.json"), "FILE_ALREADY_EXISTS: File already exists. Use patch_file or write_file to modify existing files."},
      {at("src") + std::string("/a\0b.md", 7), "UNSUPPORTED_FILE_TYPE: Invalid file name"},
      {at("sr") + std::string("\0c/b.md", 7), "PATH_OUTSIDE_ALLOWED_ROOT: Parent directory does not exist or cannot be resolved"},
  };
  for (const Case& c : cases) {
    Result<MutationTarget> target = create(c.path);
    // Asserting first ends the test before `error()` is asked of a success.
    ASSERT_FALSE(target) << c.path;
    EXPECT_EQ(target.error(), c.error) << c.path;
  }
  // Doubled separators and `.` vanish from the answered path, and there is no current content
  // because the file is new.
  Result<MutationTarget> fresh = create(root.string() + "//src/./new.md");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->path, root / "src" / "new.md");
  EXPECT_FALSE(fresh->current_content);
}

TEST_F(MutationTargets, ChangeModeRefusals) {
  // These two sizes sit on either side of the limit: 1,000,000 bytes pass and one more is refused.
  write_text(root / "exact.txt", std::string(1'000'000, 'a'));
  write_text(root / "over.txt", std::string(1'000'001, 'a'));
  write_text(root / "nul.txt", std::string("a\0b", 3));
  // Byte 0xE9 opens a three-byte sequence in UTF-8, and here nothing follows it.
  write_text(root / "latin.txt", "caf\xe9");
  write_text(outside / "secret.txt", "s");
  // Change mode judges a link by its target: the first leads out of the root and is refused, the
  // second stays inside and is accepted.
  fs::create_symlink(outside / "secret.txt", root / "out.txt");
  fs::create_symlink(root / "src" / "main.rs", root / "in.rs");
  const std::string digest = sha256_hex("fn main() {}\n");
  std::string upper = digest;
  // The cast to unsigned char is needed because `toupper` is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string path;
    std::optional<std::string> expected;
    std::string error;
  };
  // The digest comparison is exact, so the right digest in capitals is refused like a wrong one,
  // and the message quotes both values so that the caller can see the difference.
  const Case cases[] = {
      {at("missing.txt"), std::nullopt, "FILE_NOT_FOUND: Target file does not exist or cannot be resolved"},
      {at("out.txt"), std::nullopt, "PATH_OUTSIDE_ALLOWED_ROOT: Target file is outside Allowed Roots"},
      {at("data.json"), std::nullopt, "UNSUPPORTED_FILE_TYPE: Target path is not a regular file"},
      {at("over.txt"), std::nullopt, "WRITE_TOO_LARGE: Target file exceeds the 1 MB limit"},
      {at("nul.txt"), std::nullopt, "UNSUPPORTED_ENCODING: Binary/NUL-containing files are blocked"},
      {at("latin.txt"), std::nullopt, "UNSUPPORTED_ENCODING: File is not valid UTF-8"},
      {at("src/main.rs"), upper,
       "FILE_CHANGED: Expected sha256 '" + upper + "' does not match current file sha256 '" + digest +
           "'. Please re-read the file."},
      {at("src/main.rs"), "",
       "FILE_CHANGED: Expected sha256 '' does not match current file sha256 '" + digest + "'. Please re-read the file."},
  };
  for (const Case& c : cases) {
    Result<MutationTarget> target = change(c.path, c.expected);
    ASSERT_FALSE(target) << c.path;
    EXPECT_EQ(target.error(), c.error) << c.path;
  }

  EXPECT_TRUE(change(at("exact.txt"))) << "1,000,000 bytes pass";
  Result<MutationTarget> through_link = change(at("in.rs"), digest);
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_EQ(through_link->path, root / "src" / "main.rs") << "the canonical file";
  EXPECT_EQ(through_link->current_content, "fn main() {}\n");
}

TEST_F(MutationTargets, RootsThatDoNotResolveAreDropped) {
  // Once the unresolvable root is dropped nothing remains, so the message speaks of missing
  // configuration and not of a path outside.
  EXPECT_EQ(check_creatable_file(at("src/new.md"), {(dir / "gone").string()}, false, std::nullopt, kNoProtectedPlaces)
                .error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots are configured");
  // A root that is gone does not spoil the others, and a trailing separator on a good root does
  // not matter.
  EXPECT_TRUE(check_creatable_file(at("src/new.md"), {(dir / "gone").string(), root.string() + "/"}, false,
                                   std::nullopt, kNoProtectedPlaces));
}

}  // namespace
}  // namespace tessarune
