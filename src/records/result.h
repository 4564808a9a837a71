#pragma once
// The one result type of every fallible function: a value, or the exact failure
// text ("CODE: message", or a plain sentence where that is the system's text).

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tessarune {

template <class T = void>
using Result = std::expected<T, std::string>;

using Failure = std::unexpected<std::string>;

// A failure with the given text.
inline Failure fail(std::string text) { return Failure(std::move(text)); }

// A failure in the "CODE: message" form.
inline Failure fail(std::string_view code, std::string_view message) {
  std::string text;
  text.reserve(code.size() + 2 + message.size());
  text.append(code).append(": ").append(message);
  return Failure(std::move(text));
}

}  // namespace tessarune

// Evaluates a Result<T> expression: on failure returns its error from the calling
// function, otherwise yields the value (a GNU statement expression, which g++ and
// clang both accept).
#define TRY(expr)                                                  \
  ({                                                               \
    auto try_result_ = (expr);                                     \
    if (!try_result_) return ::tessarune::Failure(std::move(try_result_).error()); \
    std::move(try_result_).value();                                \
  })

// Evaluates a Result<void> (or any Result whose value is not needed): on failure
// returns its error from the calling function.
#define TRY_STATUS(expr)                                           \
  do {                                                             \
    auto try_status_ = (expr);                                     \
    if (!try_status_) return ::tessarune::Failure(std::move(try_status_).error()); \
  } while (0)
