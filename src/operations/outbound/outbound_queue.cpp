#include "operations/outbound/outbound_queue.h"

#include <utility>
#include <vector>

namespace tessarune {

void OutboundQueue::ring(Shared& shared) {
  std::lock_guard lock(shared.doorbell_mutex);
  if (shared.doorbell) shared.doorbell();
}

void OutboundQueue::Sender::push(std::string text, FlushMark mark) const {
  push_entry(std::move(text), std::move(mark), DeliveryHold());
}

std::shared_ptr<OutboundDelivery> OutboundQueue::Sender::push_watched(std::string text, FlushMark mark) const {
  auto delivery = std::make_shared<OutboundDelivery>();
  push_entry(std::move(text), std::move(mark), DeliveryHold(delivery));
  return delivery;
}

// A text that is not queued lets go of its delivery hold here: never written.
void OutboundQueue::Sender::push_entry(std::string text, FlushMark mark, DeliveryHold hold) const {
  if (!shared_) return;
  std::shared_ptr<CommitFlusher> flusher = mark.flusher.lock();
  const std::uint64_t position = mark.position;
  const FlushUrgency urgency = mark.urgency;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    shared_->texts.push_back(Entry{std::move(text), std::move(mark), std::move(hold)});
  }
  // A text that waits for its flush rings once the flush is done (at once when it is
  // already): ringing now would only wake the reader to find it still waiting.
  if (flusher && position != 0) {
    flusher->when_flushed(position, [weak = std::weak_ptr<Shared>(shared_)] {
      if (std::shared_ptr<Shared> shared = weak.lock()) ring(*shared);
    }, urgency);
    return;
  }
  ring(*shared_);
}

OutboundQueue::Receiver& OutboundQueue::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

std::optional<std::string> OutboundQueue::Receiver::try_pop() {
  std::optional<Popped> popped = try_pop_held();
  if (!popped) return std::nullopt;
  return std::move(popped->text);
}

std::optional<OutboundQueue::Receiver::Popped> OutboundQueue::Receiver::try_pop_held() {
  if (!shared_) return std::nullopt;
  std::vector<DeliveryHold> never_written;  // let go of outside the lock
  std::lock_guard lock(shared_->mutex);
  while (!shared_->texts.empty()) {
    Entry& oldest = shared_->texts.front();
    const CommitFlusher::Progress progress = oldest.mark.progress();
    if (progress == CommitFlusher::Progress::pending) return std::nullopt;
    Popped popped{std::move(oldest.text), std::move(oldest.delivery)};
    shared_->texts.pop_front();
    // What could not be made durable is never reported.
    if (progress == CommitFlusher::Progress::flushed) return popped;
    never_written.push_back(std::move(popped.delivery));
  }
  return std::nullopt;
}

bool OutboundQueue::Receiver::empty() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->texts.empty();
}

void OutboundQueue::Receiver::close() {
  if (!shared_) return;
  std::deque<Entry> dropped;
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

std::function<void(const OperationStateMessage&)> make_queue_outbound(OutboundSender sender,
                                                                     std::function<FlushMark()> mark_of_state) {
  return [sender = std::move(sender), mark_of_state = std::move(mark_of_state)](const OperationStateMessage& message) {
    FlushMark mark = mark_of_state ? mark_of_state() : FlushMark{};
    // The end of the action usually follows its start closely: one sync then serves
    // both. An action with side effects asks for the flush itself before it starts.
    if (message.state == OperationState::running) mark.urgency = FlushUrgency::soon;
    sender.push(serialize_operation_state_message(message), std::move(mark));
  };
}

}  // namespace tessarune
