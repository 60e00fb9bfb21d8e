#include "base/error.h"

namespace base {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

std::string Error::What() const {
  std::string out = message_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    if (!out.empty() && !c->message_.empty()) out += ": ";
    out += c->message_;
  }
  return out;
}

ErrorKind Error::Kind() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ != ErrorKind::Other) return e->kind_;
  }
  return ErrorKind::Other;
}

std::string_view Error::Field() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->field_) return e->message_;
  }
  return {};
}

Error Wrap(std::string_view prefix, Error cause) {
  Error e{std::string(prefix)};
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error WrapField(std::string_view field, Error cause) {
  Error e = Wrap(field, std::move(cause));
  e.field_ = true;
  return e;
}

Error NotFound(std::string message) { return Error(std::move(message), ErrorKind::NotFound); }

Error WrongType(std::string message) { return Error(std::move(message), ErrorKind::WrongType); }

Error TimedOut(std::string message) { return Error(std::move(message), ErrorKind::TimedOut); }

Error Closed(std::string message) { return Error(std::move(message), ErrorKind::Closed); }

Error Refused(std::string message) { return Error(std::move(message), ErrorKind::Refused); }

Error Reset(std::string message) { return Error(std::move(message), ErrorKind::Reset); }

Error AccessDenied(std::string message) { return Error(std::move(message), ErrorKind::AccessDenied); }

Error EndOfStream(std::string message) { return Error(std::move(message), ErrorKind::EndOfStream); }

Error UnexpectedEnd(std::string message) { return Error(std::move(message), ErrorKind::UnexpectedEnd); }

Error Damaged(std::string message) { return Error(std::move(message), ErrorKind::Damaged); }

Error NotInstalled(std::string message) { return Error(std::move(message), ErrorKind::NotInstalled); }

Error Unavailable(std::string message) { return Error(std::move(message), ErrorKind::Unavailable); }

}  // namespace base
