#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// What a caller may need to tell apart, chosen by what it does next; most errors are just
// Other. The message is for people and never decides a case.
enum class ErrorKind {
  Other,
  NotFound,       // the thing asked for does not exist
  WrongType,      // it exists, or was given, as another kind of thing
  TimedOut,       // a deadline passed; the same call may work later
  Closed,         // this side closed the connection or carrier; every later call fails alike
  Refused,        // the other side refused the connection
  Reset,          // the other side reset the connection after it was made
  AccessDenied,   // not allowed to this caller
  EndOfStream,    // the stream ended cleanly before the first byte asked for
  UnexpectedEnd,  // the stream ended part-way through something that needed more
  Damaged,        // what was given (a key, an address) does not read as what it must be; the same
                  // input fails alike every time, so only new input helps
  NotInstalled,   // a part that must be installed (a driver's library) is missing or cannot be
                  // loaded; installing it again is what helps
  Unavailable,    // nobody is there to answer (a service that is not running); waiting for it or
                  // starting it is what helps
};

// An error value: a message, and optionally the cause it wraps. What() prints
// "prefix: cause" all the way down, and the cause stays reachable for callers that test it.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);

  // The full text: this error's message followed by ": " and the cause's text.
  std::string What() const;
  // This error's own message, without the cause.
  const std::string& Message() const { return message_; }
  // The kind of this error or, if it has none of its own, of the first cause that has one.
  ErrorKind Kind() const;
  bool IsNotFound() const { return Kind() == ErrorKind::NotFound; }
  bool IsWrongType() const { return Kind() == ErrorKind::WrongType; }
  bool IsTimeout() const { return Kind() == ErrorKind::TimedOut; }
  bool IsClosed() const { return Kind() == ErrorKind::Closed; }
  bool IsRefused() const { return Kind() == ErrorKind::Refused; }
  bool IsReset() const { return Kind() == ErrorKind::Reset; }
  bool IsAccessDenied() const { return Kind() == ErrorKind::AccessDenied; }
  bool IsEndOfStream() const { return Kind() == ErrorKind::EndOfStream; }
  bool IsUnexpectedEnd() const { return Kind() == ErrorKind::UnexpectedEnd; }
  bool IsDamaged() const { return Kind() == ErrorKind::Damaged; }
  bool IsNotInstalled() const { return Kind() == ErrorKind::NotInstalled; }
  bool IsUnavailable() const { return Kind() == ErrorKind::Unavailable; }
  const Error* Cause() const { return cause_.get(); }
  // The key of the record field that this error, or the first cause that names one, is about
  // (WrapField); empty when none is. Unlike the message it never holds the text that was read.
  std::string_view Field() const;

  friend Error Wrap(std::string_view prefix, Error cause);
  friend Error WrapField(std::string_view field, Error cause);

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
  bool field_ = false;  // the message is a field's key
  std::shared_ptr<const Error> cause_;
};

// "prefix: cause"; the cause stays available through Cause() and Kind().
Error Wrap(std::string_view prefix, Error cause);
// "field: cause", for a cause about the value of a record's field: Field() answers the key.
Error WrapField(std::string_view field, Error cause);
Error NotFound(std::string message);
Error WrongType(std::string message);
Error TimedOut(std::string message);
Error Closed(std::string message);
Error Refused(std::string message);
Error Reset(std::string message);
Error AccessDenied(std::string message);
Error EndOfStream(std::string message);
Error UnexpectedEnd(std::string message);
Error Damaged(std::string message);
Error NotInstalled(std::string message);
Error Unavailable(std::string message);

// A value or the error in its place. Must be used: dropping a Result drops its error, so
// the compiler refuses a call whose Result goes unread.
template <typename T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
  Result() = default;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

// Shorthand for `return Fail("...")` in functions returning Result.
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace base
