#pragma once
// Helpers of the operations tests: a store on a real "harness.db" in a temporary
// folder, a second raw connection to the same file for setting up and inspecting
// rows, and NewOperation values.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "harness/db_open.h"
#include "harness/harness_test_support.h"
#include "operations/operation_store.h"

namespace tessarune::test {

// A fixed fingerprint-shaped text for tests that do not care about its value.
inline std::string fingerprint_of(const std::string& seed) {
  std::string text(64, '0');
  for (std::size_t i = 0; i < seed.size() && i < 64; ++i) text[i] = "0123456789abcdef"[seed[i] & 0xf];
  return text;
}

inline NewOperation new_operation(const std::string& operation_id, const std::string& request_id,
                                  const std::string& device_id = "device-1", std::int64_t created_at = 1000) {
  return NewOperation{
      .operation_id = operation_id,
      .request_id = request_id,
      .device_id = device_id,
      .action = "read_file",
      .request_fingerprint = fingerprint_of(request_id),
      .workspace_id = std::nullopt,
      .task_id = std::nullopt,
      .created_at = created_at,
      .protocol_version = 1,
      .params = JsonValue::object(),
  };
}

// A store on a fresh harness.db, with a raw connection for looking at its rows.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = open_operations_db(dir_.file("harness.db"));
    ASSERT_TRUE(connection.has_value()) << connection.error();
    connection_ = *connection;
    store_ = std::make_shared<OperationStore>(connection_);
  }

  // A second connection to the same file (as the harness connection would be).
  SqliteConnection& raw() {
    if (!raw_) raw_.emplace(open_raw(dir_.file("harness.db")));
    return *raw_;
  }

  OperationRecord create(const NewOperation& operation) {
    auto outcome = store_->create_operation(operation);
    if (!outcome) throw std::runtime_error(outcome.error());
    return outcome->record;
  }

  OperationRecord move(const std::string& id, OperationState from, OperationState to, std::int64_t now) {
    auto moved = store_->transition_operation(id, from, to, now);
    if (!moved) throw std::runtime_error(moved.error());
    return *moved;
  }

  OperationRecord finish(const std::string& id, OperationState state, std::int64_t completed_at) {
    auto finished = store_->finish_operation(
        id, OperationFinish{.state = state, .side_effect_state = SideEffectState::none, .completed_at = completed_at},
        completed_at);
    if (!finished) throw std::runtime_error(finished.error());
    return *finished;
  }

  std::int64_t count(const std::string& table) { return query_int(raw(), "SELECT COUNT(*) FROM " + table); }

  // Poisons the store's lock as a failure inside a critical section would.
  void poison() {
    (void)connection_->run([](SqliteConnection&) -> int { throw std::runtime_error("failure inside the lock"); });
  }

  TempDir dir_;
  SharedSqliteConnection connection_;
  SharedOperationStore store_;
  std::optional<SqliteConnection> raw_;
};

}  // namespace tessarune::test
