#pragma once
// The operation coordinator: the operations store with the admission scheduler, its
// wake-up signal and the cancellation and mutation-boundary registries.

#include <memory>

#include "operations/operation_store.h"

namespace tessarune {

class OperationCoordinator {
 public:
  explicit OperationCoordinator(SharedOperationStore store) : store_(std::move(store)) {}
  const SharedOperationStore& store() const { return store_; }

 private:
  SharedOperationStore store_;
};

using SharedOperationCoordinator = std::shared_ptr<OperationCoordinator>;

inline SharedOperationCoordinator build_operation_coordinator(SharedOperationStore store) {
  return std::make_shared<OperationCoordinator>(std::move(store));
}

}  // namespace tessarune
