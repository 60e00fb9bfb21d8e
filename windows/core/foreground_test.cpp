#include <gtest/gtest.h>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace foreground_test {

using windows::core::testing::TestHost;

Request sighting(std::string id) {
  Request r;
  r.Op = "seen";
  r.ID = std::move(id);
  return r;
}

std::string savedSeen(const TestHost& t) {
  auto f = t.files->Get(SeenFileName);
  return f ? f->bytes : "";
}

TEST(Foreground, SightingsThatLookLikeProgramIDs) {
  std::string longest = "win:" + std::string(MaxSightingBytes - 8, 'a') + ".exe";
  struct Case {
    std::string text;
    std::string id;  // empty: ignored
  } cases[] = {
      {"WIN:Zoom.EXE ", "win:zoom.exe"},
      {"\t win:notes.exe\n", "win:notes.exe"},
      {"zoom.exe", ""},
      {"winzoom.exe", ""},
      {"", ""},
      {longest, longest},
      {longest + "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestHost t;
    auto core = Core::New(t.Make());
    Reply r = core->Handle(sighting(c.text));
    EXPECT_TRUE(r.OK);
    EXPECT_FALSE(r.State);  // the tray asks every few seconds and reads nothing back
    if (c.id.empty()) {
      EXPECT_TRUE(core->seen().Last.empty());
      EXPECT_TRUE(core->seen().Since.IsZero());
    } else {
      EXPECT_EQ(core->seen().Last.size(), 1u);
      EXPECT_EQ(core->seen().Last.at(c.id), t.clock->Now());
      EXPECT_EQ(core->seen().Since, t.clock->Now());
    }
  }
}

TEST(Foreground, FirstSightingStaysTheStartOfWatching) {
  TestHost t;
  auto core = Core::New(t.Make());
  base::Time first = t.clock->Now();
  core->Handle(sighting("win:zoom.exe"));
  t.clock->Advance(base::hours(30));
  core->Handle(sighting("win:zoom.exe"));
  EXPECT_EQ(core->seen().Since, first);
  EXPECT_EQ(core->seen().Last.at("win:zoom.exe"), t.clock->Now());
}

TEST(Foreground, BeyondTheCapTheProgramSeenLongestAgoGoes) {
  SeenFile seen = EmptySeen();
  base::Time start = base::Time::FromCivil(2026, 1, 1, 0, 0, 0);
  // Seen in an order unrelated to the IDs' order, so the map's first entry is not the oldest.
  for (size_t i = 0; i < MaxSeen; ++i) {
    Sight(seen, "win:p" + std::to_string((i * 7) % MaxSeen) + ".exe", start + base::seconds(static_cast<int64_t>(i)));
  }
  ASSERT_EQ(seen.Last.size(), MaxSeen);
  Sight(seen, "win:newest.exe", start + base::hours(1));
  EXPECT_EQ(seen.Last.size(), MaxSeen);
  EXPECT_FALSE(seen.Last.contains("win:p0.exe"));  // the first one seen
  EXPECT_TRUE(seen.Last.contains("win:p7.exe"));
  EXPECT_TRUE(seen.Last.contains("win:newest.exe"));
  // A program seen again is no new entry and evicts nothing.
  Sight(seen, "win:p7.exe", start + base::hours(2));
  EXPECT_EQ(seen.Last.size(), MaxSeen);
  EXPECT_TRUE(seen.Last.contains("win:p14.exe"));
}

TEST(Foreground, OnlyASightingBeforeNowIsEvicted) {
  SeenFile seen = EmptySeen();
  base::Time now = base::Time::FromCivil(2026, 1, 1, 0, 0, 0);
  for (size_t i = 0; i <= MaxSeen; ++i) Sight(seen, "win:p" + std::to_string(i) + ".exe", now);
  EXPECT_EQ(seen.Last.size(), MaxSeen + 1);
}

TEST(Foreground, SightingsAreSavedAtMostEveryTwoMinutesAndAtClose) {
  TestHost t;
  auto core = Core::New(t.Make());
  core->Handle(sighting("win:a.exe"));
  std::string first = savedSeen(t);
  EXPECT_NE(first.find("win:a.exe"), std::string::npos);  // the first sighting is written at once

  struct Step {
    base::Duration after;  // since the previous step
    std::string id;
    bool written;
  } steps[] = {
      {base::seconds(60), "win:b.exe", false},  {base::seconds(59), "win:c.exe", false},
      {base::seconds(1), "win:d.exe", true},                                           // 120 s after the last save
      {base::seconds(119), "win:e.exe", false}, {-base::hours(1), "win:f.exe", true},  // the clock was set back
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.id);
    t.clock->Advance(s.after);
    std::string before = savedSeen(t);
    core->Handle(sighting(s.id));
    EXPECT_EQ(savedSeen(t) != before, s.written);
    if (s.written) {
      EXPECT_NE(savedSeen(t).find(s.id), std::string::npos);
    }
  }
  core->Handle(sighting("win:g.exe"));
  int writes = t.files->writes;
  core->Close();
  EXPECT_NE(savedSeen(t).find("win:g.exe"), std::string::npos);
  EXPECT_EQ(t.files->writes, writes + 1);
}

