/*
 * Passes texts from a `Sender` to a `Receiver` through shared state, first in, first out. A push
 * stores the text and then calls the doorbell; the receiver collects with `try_pop`. One mutex
 * guards the texts and the closed flag, another the doorbell, and the two are not held together.
 * Once the receiver closes, pushes are dropped.
 */
#include "bridge/outbound_queue.h"

#include <utility>

namespace tessarune {

void OutboundQueue::Sender::push(std::string text) const {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    shared_->texts.push_back(std::move(text));
  }
  // Rung after the text is stored, so the woken side can find it. `close` takes the same mutex, so
  // once it returns no ring is running or can start.
  std::lock_guard lock(shared_->doorbell_mutex);
  if (shared_->doorbell) shared_->doorbell();
}

OutboundQueue::Receiver& OutboundQueue::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

std::optional<std::string> OutboundQueue::Receiver::try_pop() {
  if (!shared_) return std::nullopt;
  std::lock_guard lock(shared_->mutex);
  if (shared_->texts.empty()) return std::nullopt;
  std::string text = std::move(shared_->texts.front());
  shared_->texts.pop_front();
  return text;
}

bool OutboundQueue::Receiver::empty() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->texts.empty();
}

void OutboundQueue::Receiver::close() {
  if (!shared_) return;
  // Declared outside the lock, so the texts are freed after the mutex is released.
  std::deque<std::string> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    dropped.swap(shared_->texts);
  }
  std::function<void()> doorbell;
  {
    std::lock_guard lock(shared_->doorbell_mutex);
    doorbell.swap(shared_->doorbell);
  }
  shared_.reset();
}

std::pair<OutboundQueue::Sender, OutboundQueue::Receiver> OutboundQueue::make(std::function<void()> doorbell) {
  auto shared = std::make_shared<Shared>();
  shared->doorbell = std::move(doorbell);
  return {Sender(shared), Receiver(shared)};
}

std::function<void(const OperationStateMessage&)> make_queue_outbound(OutboundSender sender) {
  return [sender = std::move(sender)](const OperationStateMessage& message) {
    sender.push(serialize_operation_state_message(message));
  };
}

}  // namespace tessarune
