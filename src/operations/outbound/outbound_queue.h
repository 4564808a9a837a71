#pragma once
// The outbound queue of one bridge connection: an unbounded first-in-first-out queue
// of JSON texts. Any thread may push through a sender without waiting; the session is
// the only reader. Texts pushed after the queue closed are dropped without an error.
//
// A text that reports a stored state carries the flush mark of that state: it (and
// everything pushed after it) stays in the queue until the mark is flushed, so no
// text tells the Worker of a state that a crash could take back. A text whose flush
// failed is dropped.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "harness/commit_flusher.h"
#include "operations/outbound/outbound_delivery.h"
#include "records/operation_messages.h"

namespace tessarune {

class OutboundQueue {
  struct Shared;

 public:
  // The producers' end; copies share the one queue.
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Appends the text and rings the reader's doorbell: at once, or, for a text with a
    // mark, once the mark is flushed; dropped when the queue is closed (or when this
    // sender belongs to no queue).
    void push(std::string text, FlushMark mark = {}) const;
    // The same, with a way to learn whether the text was written (see
    // OutboundDelivery): never, at once, when the queue is closed.
    std::shared_ptr<OutboundDelivery> push_watched(std::string text, FlushMark mark = {}) const;

   private:
    void push_entry(std::string text, FlushMark mark, DeliveryHold hold) const;
    std::shared_ptr<Shared> shared_;
  };

  // The reader's end. Dropping it closes the queue.
  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept;
    ~Receiver() { close(); }

    // The oldest text, once its mark is flushed; none while the queue is empty or its
    // oldest text still waits for its flush.
    std::optional<std::string> try_pop();
    // The same, with the hold on the text's delivery: the writer marks it written.
    struct Popped {
      std::string text;
      DeliveryHold delivery;
    };
    std::optional<Popped> try_pop_held();
    bool empty() const;
    // Drops what is queued and every later push; waits for a doorbell call in flight,
    // so the doorbell is never rung after this returns.
    void close();

   private:
    std::shared_ptr<Shared> shared_;
  };

  // `doorbell` is called after every accepted push that may leave at once, outside the
  // queue's lock, from the pushing thread, and for a text that waited for its flush
  // once the flush is done (from the flusher's thread); it must not block.
  static std::pair<Sender, Receiver> make(std::function<void()> doorbell);

 private:
  struct Entry {
    std::string text;
    FlushMark mark;
    DeliveryHold delivery;  // empty for a text nobody watches
  };
  static void ring(Shared& shared);

  struct Shared {
    mutable std::mutex mutex;
    std::deque<Entry> texts;
    bool closed = false;
    std::mutex doorbell_mutex;
    std::function<void()> doorbell;
  };
};

using OutboundSender = OutboundQueue::Sender;

// The sink through which a durable operation reports "operation_state": each call
// writes the message as JSON text and pushes it without waiting, with the flush mark
// that `mark_of_state` gives for it (none: no wait); a running state asks for its
// flush only soon (see FlushUrgency). On a closed queue the text is dropped.
std::function<void(const OperationStateMessage&)> make_queue_outbound(
    OutboundSender sender, std::function<FlushMark()> mark_of_state = {});

}  // namespace tessarune
