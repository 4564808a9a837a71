/*
 * Tests whether a grant covers a capability on a path. Two things must hold: the scope kind has to
 * admit the capability, and the target has to resolve to a place the scope contains. The fixture
 * builds real folders and links, because links are judged by where they lead and not by their
 * text. The last two tests take the pieces apart: GrantTarget, which turns an optional path into a
 * canonical one or marks it as not coverable, and the path comparisons, which work on whole
 * components.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "permissions/grant_scope_covers.h"
#include "permissions/grant_target.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

using testing::TempFolder;
using C = Capability;
namespace fs = std::filesystem;

class GrantCoverage : public ::testing::Test {
 protected:
  TempFolder temp;
  fs::path work = temp.make_dir("work");
};

TEST_F(GrantCoverage, ScopeKindsAgainstCapabilitiesAndPaths) {
  // Of the targets inside work, only sub and a.txt are created. Others, such as sub/new/deep and
  // new.txt, stay missing and must be judged all the same, as a create action names a path before
  // it exists.
  temp.make_dir("work/sub");
  temp.make_file("work/a.txt");
  struct Case {
    GrantScope scope;
    Capability capability;
    std::optional<fs::path> target;
    bool covered;
  };
  // workshop/a.txt begins with the same letters as work but lies in a different folder, so it is
  // not covered. Under a directory grant create_file reaches new.txt but not sub/new.txt, whereas
  // create_directory reaches sub/deeper. In this table a call without a target is covered by
  // device scopes alone.
  const Case cases[] = {
      // device: the path-less actions, with or without a path; never a file action
      {GrantScope::device(), C::build_context, std::nullopt, true},
      {GrantScope::device(), C::build_context, work / "sub", true},
      {GrantScope::device(), C::get_device_info, std::nullopt, true},
      {GrantScope::device(), C::list_directory, work, false},
      {GrantScope::device(), C::list_directory, std::nullopt, false},
      {GrantScope::device(), C::inspect_workspace, std::nullopt, false},
      // filesystem_root: under the root or the root itself
      {GrantScope::filesystem_root(work), C::read_file, work / "a.txt", true},
      {GrantScope::filesystem_root(work), C::list_directory, work, true},
      {GrantScope::filesystem_root(work), C::search_files, work / "sub" / "new" / "deep", true},
      {GrantScope::filesystem_root(work), C::inspect_workspace, work / "sub", true},
      {GrantScope::filesystem_root(work), C::read_file, temp.path() / "workshop" / "a.txt", false},
      {GrantScope::filesystem_root(work), C::read_file, std::nullopt, false},
      {GrantScope::filesystem_root(work), C::write_file, work / "a.txt", false},
      {GrantScope::filesystem_root(work), C::get_device_info, work, false},
      // directory: create_file only for direct children
      {GrantScope::directory(work), C::create_file, work / "new.txt", true},
      {GrantScope::directory(work), C::create_file, work / "sub" / "new.txt", false},
      {GrantScope::directory(work), C::create_directory, work / "sub" / "deeper", true},
      {GrantScope::directory(work), C::run_command, work, true},
      {GrantScope::directory(work), C::get_retention_execution, work / "sub", true},
      {GrantScope::directory(work), C::read_file, work / "a.txt", false},
      {GrantScope::directory(work), C::create_directory, std::nullopt, false},
      // exact_path: only patch_file and write_file of that path
      {GrantScope::exact_path(work / "a.txt"), C::write_file, work / "a.txt", true},
      {GrantScope::exact_path(work / "a.txt"), C::patch_file, work / "." / "a.txt", true},
      {GrantScope::exact_path(work / "a.txt"), C::read_file, work / "a.txt", false},
      {GrantScope::exact_path(work / "a.txt"), C::write_file, work / "b.txt", false},
      // a trailing separator and "." make no difference
      {GrantScope::filesystem_root(work.string() + "/"), C::read_file, work / "a.txt", true},
      {GrantScope::directory(work / "."), C::create_directory, work / "sub/", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grant_scope_covers(c.scope, c.capability, c.target), c.covered)
        << grant_scope_kind_text(c.scope.kind) << " " << c.scope.path << " " << capability_name(c.capability) << " "
        << (c.target ? c.target->string() : "(none)");
}

TEST_F(GrantCoverage, ParentReferencesAndRelativePathsAreNeverCovered) {
  temp.make_dir("work/a");
  temp.make_dir("other");
  // "/work/a/../b" would lie under "/work" by its text, yet no grant covers it.
  EXPECT_FALSE(grant_scope_covers(GrantScope::filesystem_root(work), C::read_file, work / "a" / ".." / "b"));
  EXPECT_FALSE(grant_scope_covers(GrantScope::directory(work), C::create_directory, work / "a" / ".."));
  EXPECT_FALSE(grant_scope_covers(GrantScope::device(), C::build_context, work / ".." / "other"));
  // As text, work/a lies under work, but neither path is absolute, so the grant does not cover it.
  EXPECT_FALSE(grant_scope_covers(GrantScope::filesystem_root("work"), C::read_file, fs::path("work/a")));
  // A device grant covers build_context with no path at all, yet a path that is given has to be
  // usable: here the relative path turns a yes into a no.
  EXPECT_FALSE(grant_scope_covers(GrantScope::device(), C::build_context, fs::path("relative/path")));
}

TEST_F(GrantCoverage, LinksAreJudgedByWhereTheyLead) {
  fs::path outside = temp.make_dir("outside");
  temp.make_file("outside/secret.txt");
  fs::create_directory_symlink(outside, work / "escape");
  fs::path inner = temp.make_file("work/inner.txt");
  fs::create_symlink(inner, temp.path() / "alias.txt");

  // A link inside the granted folder that leads out of it is not covered.
  EXPECT_FALSE(grant_scope_covers(GrantScope::filesystem_root(work), C::read_file, work / "escape" / "secret.txt"));
  // new.txt does not exist, so the link in its parent must be followed: the file would land in
  // outside, not directly in work.
  EXPECT_FALSE(grant_scope_covers(GrantScope::directory(work), C::create_file, work / "escape" / "new.txt"));
  // A link elsewhere that leads to the granted file is the granted file.
  EXPECT_TRUE(grant_scope_covers(GrantScope::exact_path(inner), C::write_file, temp.path() / "alias.txt"));
}

TEST(GrantTarget, ResolvesOnceAndTellsTheThreeStatesApart) {
  EXPECT_FALSE(GrantTarget::none().given());
  // Having no path counts as coverable, in line with device grants covering calls without a
  // target. An unusable path is a different state: given, but not coverable.
  EXPECT_TRUE(GrantTarget::none().coverable());
  GrantTarget up = GrantTarget::resolve(fs::path("/tmp/../etc"));
  EXPECT_TRUE(up.given());
  EXPECT_FALSE(up.coverable());
  // None of these components is expected to exist, and the path still resolves to itself, so a
  // file can be judged before it is created.
  GrantTarget missing = GrantTarget::resolve(fs::path("/no-such-tessarune-dir/x/y.txt"));
  ASSERT_TRUE(missing.resolved());
  EXPECT_EQ(missing.canonical(), fs::path("/no-such-tessarune-dir/x/y.txt"));
}

TEST(GrantPaths, CompareWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool under;
    bool equal;
  };
  // Lying under a root includes the root itself, so /a is under /a. A dot component or a trailing
  // slash changes nothing; /ab/x is not under /a because ab and a are different components, and
  // /A/b is not because case counts.
  for (const Case& c : {Case{"/a/b", "/a", true, false}, Case{"/a", "/a", true, true}, Case{"/a/", "/a", true, true},
                        Case{"/a/./b", "/a/b", true, true}, Case{"/ab/x", "/a", false, false},
                        Case{"/a", "/a/b", false, false}, Case{"/A/b", "/a", false, false},
                        Case{"", "/a", false, false}, Case{"/a", "", false, false}}) {
    EXPECT_EQ(path_lies_under(c.path, c.root), c.under) << c.path << " under " << c.root;
    EXPECT_EQ(path_equals(c.path, c.root), c.equal) << c.path << " equals " << c.root;
  }
}

}  // namespace
}  // namespace tessarune
