// Learning: for a while every program that goes online joins the rules by itself, and the
// user looks through the joined ones afterwards. While it runs the tick also offers the
// running programs to the intake, at most every 10 seconds.

#include <algorithm>

#include "base/text.h"
#include "windows/core/core.h"

namespace windows::core {

namespace {
constexpr base::Duration LearnFor = base::hours(1);
constexpr base::Duration LookEvery = base::seconds(10);
}  // namespace

Reply Core::learn(const Request& r) {
  book_.welcome = false;
  if (!r.On) {
    book_.learnUntil = {};
    return finish({}, "Learning has stopped. New programs wait for your answer again.");
  }
  base::Time now = this->now();
  book_.learnUntil = now + LearnFor;
  book_.learned = base::List<std::string>{};
  return finish({}, "Learning until " + base::HourMinute(book_.learnUntil.In(now.Offset())) +
                        ". Use the PC as you usually do. Programs that go online join the list by themselves, and "
                        "you look through them after.");
}

Reply Core::learnedBlock(const Request& r) {
  auto app = book_.rules.apps.find(r.ID);
  if (app == book_.rules.apps.end()) return Answer(false, "This program is not in the list.");
  app->second.wifi = app->second.mobile = app->second.roaming = false;
  std::erase(book_.learned, r.ID);
  return finish({}, "Blocked.");
}

bool Core::look(base::Time now) {
  if (!h_.Running || !(now < book_.learnUntil) || book_.blockAll) return false;
  if (!looked_.IsZero() && now - looked_ < LookEvery) return false;
  looked_ = now;
  bool changedBook = false;
  for (const std::string& running : h_.Running()) {
    rampart::Sighting sighting = book_.seen(base::AsciiLower(running), now, /*online=*/false);
    changedBook |= sighting.changed;
    if (sighting.queued) notify("New program blocked: " + sighting.queued->name);
  }
  return changedBook;
}

}  // namespace windows::core
