// The working directory of a run: inside the Allowed Roots, judged on its
// canonical path.

#include "execution/policy/working_directory.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Builds one tree of folders and links and asks check_working_directory about places in it,
// comparing the canonical path or the refusal text. The order of the steps matters: work is
// accepted as a root at the start, but refused at the end, once the product's configuration folder
// has been moved inside it.
TEST(WorkingDirectory, ChecksInOrder) {
  testing::TempFolder temp;
  const fs::path work = temp.make_dir("work");
  const fs::path sub = temp.make_dir("work/sub");
  const fs::path outside = temp.make_dir("outside");
  const fs::path workshop = temp.make_dir("workshop");
  const fs::path file = temp.make_file("work/file.txt");
  // The two links cross the border in opposite ways: this one lies outside the root and leads in,
  // the next lies inside and leads out.
  fs::create_directory_symlink(sub, temp.path() / "link-in");
  fs::create_directory_symlink(outside, work / "link-out");
  // The second root is never created, and must neither cause an error nor admit anything.
  const std::vector<std::string> roots = {work.string(), (temp.path() / "gone").string()};

  auto check = [&](const std::string& cwd, const std::vector<std::string>& with) {
    Result<fs::path> canonical = check_working_directory(cwd, with);
    return canonical ? canonical->string() : canonical.error();
  };
  EXPECT_EQ(check(work.string(), {}), "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured");
  EXPECT_EQ(check(work.string(), roots), work.string()) << "a root itself; a missing root is ignored";
  // The canonical form drops both the "sub/.." detour and the trailing slash.
  EXPECT_EQ(check(work.string() + "/sub/../sub/", roots), sub.string());
  EXPECT_EQ(check((temp.path() / "link-in").string(), roots), sub.string()) << "judged by its canonical target";
  EXPECT_EQ(check((work / "missing").string(), roots),
            "PATH_OUTSIDE_ALLOWED_ROOT: Working directory '" + (work / "missing").string() +
                "' does not exist or cannot be resolved");
  // Cut at the NUL, this text would be "/", a folder that exists; it must be refused whole.
  EXPECT_EQ(check(std::string("/\0", 2), roots),
            "PATH_OUTSIDE_ALLOWED_ROOT: Working directory '" + std::string("/\0", 2) +
                "' does not exist or cannot be resolved");
  const std::string outside_text = "PATH_OUTSIDE_ALLOWED_ROOT: Working directory is outside configured Allowed Roots";
  EXPECT_EQ(check(outside.string(), roots), outside_text);
  // The text of this path starts with that of the root, as "workshop" does with "work".
  EXPECT_EQ(check(workshop.string(), roots), outside_text) << "components, not a text prefix";
  EXPECT_EQ(check((work / "link-out").string(), roots), outside_text);
  EXPECT_EQ(check(work.string(), {(temp.path() / "gone").string()}), outside_text);
  // The file lies inside the root, so only the later test of its type refuses it.
  EXPECT_EQ(check(file.string(), roots), "Working directory is not a directory");

  // The product's own folder, inside a root.
  test::ScopedEnv config{{"XDG_CONFIG_HOME", (work / ".config").string()}};
  const fs::path product = temp.make_dir("work/.config/tessarune/history");
  EXPECT_EQ(check(product.string(), roots),
            "SECURITY_BLOCKED: Working directory '" + product.string() + "' is a sensitive location");
  // Nor a folder that holds it: a program working there reaches it.
  for (const fs::path& holder : {work / ".config", work})
    EXPECT_EQ(check(holder.string(), roots),
              "SECURITY_BLOCKED: Working directory '" + holder.string() + "' is a sensitive location");
  EXPECT_EQ(check(sub.string(), roots), sub.string()) << "a folder beside it";
}

}  // namespace
}  // namespace tessarune