TEST(Foreground, CloseWritesNothingWhenNothingIsNew) {
  TestHost t;
  auto core = Core::New(t.Make());
  core->Handle(sighting("win:a.exe"));
  int writes = t.files->writes;
  core->Close();
  EXPECT_EQ(t.files->writes, writes);
}

TEST(Foreground, DamagedRecordStartsEmptyAndIsReplacedOnTheNextSave) {
  struct Case {
    std::string name;
    std::string text;  // empty: no file
    bool unreadable = false;
  } cases[] = {
      {"no file", ""},
      {"not JSON", "{\"since\":"},
      {"a list", "[1,2]"},
      {"no sightings map", R"({"since":"2026-01-01T00:00:00Z","sortUndo":{"win:a.exe":"work"}})"},
      {"sightings null", R"({"since":"2026-01-01T00:00:00Z","last":null})"},
      {"a sighting that is no time", R"({"last":{"win:a.exe":"soon"}})"},
      {"unreadable", R"({"last":{}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    if (!c.text.empty()) t.files->Put(std::string(SeenFileName), c.text);
    if (c.unreadable) t.files->unreadable.insert(std::string(SeenFileName));
    auto core = Core::New(t.Make());
    EXPECT_TRUE(core->seen().Since.IsZero());
    EXPECT_TRUE(core->seen().Last.empty());
    EXPECT_TRUE(core->seen().SortUndo.empty());
    t.files->unreadable.clear();
    core->Handle(sighting("win:b.exe"));
    EXPECT_EQ(savedSeen(t), R"({"since":"2026-03-10T12:00:00Z","last":{"win:b.exe":"2026-03-10T12:00:00Z"},)"
                            R"("undoAt":"0001-01-01T00:00:00Z"})");
  }
}

TEST(Foreground, AFailedWriteIsRetriedAtTheNextSave) {
  TestHost t;
  auto core = Core::New(t.Make());
  t.files->unwritable.insert(std::string(SeenFileName));
  core->Handle(sighting("win:a.exe"));
  t.files->unwritable.clear();
  t.clock->Advance(base::seconds(30));
  core->Handle(sighting("win:b.exe"));
  EXPECT_EQ(savedSeen(t), "");  // the failed write still counts as the last save
  t.clock->Advance(base::seconds(90));
  core->Handle(sighting("win:c.exe"));
  for (std::string id : {"win:a.exe", "win:b.exe", "win:c.exe"}) EXPECT_NE(savedSeen(t).find(id), std::string::npos);
}

}  // namespace foreground_test
}  // namespace windows::core
