// A page command that writes to the harness (a workspace's trust policy) answers
// only once its write is durable: with the database's syncs failing, its answer is
// that failure, not the saved policy.

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/dispatch.h"
#include "harness/workspace/workspace_access.h"
#include "support/controlled_syncs.h"
#include "support/memory_credential_store.h"
#include "support/recording_page_events.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "state/create_app_state.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Registers a project folder under an allowed root, then sets its policy twice: first with working
// syncs, then with failing ones, so the second answer can differ only through the sync or the
// mode.
TEST(HarnessAnswers, ASavedTrustPolicyIsAnsweredOnceItIsDurable) {
  test::ScopedUserFolders folders;
  test::ScratchDir scratch;
  const fs::path root = fs::canonical(scratch.path());
  fs::create_directories(root / "project");
  AppState state = create_app_state(std::make_shared<test::MemoryCredentialStore>());
  (void)state.data->run([&](AppStateData& data) { data.config.allowed_roots = {root.string()}; });
  ASSERT_TRUE(state.harness_db);
  Result<WorkspaceRecord> workspace =
      with_db_register_workspace(*state.harness_db, (root / "project").string(), std::nullopt, {root.string()});
  ASSERT_TRUE(workspace) << workspace.error();

  // The callback writes into a local variable by reference, so the command must answer before
  // dispatch_invoke_command returns. EXPECT_TRUE(answer) checks just that. The returned bool and
  // the answer are separate: the dispatch is expected to return true even when the command itself
  // fails.
  auto set_policy = [&](const std::string& mode) {
    std::optional<Result<JsonText>> answer;
    EXPECT_TRUE(dispatch_invoke_command(
        "set_workspace_trust_policy",
        {{"workspaceId", workspace->workspace_id}, {"mode", mode}, {"sandboxScope", "workspace"}},
        std::make_shared<testing::RecordingPageEvents>(), state,
        [&answer](Result<JsonText> a) { answer = std::move(a); }));
    EXPECT_TRUE(answer);
    return answer.value_or(fail("no answer"));
  };

  // Created after the workspace is registered, so the setup writes are over before the syncs come
  // under control.
  testing::ControlledSyncs syncs;
  Result<JsonText> saved = set_policy("approve_for_me");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_NE(saved->text.find(R"("approve_for_me")"), std::string::npos) << saved->text;

  // This text must come back unchanged at the end of the DB_ERROR answer below.
  syncs.fail_with("fdatasync failed: Input/output error");
  Result<JsonText> refused = set_policy("full_access");
  ASSERT_FALSE(refused) << refused->text;
  EXPECT_EQ(refused.error(), "DB_ERROR: Failed to sync harness database: fdatasync failed: Input/output error");
}

}  // namespace
}  // namespace tessarune
