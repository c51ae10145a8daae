// Error values of the back-end. Operations never throw across their
// interface: they return an Error (empty on success) or a Result<T>.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orvane {

// An error owns its text. A default-constructed Error means "no error";
// `if (err)` is true when an error is present.
class [[nodiscard]] Error {
 public:
  Error() = default;
  static Error make(std::string text, int sysCode = 0) {
    Error e(std::move(text), true);
    e.code_ = sysCode;
    return e;
  }
  // The end-of-file condition, whose text is "EOF".
  static Error eof() { return make("EOF"); }

  explicit operator bool() const { return failed_; }
  bool isEof() const { return failed_ && text_ == "EOF"; }
  const std::string& text() const { return text_; }
  // The operating system's error number behind the error, 0 when none.
  int sysCode() const { return code_; }

  bool operator==(const Error& other) const = default;

 private:
  Error(std::string text, bool failed) : failed_(failed), text_(std::move(text)) {}
  bool failed_ = false;
  std::string text_;
  int code_ = 0;
};

// Either a value or an error. Move-only in spirit: results travel up by move.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) { assert(std::get<Error>(v_)); }  // NOLINT

  explicit operator bool() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace orvane
