/*
 * Numbers turns from 1 and keeps a mark below which all have ended; waiters sleep until the mark
 * reaches their number.
 */
#include "operations/intake_order.h"

namespace tessarune {

void IntakeOrder::Line::wait_until_ended_through(std::uint64_t number) const {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return ended_through >= number; });
}

IntakeOrder::Turn IntakeOrder::take() {
  std::lock_guard lock(line_->mutex);
  return Turn(line_, ++line_->taken);
}

void IntakeOrder::wait_for_earlier() const {
  std::uint64_t last = 0;
  {
    std::lock_guard lock(line_->mutex);
    last = line_->taken;
  }
  line_->wait_until_ended_through(last);
}

void IntakeOrder::Turn::wait_for_earlier() const {
  if (line_) line_->wait_until_ended_through(number_ - 1);
}

void IntakeOrder::Turn::end() {
  if (!line_) return;
  // Emptying line_ makes a second end(), such as the destructor's, do nothing.
  std::shared_ptr<Line> line = std::move(line_);
  {
    std::lock_guard lock(line->mutex);
    line->ended_after.insert(number_);
    // If turns 2 and 3 end first they wait in the set; when 1 ends, the mark goes from 0 to 3.
    while (!line->ended_after.empty() && *line->ended_after.begin() == line->ended_through + 1) {
      line->ended_after.erase(line->ended_after.begin());
      ++line->ended_through;
    }
  }
  line->changed.notify_all();
}

}  // namespace tessarune
