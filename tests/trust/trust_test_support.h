#pragma once
// Helpers of the trust tests: a migrated harness database in a temporary folder,
// with workspaces registered by plain inserts.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "support/temp_folder.h"

namespace tessarune::testing {

class HarnessFixture : public ::testing::Test {
 protected:
  TempFolder temp;
  HarnessDb db = open_harness_db(temp.path() / "harness.db").value();

  void sql(const std::string& text) {
    auto done = with_harness_db(db, [&](SqliteConnection& connection) -> Result<void> {
      auto ran = connection.execute_batch(text);
      if (!ran) return fail(ran.error().display());
      return {};
    });
    ASSERT_TRUE(done) << done.error() << "\n" << text;
  }

  void register_workspace(const std::string& id, const std::string& name, const std::filesystem::path& root) {
    sql("INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
        "instruction_refs_json, created_at, last_seen_at) VALUES ('" +
        id + "', '" + name + "', '" + root.string() + "', 'none', '[]', '[]', '2024-01-01T00:00:00Z', " +
        "'2024-01-01T00:00:00Z')");
  }

  // Stores a row the schema's checks would refuse, as a hand edit of the file could.
  void store_raw_policy(const std::string& id, const std::string& mode, const std::string& scope,
                        const std::string& credential) {
    sql("PRAGMA ignore_check_constraints = ON; INSERT OR REPLACE INTO workspace_trust_policies VALUES ('" + id +
        "', '" + mode + "', '" + scope + "', '" + credential + "', 1); PRAGMA ignore_check_constraints = OFF;");
  }

  void poison_the_lock() {
    auto poisoned = with_harness_db(db, [](SqliteConnection&) -> Result<void> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(poisoned);
  }
};

}  // namespace tessarune::testing
