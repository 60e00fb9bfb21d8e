// Operations under the core lock: first the operation's gate (who may change the rules here,
// and whether the settings are closed), then the operation itself.

#include "windows/core/core.h"

namespace windows::core {

namespace {

// Closing the network or pausing less is always allowed: only the loosening direction waits
// for the PIN.
bool closedRefuses(Gate gate, const Request& r) {
  switch (gate) {
    case Gate::Open: return false;
    case Gate::Admin:
    case Gate::Closed: return true;
    case Gate::ClosedWhenOn: return r.On;
    case Gate::ClosedWhenOff: return !r.On;
  }
  return true;
}

}  // namespace

Reply ShutAnswer() {
  Reply shut = Answer(false, std::string(ClosedWords));
  shut.Shut = true;
  return shut;
}

Reply Core::finish(const base::Result<>& done, std::string words) {
  if (!done) return Answer(false, done.error().What());
  if (!commit()) return Answer(false, notKept());
  return Answer(true, std::move(words));
}

Reply Core::handle(const Operation* operation, const Request& r) {
  if (!operation) return Answer(false, std::string(NotUnderstood));
  if (operation->Who == Gate::Admin && !mayEdit()) return Answer(false, std::string(AdminOnlyWords));
  if (closedRefuses(operation->Who, r) && shut()) return ShutAnswer();
  return operation->Run(*this, r);
}

}  // namespace windows::core
