// Operations under the core lock: first the two gates (who may change the rules here, and
// whether the settings are closed), then the operation by name.

#include <algorithm>
#include <array>

#include "windows/core/core.h"

namespace windows::core {

namespace {

// Operations that change the rules: refused on a PC whose admin manages it.
constexpr std::array<std::string_view, 28> AdminOnly = {
    "program",  "group",       "move",         "forget",     "answer",   "seaList",   "quiet",
    "study",    "family",      "learn",        "learnedKeep", "learnedBlock", "moveMany", "quickApply",
    "quickUndo", "sortApply",  "sortUndo",     "pinSet",     "pinRemove", "authBegin", "authSave",
    "authRemove", "startupSet", "usbAuto",     "keepNet",    "localNet", "updateHold", "updatesOpen"};

// Further operations refused while the settings are closed.
constexpr std::array<std::string_view, 6> ClosedAlso = {"leave", "sea", "vpn", "server", "enrol", "autoUpdate"};

bool in(std::string_view op, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), op) != names.end();
}

// Closing the network or pausing less is always allowed: only the loosening direction waits
// for the PIN.
bool closedRefuses(const Request& r) {
  if (in(r.Op, AdminOnly) || in(r.Op, ClosedAlso)) return true;
  if (r.Op == "pause") return r.On;
  if (r.Op == "blockAll" || r.Op == "firewall") return !r.On;
  return false;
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

Reply Core::handle(const Request& r) {
  if (in(r.Op, AdminOnly) && !mayEdit()) return Answer(false, std::string(AdminOnlyWords));
  if (closedRefuses(r) && shut()) return ShutAnswer();
  if (auto done = quickOp(r)) return std::move(*done);
  if (auto done = sortOp(r)) return std::move(*done);
  if (auto done = extra(r)) return std::move(*done);
  if (auto done = cyberOp(r)) return std::move(*done);
  if (r.Op == "state") return Answer(true);
  if (r.Op == "notices") return notices(r.After);
  if (auto done = agreed(r)) return std::move(*done);
  if (auto edited = ruleEdit(r)) return std::move(*edited);
  if (auto done = switchOp(r)) return std::move(*done);
  if (r.Op == "enrol") return enrol(r.Text, r.Name);
  if (r.Op == "sync") {
    std::string said = sync(true);
    if (said.empty()) said = SyncDone;
    bool ok = !SyncFailed(said) && said != Stopping;
    return Answer(ok, std::move(said));
  }
  if (r.Op == "order") return setOrder(r.Text);
  if (r.Op == "ask") return askUnblock(r.ID);
  if (r.Op == "update") return doUpdate(r.Text);
  return Answer(false, std::string(NotUnderstood));
}

}  // namespace windows::core
