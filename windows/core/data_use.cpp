// Data use: the tick counts the bytes each program moved from the Traffic hook into
// usage.json (35 local days), derives the speeds, lets programs that go online join while
// learning, and the screen and the clean's cost read totals from it. Without the hook nothing
// is counted or saved.

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/json.h"
#include "base/text.h"
#include "windows/clean/week.h"
#include "windows/core/core.h"
#include "windows/rampart/program_id.h"

namespace windows::core {

namespace {

constexpr size_t RecentTicks = 5;
constexpr base::Duration SaveEvery = base::seconds(120);
constexpr int64_t SpeedWindowMs = 30000;
constexpr base::Duration CostAfter = base::hours(24 * 7);

int64_t perSecond(uint64_t bytes, int64_t ms) {
  uint64_t rate = bytes / static_cast<uint64_t>(ms) * 1000 + bytes % static_cast<uint64_t>(ms) * 1000 / ms;
  return static_cast<int64_t>(std::min<uint64_t>(rate, std::numeric_limits<int64_t>::max()));
}

}  // namespace

void Core::loadUsage() {
  use_ = Usage{};
  use_.Days.Make();
  use_.Names.Make();
  if (!h_.Traffic) return;
  auto text = h_.Read(UsageFileName, Sealed::No);
  if (!text) return;
  auto use = ParseUsage(*text);
  if (use) use_ = std::move(*use);
}

void Core::saveUsage(base::Time now) {
  if (!useDirty_) return;
  useSaved_ = now;
  // A failed write is not shown; the counts stay marked unsaved, so the next save (at the
  // latest at Close) writes them.
  if (h_.Write(UsageFileName, base::json::Encode(use_), Sealed::No)) useDirty_ = false;
}

bool Core::count(base::Time now) {
  if (!h_.Traffic) return false;
  TrafficTake take = h_.Traffic();
  if (take.Error) {
    useErr_ = trouble(Trouble::Count, *take.Error);
  } else {
    useErr_.clear();
    untroubled(Trouble::Count);
  }
  bool learning = now < book_.learnUntil && !book_.blockAll;

  uint64_t down = 0, up = 0;
  for (const Traffic& t : take.Rows) {
    down += t.Rx;
    up += t.Tx;
  }
  speedDown_ = speedUp_ = 0;
  if (!countAt_.IsZero()) {
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - countAt_).count();
    if (ms > 0 && ms <= SpeedWindowMs) {
      speedDown_ = perSecond(down, ms);
      speedUp_ = perSecond(up, ms);
    }
  }
  countAt_ = now;

  bool bookChanged = false;
  std::map<std::string, uint64_t, std::less<>> tick;
  for (const Traffic& t : take.Rows) {
    std::string path = base::AsciiLower(t.Path);
    rampart::ProgramName program = rampart::IDFor(path);
    if (program.id.empty() || t.Rx + t.Tx == 0) continue;
    if (learning) {
      rampart::Sighting sighting = book_.seen(path, now, /*online=*/true);
      bookChanged |= sighting.changed;
      if (sighting.queued) notify("New program blocked: " + program.name);
    }
    AddUse(use_, now, program.id, program.name, t.Rx, t.Tx);
    tick[program.id] += t.Rx + t.Tx;
    useDirty_ = true;
  }
  recent_.push_back(std::move(tick));
  while (recent_.size() > RecentTicks) recent_.pop_front();
  if (now - useSaved_ >= SaveEvery) saveUsage(now);
  return bookChanged;
}

DataView Core::dataView(base::Time now) const {
  DataView v;
  v.On = static_cast<bool>(h_.Traffic);
  v.Error = useErr_;
  if (!v.On) return v;

  std::map<std::string, DataRow, std::less<>> rows;
  auto row = [&](const std::string& id) -> DataRow& {
    auto [it, fresh] = rows.try_emplace(id);
    if (fresh) {
      it->second.ID = id;
      if (auto p = book_.programs.find(id); p != book_.programs.end()) {
        it->second.Name = p->second.name;
      } else if (auto n = use_.Names.find(id); n != use_.Names.end()) {
        it->second.Name = n->second;
      }
      it->second.Group = book_.Group(id);
    }
    return it->second;
  };

  std::vector<std::string> days = LastDays(now, MonthDays);
  for (size_t i = 0; i < days.size(); ++i) {
    auto day = use_.Days.find(days[i]);
    if (day == use_.Days.end()) continue;
    for (const auto& [id, pair] : day->second) {
      uint64_t both = pair[0] + pair[1];
      DataRow& r = row(id);
      r.Month += both;
      v.Month[MonthDays - 1 - i] += both;
      v.Recv += pair[0];
      v.Sent += pair[1];
      if (i < WeekDays) {
        r.Week += both;
        v.Week[WeekDays - 1 - i] += both;
      }
      if (i == 0) r.Day += both;
    }
  }
  for (const auto& tick : recent_) {
    for (const auto& [id, bytes] : tick) row(id).Now += bytes;
  }

  for (auto& [id, r] : rows) v.Rows.push_back(std::move(r));
  std::sort(v.Rows.begin(), v.Rows.end(), [](const DataRow& a, const DataRow& b) {
    return a.Month != b.Month ? a.Month > b.Month : a.Name < b.Name;
  });
  return v;
}

CostView Core::cleanCost(base::Time clean, const std::vector<std::string>& names, base::Time now) const {
  CostView c;
  c.Ready = now >= clean + CostAfter;
  if (!h_.Traffic) return c;
  std::vector<std::string> ids;
  for (const std::string& name : names) ids.push_back("win:" + base::AsciiLower(name));
  clean::Weeks weeks = clean::Week(clean);
  auto add = [&](const auto& keys, uint64_t& sum) {
    for (const std::string& key : keys) {
      c.Known |= use_.Days.contains(key);
      for (const std::string& id : ids) sum += UseOn(use_, key, id);
    }
  };
  add(weeks.before, c.Before);
  add(weeks.after, c.After);
  return c;
}

Reply Core::costAnswer(const Request& r) {
  // A clean's time is a Unix time from 1970 to the end of year 9999; anything else was never
  // a clean's and names no days to add up.
  constexpr int64_t LastCleanTime = 253402300799;
  if (r.After < 0 || r.After > LastCleanTime) return Answer(false, std::string(NotUnderstood));
  base::Time now = this->now();
  base::Time clean = base::Time::FromUnix(r.After, 0, now.Offset());
  Reply reply = Answer(true);
  reply.Cost = base::json::Raw{base::json::Encode(cleanCost(clean, r.List, now))};
  return reply;
}

}  // namespace windows::core
