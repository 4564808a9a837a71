#pragma once
// The durable store of operations, on the second connection to "harness.db".

#include <cstdint>
#include <memory>
#include <vector>

#include "harness/db_open.h"
#include "operations/operation_record.h"
#include "records/result.h"

namespace tessarune {

class OperationStore {
 public:
  explicit OperationStore(SharedSqliteConnection connection) : connection_(std::move(connection)) {}

  // Closes every operation an earlier process left unfinished; answers the records it changed.
  Result<std::vector<OperationRecord>> recover_operations_after_restart(std::int64_t now);

 private:
  SharedSqliteConnection connection_;
};

using SharedOperationStore = std::shared_ptr<OperationStore>;

}  // namespace tessarune
