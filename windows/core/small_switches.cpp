// The smaller switches: learning, pauses, the family filter, moving programs together and the
// machine-wide startup entries, and their part of the screen state. A refusal answers with
// its sentence and leaves the book as it was.

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/notices.h"
#include "windows/core/windows_own.h"

namespace windows::core {

Reply Core::learnedKeep() {
  book_.learned = base::List<std::string>{};
  return finish({}, "Kept. These programs follow the rule of their group.");
}

// A pause opens the network to every program, so it asks what loosening asks: the right to
// edit the rules and open settings, and neither Block everything nor At sea in its way.
Reply Core::pause(const Request& r) {
  if (!r.On) {
    book_.pausedUntil = {};
    return finish({}, "Protection is back.");
  }
  if (!mayEdit()) return Answer(false, std::string(AdminOnlyWords));
  if (shut()) return ShutAnswer();
  if (book_.blockAll) return Answer(false, "Block everything is on. Turn that off first.");
  if (book_.atSea) {
    return Answer(false,
                  "At sea mode is on, and a pause would let every program use the ship's data. Turn At sea "
                  "mode off first.");
  }
  if (r.After != 5 && r.After != 15) return Answer(false, "Choose 5 or 15 minutes.");
  base::Time now = this->now();
  book_.pausedUntil = now + base::minutes(r.After);
  return finish({}, "Paused until " + base::HourMinute(book_.pausedUntil.In(now.Offset())) +
                        ". Every program may use the network until then; protection comes back by itself.");
}

Reply Core::family(const Request& r) {
  auto switches = base::json::Decode<engine::rules::Family>(r.Text);
  if (!switches) return finish(base::Result<>(base::Fail("That Family filter setting cannot be read.")));
  if (!switches->adult && !switches->gambling && !switches->safeSearch) {
    book_.rules.family.reset();
    return finish({}, "The Family filter is off.");
  }
  book_.rules.family = *switches;
  return finish({}, "Family filter saved.");
}

Reply Core::moveMany(const Request& r) {
  if (auto kept = windowsOwnMove(r.List, r.Group)) return Answer(false, std::string(*kept));
  if (auto moved = book_.MoveMany(r.List, r.Group); !moved) return finish(moved);
  size_t n = r.List.size();
  return finish({}, n == 1 ? std::string("1 program moved.") : std::to_string(n) + " programs moved.");
}

// Machine-wide entries live in Windows, not in the book, so nothing here is saved.
Reply Core::startupSet(const Request& r) const {
  if (!h_.Startup) return Answer(false, "This PC cannot change startup programs for everyone.");
  if (auto done = h_.Startup(r.ID, r.On); !done) return Answer(false, done.error().What());
  return Answer(true, r.On ? "It starts with Windows again." : "It no longer starts with Windows.");
}

void Core::extraState(core::State& s, base::Time now) const {
  const rampart::Book& b = book_;
  s.VpnWeb = web_ && h_.Link->Exists();
  if (now < b.pausedUntil) s.PausedUntil = base::HourMinute(b.pausedUntil.In(now.Offset()));
  if (now < b.learnUntil) {
    s.LearnUntil = untilWords(now, b.learnUntil);
    s.Welcome = b.welcome;
  }
  for (const std::string& id : b.learned) {
    auto program = b.programs.find(id);
    if (program == b.programs.end()) continue;
    s.Learned.push_back(LearnedView{id, program->second.name, b.Group(id)});
  }
  s.Data = dataView(now);
  s.Family = b.rules.family;
  s.FamilyAdult = static_cast<int>(tables_.Adult().size());
  s.FamilyGambling = static_cast<int>(tables_.Betting().size());
}

}  // namespace windows::core
