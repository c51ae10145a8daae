// Error values of the back-end. Operations never throw across their
// interface: they return an Error (empty on success) or a Result<T>.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvane {

// What kind of failure an error is. Control flow asks an error its kind;
// its text is for people and logs, and may be reworded freely.
enum class ErrorKind {
  kNone,        // no error
  kBadContent,  // the data is not what its form says: every error made from a text alone
  kEndOfInput,  // the input ended where more was needed (Error::eof)
  kCancelled,   // the running job was cancelled, or the program interrupted
  kBusy,        // another holder has what was asked for (a lock)
  kNotFound,    // a system call found no such file or directory
  kExists,      // a system call was to create something that already existed
  kNoSpace,     // a system call found the disk or the user's quota full
  kIo,          // any other failure of a system call
};

// The kind of an operating system's error number (errno on POSIX, a Win32
// code on Windows); kIo for the numbers no other kind covers. Defined in
// the platform layer.
ErrorKind systemErrorKind(int sysCode);

// The text of a cancelled job's error.
inline constexpr std::string_view kCancelled = "Decryption cancelled";

// An error owns its text. A default-constructed Error means "no error";
// `if (err)` is true when an error is present.
class [[nodiscard]] Error {
 public:
  Error() = default;
  // An error of `text`. With a system code, its kind is the code's
  // (systemErrorKind); without one, kBadContent.
  static Error make(std::string text, int sysCode = 0) {
    return Error(std::move(text), sysCode, sysCode == 0 ? ErrorKind::kBadContent : systemErrorKind(sysCode));
  }
  static Error make(std::string_view text, int sysCode = 0) { return make(std::string(text), sysCode); }
  static Error make(const char* text, int sysCode = 0) { return make(std::string(text), sysCode); }
  // The end-of-file condition, whose text is "EOF".
  static Error eof() { return Error("EOF", 0, ErrorKind::kEndOfInput); }
  // A cancelled job: "Decryption cancelled".
  static Error cancelled() { return Error(std::string(kCancelled), 0, ErrorKind::kCancelled); }
  // Another holder has what was asked for.
  static Error busy(std::string text) { return Error(std::move(text), 0, ErrorKind::kBusy); }
  // Something already is where a new item was to go, or there is no room
  // for it: found by a check of ours rather than by a system call.
  static Error exists(std::string text) { return Error(std::move(text), 0, ErrorKind::kExists); }
  static Error noSpace(std::string text) { return Error(std::move(text), 0, ErrorKind::kNoSpace); }

  explicit operator bool() const { return kind_ != ErrorKind::kNone; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }
  const std::string& text() const { return text_; }
  // The operating system's error number behind the error, 0 when none.
  int sysCode() const { return code_; }

  bool operator==(const Error& other) const = default;

 private:
  Error(std::string text, int sysCode, ErrorKind kind) : text_(std::move(text)), code_(sysCode), kind_(kind) {}
  std::string text_;
  int code_ = 0;
  ErrorKind kind_ = ErrorKind::kNone;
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

// Helpers of the TRY macros: whether a value holds an error, and taking it.
inline bool failed(const Error& e) { return static_cast<bool>(e); }
template <typename T>
bool failed(const Result<T>& r) {
  return !r;
}
inline Error takeError(Error&& e) { return std::move(e); }
template <typename T>
Error takeError(Result<T>&& r) {
  return std::move(r).error();
}

}  // namespace orvane

// Error propagation in one line. Each expands to plain statements, so they
// work without statement expressions.
//
//   TRY(expr);                  returns the error of an Error or Result expression
//   TRY_LOG(kStep, expr);       the same, logging kStep and the cause first
//   TRY_ASSIGN(auto x, expr);   declares x from a Result's value, or returns its error
//   TRY_ASSIGN_LOG(auto x, kStep, expr);
#define ORVANE_CONCAT_INNER(a, b) a##b
#define ORVANE_CONCAT(a, b) ORVANE_CONCAT_INNER(a, b)
#define ORVANE_TRY_TEMP ORVANE_CONCAT(orvane_try_, __LINE__)

#define TRY(expr)                                                                         \
  do {                                                                                    \
    auto&& orvane_try_value = (expr);                                                     \
    if (::orvane::failed(orvane_try_value)) return ::orvane::takeError(std::move(orvane_try_value)); \
  } while (0)

#define TRY_LOG(step, expr)                                                               \
  do {                                                                                    \
    auto&& orvane_try_value = (expr);                                                     \
    if (::orvane::failed(orvane_try_value))                                               \
      return ::orvane::logFailure((step), ::orvane::takeError(std::move(orvane_try_value))); \
  } while (0)

#define TRY_ASSIGN(decl, expr)                                                            \
  auto ORVANE_TRY_TEMP = (expr);                                                          \
  if (!ORVANE_TRY_TEMP) return std::move(ORVANE_TRY_TEMP).error();                        \
  decl = std::move(ORVANE_TRY_TEMP).value()

#define TRY_ASSIGN_LOG(decl, step, expr)                                                  \
  auto ORVANE_TRY_TEMP = (expr);                                                          \
  if (!ORVANE_TRY_TEMP) return ::orvane::logFailure((step), std::move(ORVANE_TRY_TEMP).error()); \
  decl = std::move(ORVANE_TRY_TEMP).value()
