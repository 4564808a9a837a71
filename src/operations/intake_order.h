#pragma once
// Dispatches are recorded on their tasks' threads, so that the session's thread stays
// free to read and send meanwhile, yet in the order in which the Worker sent them.
// The session takes a turn for each dispatch as it reads it; the dispatch's task
// records it once every earlier turn has ended, and ends its own turn once its
// answer is queued. Anything else the session handles first waits until the turns
// taken before it have ended: it sees, and answers after, every earlier dispatch,
// just as when each dispatch was recorded on the session's thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace tessarune {

class IntakeOrder {
  struct Line;

 public:
  // One dispatch's place in line. Ending it (or dropping it, which ends it) lets the
  // next turn go.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    ~Turn() { end(); }

    // Waits until every turn taken before this one has ended.
    void wait_for_earlier() const;
    void end();

   private:
    friend class IntakeOrder;
    Turn(std::shared_ptr<Line> line, std::uint64_t number) : line_(std::move(line)), number_(number) {}
    std::shared_ptr<Line> line_;
    std::uint64_t number_ = 0;
  };

  Turn take();
  // Waits until every turn taken so far has ended.
  void wait_for_earlier() const;

 private:
  struct Line {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::uint64_t taken = 0;
    std::uint64_t ended_through = 0;   // every turn up to this one has ended
    std::set<std::uint64_t> ended_after;  // ended while an earlier one had not

    void wait_until_ended_through(std::uint64_t number) const;
  };
  std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

}  // namespace tessarune
