// The entry the pipe server calls once per request. Most operations run under the core lock
// and carry the screen state back; the health and safety checks and the system clean run
// under locks of their own, so that the rest of the service answers while they work.

#include <algorithm>

#include "windows/core/core.h"

namespace windows::core {

namespace {

constexpr std::string_view WindowsOnlyAdmin =
    "Only this PC's admin, with the settings open, can remove the previous Windows version or old update parts. "
    "Nothing of Windows was cleaned.";

bool isWindowsPart(std::string_view id) { return id == "prevwin" || id == "components"; }

}  // namespace

Reply Core::Handle(Request request) { return answer(std::move(request), nullptr); }

void Core::HandleLine(Request request, std::string& line) {
  ProgramsText programs;
  Reply reply = answer(std::move(request), &programs);
  WriteReply(line, reply, programs.get());
}

Reply Core::answer(Request request, ProgramsText* programs) {
  const Operation* operation = FindOperation(request.Op);
  Lane lane = operation ? operation->Where : Lane::Locked;
  if (lane == Lane::Apart || lane == Lane::Glance) return operation->Run(*this, request);
  // The checks wait on Windows or the network, so they run before the lock is taken.
  std::optional<Reply> early;
  if (lane == Lane::Unlocked) early = operation->Run(*this, request);

  // A state request only looks; every other request may change the book in any way.
  Held held(*this, operation && operation->Name == "state" ? BookUse::Noted : BookUse::Any);
  if (stopping()) return Answer(false, std::string(Stopping));
  Reply reply = early ? std::move(*early) : handle(operation, request);
  // Work that waited on the network while the service stopped is not finished.
  if (stopping()) return Answer(false, std::string(Stopping));
  if (lane != Lane::LockedBare) reply.State = state(programs);
  return reply;
}

Reply Core::cleanScanOrRun(const Request& request) {
  if (!h_.Clean) return Answer(true);
  bool run = request.Op == "cleanRun";
  if (run && std::any_of(request.List.begin(), request.List.end(), isWindowsPart) && !mayChangeWindows()) {
    return Answer(false, std::string(WindowsOnlyAdmin));
  }
  std::lock_guard one(cleaning_);
  CleanResult result =
      h_.Clean(run ? CleanWork::Run : CleanWork::Scan, request.List, run && request.Scheduled,
               [this](std::string_view step, int done, int total) { setCleanProgress(step, done, total); });
  {
    std::lock_guard p(progMu_);
    progress_ = core::Progress{};
  }
  Reply r = Answer(true, std::move(result.Words));
  r.Clean = std::move(result.Items);
  return r;
}

// Removing the previous Windows or old update parts cannot be undone, and the safety fixes
// change Windows for every user, so only a PC whose rules its own user may edit, with the
// settings open, may ask for them.
bool Core::mayChangeWindows() {
  std::lock_guard lk(mu_);
  return !stopped_ && mayEdit() && !shut();
}

void Core::setCleanProgress(std::string_view step, int done, int total) {
  std::lock_guard p(progMu_);
  progress_ = core::Progress{true, std::string(step), done, total};
}

Reply Core::cleanFiles(const Request& request) const {
  Reply r = Answer(true);
  if (h_.CleanFiles) {
    r.Files = h_.CleanFiles(request.ID);
  } else {
    r.Files = clean::Files{};
    r.Files->ID = request.ID;
    r.Files->Words = "This kind is not on the list.";
  }
  return r;
}

Reply Core::cleanProgress() {
  Reply r = Answer(true);
  std::lock_guard p(progMu_);
  r.Progress = progress_;
  return r;
}

}  // namespace windows::core
