#pragma once
// The Worker's messages that ask the device for stat_file of a path, on either road,
// and the device set-up that answers them inside a registered workspace.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "harness/workspace/workspace_access.h"
#include "operations/request_fingerprint.h"
#include "records/json/value.h"
#include "state/app_state.h"

namespace tessarune::test {

enum class Road { command, durable };

// stat_file of `path` under request (and operation) id `id`: a command, or the
// dispatch of a durable operation.
inline JsonValue stat_file_request(Road road, const std::string& id, const std::string& path) {
  const JsonValue params = {{"path", path}};
  if (road == Road::command)
    return {{"type", "command"}, {"request_id", id}, {"action", "stat_file"}, {"params", params}};
  return {{"type", "operation_dispatch"},
          {"protocol_version", 1},
          {"operation_id", id},
          {"request_id", id},
          {"action", "stat_file"},
          {"params", params},
          {"created_at", 1000},
          {"request_fingerprint", compute_request_fingerprint(1, "stat_file", params)}};
}

// Makes `root` the one Allowed Root, lets stat_file run without a question and
// registers `workspace` (a folder under the root); the workspace's record, none when
// the registration failed (a test failure).
inline std::optional<WorkspaceRecord> allow_stat_file_in_workspace(AppState& state, const std::filesystem::path& root,
                                                                   const std::filesystem::path& workspace) {
  (void)state.data->run([&](AppStateData& data) {
    data.config.allowed_roots = {root.string()};
    data.config.permissions.set_policy(Capability::stat_file, PermissionPolicy::allow);
  });
  Result<WorkspaceRecord> registered =
      with_db_register_workspace(*state.harness_db, workspace.string(), std::nullopt, {root.string()});
  EXPECT_TRUE(registered) << registered.error();
  if (!registered) return std::nullopt;
  return *registered;
}

}  // namespace tessarune::test
