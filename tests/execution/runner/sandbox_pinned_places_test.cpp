// A protected place inside what a confined run may write (a root holding the home
// folder, or the whole device) cannot be moved aside: renaming the folders above it
// fails, so no planted folder takes its place, while the rest of those folders stays
// writable. Through the real runner and the real bubblewrap.

#include <gtest/gtest.h>

#include <string>

#include "execution/execution_test_support.h"
#include "execution/runner/process_runner.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SandboxPinnedPlaces, TheFoldersAboveAProtectedPlaceCannotBeRenamed) {
  // Outside /tmp, which the sandbox replaces by its own even under the device scope.
  test::BuildScratchDir scratch;
  const fs::path home = scratch / "home";
  const fs::path product = home / ".config/tessarune";
  test::write_text(product / "config.json", "{\"worker_url\":\"x\"}\n");
  const std::string script =
      "mv '" + (home / ".config").string() + "' '" + (home / "moved").string() + "' 2>/dev/null && echo moved || "
      "echo kept; echo cache > '" + (home / ".config/cache").string() + "' && echo writable";
  struct Case {
    const char* name;
    bool whole_device;
  };
  for (const Case& c : {Case{"home folder root", false}, Case{"device", true}}) {
    SCOPED_TRACE(c.name);
    Confinement confinement;
    confinement.writable_roots = {home};
    confinement.whole_device = c.whole_device;
    confinement.protected_places = {product};
    const ChildCommand command{"/bin/sh", {"-c", script}, home, {{"PATH", "/usr/bin:/bin"}}, -1, confinement};
    Result<RunningChild> child = RunningChild::start(command);
    ASSERT_TRUE(child) << child.error();
    CollectionOutcome outcome = child->collect(CollectLimits{60s});
    ASSERT_TRUE(outcome.output);
    EXPECT_EQ(outcome.output->stdout_stream.bytes, "kept\nwritable\n");
    EXPECT_FALSE(fs::exists(home / "moved"));
    EXPECT_EQ(test::read_text(product / "config.json"), "{\"worker_url\":\"x\"}\n");
  }
}

}  // namespace
}  // namespace tessarune
