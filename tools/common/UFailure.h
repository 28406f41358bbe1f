// The one way the tools fail: a function that can fail returns Result<T>,
// the value or the Failure that says what went wrong, where (the file and
// line a user gave, when the fault is in one), the system's error when a call
// of the system failed, and with which exit code the program ends for it
// (common/UExitCodes.h).
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace tools {

struct Failure {
  std::string message;
  std::string file;      // empty: not about a file
  std::size_t line = 0;  // 1-based; 0: not about one line
  int exitCode = 1;
  // The failing call's error, taken when it failed (errno as
  // std::generic_category(), a Windows code as std::system_category()), or a
  // module's own code; empty when the fault is not one of those.
  std::error_code error;

  // A failure its message says all of (exit code 1).
  static Failure Because(std::string message) {
    Failure failure;
    failure.message = std::move(message);
    return failure;
  }
  static Failure WithCode(int exitCode, std::string message) {
    Failure failure;
    failure.message = std::move(message);
    failure.exitCode = exitCode;
    return failure;
  }
  // A failure of the system call that set errno `code`.
  static Failure FromErrno(int code, std::string message) {
    Failure failure;
    failure.message = std::move(message);
    failure.error = std::error_code(code, std::generic_category());
    return failure;
  }
  static Failure AtLine(std::size_t line, std::string message) {
    Failure failure;
    failure.message = std::move(message);
    failure.line = line;
    return failure;
  }

  // "FILE:LINE: message", "FILE: message" or the message alone.
  std::string Text() const {
    if (file.empty()) return message;
    return line == 0 ? file + ": " + message : file + ":" + std::to_string(line) + ": " + message;
  }
};

// What a function that has nothing to return gives when it succeeds.
struct Done {};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The value of a Result that is ok(), the failure of one that is not;
  // asking for the other is a fault of the caller's (unchecked, as with
  // std::optional's operator*).
  T& value() & noexcept { return *std::get_if<0>(&state_); }
  const T& value() const& noexcept { return *std::get_if<0>(&state_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&state_)); }
  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }
  T&& operator*() && noexcept { return std::move(*this).value(); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }

  Failure& failure() & noexcept { return *std::get_if<1>(&state_); }
  const Failure& failure() const& noexcept { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, Failure> state_;
};

using Status = Result<Done>;

}  // namespace tools
