#pragma once
// Errors as values. `Error` carries the one message that reaches the user, and what lay behind it
// where an inner rule decided (for the log, never shown to the user); `Result<T>` is
// std::expected where the standard library offers it. Clang 14 (used for the fuzzing build)
// cannot instantiate libstdc++'s <expected>, so there a small stand-in with the same surface
// is used instead.

#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <type_traits>
#include <variant>
#endif

namespace tosvik {

struct Error {
  std::string message;
  // The inner reason behind `message`, such as the rule that refused; empty when the message says
  // it all.
  std::string cause{};
  friend bool operator==(const Error&, const Error&) = default;
};

#if defined(__cpp_lib_expected)

template <class T>
using Result = std::expected<T, Error>;
using Unexpected = std::unexpected<Error>;

#else

class Unexpected {
 public:
  explicit Unexpected(Error e) : error_(std::move(e)) {}
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
};

template <class T>
class Result {
 public:
  using value_type = T;
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, Unexpected>) Result(U&& v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  Result(Unexpected u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error& error() & { return std::get<1>(v_); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Unexpected u) : error_(std::move(u).error()), failed_(true) {}
  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  void operator*() const {}
  Error& error() & { return error_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

#endif

using Status = Result<void>;

// The failure value for a message.
inline Unexpected fail(std::string message) { return Unexpected(Error{std::move(message)}); }
inline Unexpected fail(Error e) { return Unexpected(std::move(e)); }
// The failure value for a message that reaches the user and the inner reason behind it.
inline Unexpected fail(std::string message, std::string cause) {
  return Unexpected(Error{std::move(message), std::move(cause)});
}

}  // namespace tosvik
