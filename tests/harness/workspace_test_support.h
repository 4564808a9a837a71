/*
 * Setup creates the allowed root, opens the database and keeps the handle in db_, which the row
 * helpers and the derived tests share. A derived fixture that adds its own setup must call this
 * one before it touches db_.
 */
#pragma once
// A harness database in a scratch folder with one Allowed Root ("work"), for the
// tests of the workspace registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/db_open.h"
#include "support/temp_dir.h"
#include "support/workspace_rows.h"

namespace tessarune::test {

class WorkspaceDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root());
    Result<HarnessDb> opened = open_harness_db(scratch_ / "data" / "harness.db");
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }
  std::filesystem::path root() const { return scratch_ / "work"; }
  std::string text(const std::filesystem::path& path) const { return path.string(); }
  std::vector<std::string> roots() const { return {text(root())}; }
  void insert(const testing::WorkspaceRow& row) {
    (void)db_.connection->run([&](SqliteConnection& connection) { testing::insert_workspace_row(connection, row); });
  }
  void execute(const std::string& sql) {
    (void)db_.connection->run([&](SqliteConnection& connection) {
      auto done = connection.execute_batch(sql);
      ASSERT_TRUE(done) << done.error().display();
    });
  }

  // Members are destroyed in reverse order, so db_ goes before scratch_, whose folder holds the
  // database file.
  ScratchDir scratch_;
  HarnessDb db_;
};

}  // namespace tessarune::test
