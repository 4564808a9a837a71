// The poisonable mutex: an exception that leaves a critical section poisons the lock
// for good; one caught inside it does not.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/runtime/poisonable_mutex.h"

namespace tessarune {
namespace {

TEST(PoisonableMutex, AnExceptionLeavingTheCriticalSectionPoisonsItForGood) {
  PoisonableMutex<int> mutex(41);
  auto answer = mutex.run([](int& value) { return ++value; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 42);

  auto thrown = mutex.run([](int&) -> int { throw std::runtime_error("boom"); });
  EXPECT_FALSE(thrown.has_value());
  EXPECT_TRUE(mutex.poisoned());

  bool ran = false;
  EXPECT_FALSE(mutex.run([&](int&) { ran = true; }).has_value());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(mutex.lock().has_value());
}

TEST(PoisonableMutex, AGuardPoisonsWhenUnwoundButNotWhenLeftNormally) {
  PoisonableMutex<std::string> mutex("a");
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    **guard += "b";
  }
  EXPECT_FALSE(mutex.poisoned());
  // An exception thrown and caught inside the section leaves it healthy.
  {
    auto guard = mutex.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(mutex.poisoned());
  try {
    auto guard = mutex.lock();
    (*guard)->append("c");
    throw std::runtime_error("escapes");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_FALSE(mutex.lock().has_value());
}

}  // namespace
}  // namespace tessarune
