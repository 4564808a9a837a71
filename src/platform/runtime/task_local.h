#pragma once
// Task-local values: each request task runs on its own thread, so a task-local value
// is a thread_local slot, installed by a scope object that restores the previous value
// when it ends. A helper thread started inside a task sees none of them.

#include <utility>

namespace tessarune {

// `Tag` tells apart slots that hold the same type.
template <class T, class Tag = T>
class TaskLocal {
 public:
  // The value of the innermost scope on this thread, or nullptr.
  static T* current() { return slot_; }

  class Scope {
   public:
    explicit Scope(T value) : value_(std::move(value)), previous_(std::exchange(slot_, &value_)) {}
    ~Scope() { slot_ = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    T& value() { return value_; }

   private:
    T value_;
    T* previous_;
  };

 private:
  static inline thread_local T* slot_ = nullptr;
};

}  // namespace tessarune
