// The 2-second tick, where time acts on the service: stopped connections become log lines and
// new-program notices, switches and windows run out, and the plan is laid again only when
// something it depends on changed. Ticks never overlap; each holds the core lock throughout.

#include "base/text.h"
#include "windows/core/core.h"
#include "windows/rampart/program_id.h"

namespace windows::core {

namespace {

constexpr size_t MaxLogLines = 500;
constexpr base::Duration UpdaterSearchEvery = base::hours(1);
constexpr base::Duration RetryAfter = base::seconds(30);
constexpr size_t MaxFailedFile = 2000;
constexpr base::Duration SyncEvery = base::minutes(15);

std::string howMany(size_t n) { return n == 1 ? "1 program" : std::to_string(n) + " programs"; }

// What was running before this tick let things expire.
struct Running {
  bool learning = false;
  bool welcome = false;
  bool updatesOpen = false;
  bool paused = false;
};

}  // namespace

// Every change the tick makes to the book is saved or planned (save, fix), which note it.
void Core::Tick() {
  Held held(*this, BookUse::Noted);
  if (!stopping()) tick(now());
}

void Core::tick(base::Time now) {
  retryBook(now);
  bool replan = count(now);
  if (!replan) replan = look(now);
  replan |= searchUpdaters(now);
  Running before{!book_.learnUntil.IsZero(), book_.welcome, !book_.updatesUntil.IsZero(), !book_.pausedUntil.IsZero()};
  replan |= takeStops(now);

  bool expired = book_.Expire(now);
  if (before.updatesOpen && book_.updatesUntil.IsZero()) {
    notify("The window for updates is over. What you hold is held again.");
  }
  if (before.paused && book_.pausedUntil.IsZero()) notify("The pause is over. Protection is back.");
  if (before.learning && book_.learnUntil.IsZero()) {
    if (before.welcome) {
      notify("Corvane now knows this PC: " + howMany(book_.programs.size()) +
             " on the list. From now on a new program waits for your answer.");
    } else if (!book_.learned.empty()) {
      notify("Learning is over. " + howMany(book_.learned.size()) +
             " joined the list. Look through them on the New programs page.");
    } else {
      notify("Learning is over. No new program went online.");
    }
  }

  replan |= mark(now) != planMark_ || expired;
  replan |= changeWay(now);
  bool wanted = book_.vpnOn && prof_ && !book_.blockAll;
  bool retry = wanted && !h_.Link->Exists() && now - lastTry_ > RetryAfter;
  if (replan || retry) {
    changed();
  } else if (wallAiling() && now - wallTry_ >= RetryAfter) {
    retryWall(now);
  }
  if (prof_) keys(now);
  usbCare();
  fleetTick(now);
  nightUpdate(now);
}

// A wall that failed, or whose engine went away under it (its stopped connections cannot be
// read), lays nothing until the bring-up runs again: nothing else would run it while nothing
// changes.
bool Core::wallAiling() const { return !wallErr_.empty() || !stopsErr_.empty(); }

void Core::retryWall(base::Time now) {
  bringInLine();
  // The stopped connections are read again at once, so their sentence goes with the wall's.
  if (wallErr_.empty() && !stopsErr_.empty() && takeStops(now)) changed();
}

// The periodic report every 15 minutes and the daily update check, while connected; the
// check at the download site otherwise.
void Core::fleetTick(base::Time now) {
  if (!prof_ || !connected()) {
    updateTick(now, /*inTunnel=*/false);
    return;
  }
  if (now - lastSync_ > SyncEvery) {
    lastSync_ = now;
    std::string said = sync(/*once=*/false);
    if (!said.empty() && said != CannotReach && said != Stopping) notify(said);
  }
  if (prof_ && connected()) updateTick(now, /*inTunnel=*/true);
}

bool Core::searchUpdaters(base::Time now) {
  if (!h_.FindUpdaters || now - updatersAt_ < UpdaterSearchEvery) return false;
  updatersAt_ = now;
  rampart::UpdaterKinds found = h_.FindUpdaters();
  if (found == h_.UpdaterKinds) return false;
  h_.UpdaterKinds = std::move(found);
  return true;
}

bool Core::takeStops(base::Time now) {
  auto stops = h_.Wall->Stopped();
  if (!stops) {
    stopsErr_ = trouble(Trouble::Stops, stops.error());
    return false;
  }
  stopsErr_.clear();
  untroubled(Trouble::Stops);
  bool replan = false;
  for (const Stop& stop : *stops) {
    std::string path = base::AsciiLower(stop.Path);
    rampart::ProgramName program = rampart::IDFor(path);
    if (program.id.empty()) continue;
    if (stop.Note == "rule") {
      rampart::Sighting sighting = book_.seen(path, now, /*online=*/true);
      replan |= sighting.changed;
      if (sighting.changed && !sighting.queued) continue;  // taken in: it may go online now
      missed(program.id, path, now);
      if (sighting.queued) notify("New program blocked: " + program.name);
    }
    log_.push_back(rampart::LogLine{stop.Time, program.id, program.name, stop.Remote,
                                    book_.WhyStopped(stop.Note, program.id, path, now)});
  }
  if (log_.size() > MaxLogLines) log_.erase(log_.begin(), log_.end() - MaxLogLines);
  return replan;
}

InstallFailure Core::installFailed() const {
  auto text = h_.Read("update-failed.txt", Sealed::No);
  if (!text || text->empty()) return {};
  // A long reason is cut, not a reason to overlook the failure: the version is the first line.
  std::string_view all = base::TrimSpace(std::string_view(*text).substr(0, MaxFailedFile));
  size_t eol = all.find('\n');
  std::string version(base::TrimSpace(all.substr(0, eol)));
  std::string reason(eol == std::string_view::npos ? std::string_view() : base::TrimSpace(all.substr(eol + 1)));
  if (version.empty() || version == h_.Version) return {};
  return {std::move(version), reason.empty() ? std::string("no reason was given") : std::move(reason)};
}

}  // namespace windows::core
