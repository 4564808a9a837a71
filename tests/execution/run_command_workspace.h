#pragma once
// The fixture of the run_command tests that run real programs: a working folder in
// the build folder (programs are never trusted from temporary folders) that is the
// one Allowed Root and a registered workspace of a real harness database, with
// run_command allowed by the policy.

#include <filesystem>
#include <vector>

#include "execution/execution_test_support.h"
#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune::test {

class RunCommandWorkspace : public ExecutorTest {
 protected:
  BuildScratchDir build;
  std::filesystem::path work = build / "work";
  WorkspaceRecord workspace;

  void SetUp() override {
    std::filesystem::create_directories(work);
    set_roots({work.string()});
    set_policy(Capability::run_command, PermissionPolicy::allow);
    Result<HarnessDb> db = open_harness_db(scratch / "harness.db");
    ASSERT_TRUE(db) << db.error();
    state.harness_db = *db;
    workspace = with_db_register_workspace(*db, work.string(), std::nullopt, {work.string()}).value();
  }

  // The workspace's journal, oldest first.
  std::vector<JournalEvent> journal() {
    return with_db_get_task_history(state.harness_db.value(), {.workspace_id = workspace.workspace_id, .limit = 100})
        .value();
  }
};

}  // namespace tessarune::test
