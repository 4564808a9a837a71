#include "operations/operation_store.h"

namespace tessarune {

Result<std::vector<OperationRecord>> OperationStore::recover_operations_after_restart(std::int64_t) {
  return std::vector<OperationRecord>{};
}

}  // namespace tessarune
