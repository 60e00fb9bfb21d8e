#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "engine/rules/groups.h"
#include "windows/core/core.h"
#include "windows/core/program_lines.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace program_lines_test {

using windows::core::testing::TestHost;

constexpr std::string_view Steam = "win:steam.exe";
constexpr std::string_view Tool = "win:mytool.exe";
constexpr std::string_view Chat = "win:chat.exe";

// Monday 12:00:20, a third of the way into a minute.
const base::Time Start = base::Time::FromCivil(2026, 1, 5, 12, 0, 20);

engine::rules::Quiet allDay(int from, int to) {
  engine::rules::Quiet q;
  q.on = true;
  q.all = true;
  q.windows = {engine::rules::QuietWindow{from, to, {1, 2, 3, 4, 5, 6, 7}}};
  return q;
}

// A core with three programs in three groups, its clock at Start.
struct Fixture {
  Fixture() {
    rampart::Book b = rampart::NewBook();
    EXPECT_TRUE(b.Add(std::string(Steam), "steam.exe", "\\device\\harddiskvolume3\\games\\steam.exe", "games"));
    EXPECT_TRUE(b.Add(std::string(Tool), "mytool.exe", "\\device\\harddiskvolume3\\tools\\mytool.exe", "other"));
    EXPECT_TRUE(b.Add(std::string(Chat), "chat.exe", "\\device\\harddiskvolume3\\chat\\chat.exe", "social"));
    t.files->Put("book.json", b.JSON());
    t.clock->Set(Start);
    core = Core::New(t.Make());
  }
  rampart::Book& book() { return core->book(); }
  base::Time now() { return t.clock->Now(); }
  // Answers a request as the pipe does, and hands back the state it carries.
  core::State ask(Request r) { return *core->Handle(std::move(r)).State; }
  // The state request's reply line as the pipe writes it, with the kept text of the lines.
  std::string line() {
    std::string out;
    core->HandleLine(Request{.Op = "state"}, out);
    return out;
  }

  TestHost t;
  std::unique_ptr<Core> core;
};

std::string shown(std::string_view path) { return std::string(path); }

// What the state shows of the programs: their lines and the groups' counts.
std::string programsOf(const core::State& s) {
  std::string counts;
  for (const GroupView& g : s.Groups) counts += g.ID + "=" + std::to_string(g.Count) + " ";
  return base::json::Encode(s.Programs) + "\n" + counts;
}

// The same, built afresh from the book and the clock as they are now.
std::string freshOf(Fixture& f) {
  // Read through the const accessor: the non-const one counts as a change of the book.
  const Core& core = *f.core;
  ProgramLines lines = BuildProgramLines(core.book(), f.now(), shown);
  std::string counts;
  for (std::string_view g : engine::rules::GroupIDs) {
    auto c = lines.counts.find(g);
    counts += std::string(g) + "=" + std::to_string(c == lines.counts.end() ? 0 : c->second) + " ";
  }
  return base::json::Encode(lines.programs) + "\n" + counts;
}

struct Change {
  std::string_view name;
  std::function<void(Fixture&)> before;                        // done before the first state is asked for
  std::function<std::optional<core::State>(Fixture&)> change;  // a state when the change was a request
};

void none(Fixture&) {}

// Wraps a change made in memory or on the clock; the state is then asked for directly.
std::function<std::optional<core::State>(Fixture&)> direct(std::function<void(Fixture&)> f) {
  return [f = std::move(f)](Fixture& x) -> std::optional<core::State> {
    f(x);
    return std::nullopt;
  };
}

std::function<std::optional<core::State>(Fixture&)> request(Request r) {
  return [r = std::move(r)](Fixture& x) -> std::optional<core::State> { return x.ask(r); };
}

// Every kind of change a program's line or a group's count is built from shows in the very
// next state, though the state kept the lines from the request before.
TEST(ProgramLines, EveryChangeShowsInTheNextState) {
  const Change changes[] = {
      {"a program renamed", none, direct([](Fixture& f) { f.book().programs[std::string(Tool)].name = "aaa.exe"; })},
      {"a program added", none, direct([](Fixture& f) {
         ASSERT_TRUE(f.book().Add("win:new.exe", "new.exe", "\\device\\harddiskvolume3\\new.exe", "work"));
       })},
      {"a program forgotten", none, direct([](Fixture& f) { f.book().Forget(Steam); })},
      {"a program in another folder", none, direct([](Fixture& f) {
         f.book().programs[std::string(Tool)].paths.push_back("\\device\\harddiskvolume3\\old\\mytool.exe");
       })},
      {"a program moved to another group", none,
       direct([](Fixture& f) { f.book().rules.apps[std::string(Tool)].group = "work"; })},
      {"a program's own answer", none,
       direct([](Fixture& f) { f.book().rules.apps[std::string(Steam)].wifi = false; })},
      {"a group's answer", none, direct([](Fixture& f) { ASSERT_TRUE(f.book().SetGroup("games", false)); })},
      {"At sea switched on", none, direct([](Fixture& f) { f.book().atSea = true; })},
      {"a program put on the At sea list", none, direct([](Fixture& f) { f.book().SeaProgram(Tool, true); })},
      {"Block everything", none, direct([](Fixture& f) { f.book().blockAll = true; })},
      {"the firewall switched off", none, direct([](Fixture& f) { f.book().off = true; })},
      {"the VPN switched on", none, direct([](Fixture& f) { f.book().vpnOn = true; })},
      {"a pause begun", none, direct([](Fixture& f) { f.book().pausedUntil = f.now() + base::minutes(5); })},
      {"a pause ending within the minute", [](Fixture& f) { f.book().pausedUntil = f.now() + base::seconds(10); },
       direct([](Fixture& f) { f.t.clock->Advance(base::seconds(10)); })},
      {"a short-time allowance", [](Fixture& f) { f.book().rules.apps[std::string(Steam)].wifi = false; },
       direct([](Fixture& f) { f.book().temp[std::string(Steam)] = f.now() + base::minutes(5); })},
      {"a short-time allowance ending within the minute",
       [](Fixture& f) {
         f.book().rules.apps[std::string(Steam)].wifi = false;
         f.book().temp[std::string(Steam)] = f.now() + base::seconds(10);
       },
       direct([](Fixture& f) { f.t.clock->Advance(base::seconds(11)); })},
      {"quiet hours set", none, direct([](Fixture& f) { f.book().rules.quiet = allDay(0, 24 * 60 - 1); })},
      {"quiet hours beginning on the next minute",
       [](Fixture& f) { f.book().rules.quiet = allDay(12 * 60 + 1, 13 * 60); },
       direct([](Fixture& f) { f.t.clock->Advance(base::seconds(40)); })},
      {"quiet hours ending on the next minute", [](Fixture& f) { f.book().rules.quiet = allDay(11 * 60, 12 * 60 + 1); },
       direct([](Fixture& f) { f.t.clock->Advance(base::seconds(40)); })},
      {"quiet hours lifted for now", [](Fixture& f) { f.book().rules.quiet = allDay(11 * 60, 13 * 60); },
       direct([](Fixture& f) { f.book().quietOff = true; })},
      {"study time beginning on the next minute",
       [](Fixture& f) { f.book().rules.study = allDay(12 * 60 + 1, 13 * 60); },
       direct([](Fixture& f) { f.t.clock->Advance(base::seconds(40)); })},
      {"study time lifted for now", [](Fixture& f) { f.book().rules.study = allDay(11 * 60, 13 * 60); },
       direct([](Fixture& f) { f.book().studyOff = true; })},
      {"the clock moved to another zone", [](Fixture& f) { f.book().rules.quiet = allDay(13 * 60, 14 * 60); },
       direct([](Fixture& f) { f.t.clock->Set(f.now().In(3600)); })},
      {"the clock set back before a pause's end",
       [](Fixture& f) {
         f.book().pausedUntil = f.now() + base::seconds(10);
         f.t.clock->Advance(base::seconds(20));
       },
       direct([](Fixture& f) { f.t.clock->Set(Start); })},
      {"the network core kept on no longer",
       [](Fixture& f) { ASSERT_TRUE(f.book().Add("win:system", "system", "system", "system")); },
       direct([](Fixture& f) { f.book().keepNetOff = true; })},
      {"a program taken in by the tick while learning",
       [](Fixture& f) { f.book().learnUntil = f.now() + base::hours(1); }, direct([](Fixture& f) {
         f.t.wall->stops = {Stop{f.now(), "\\device\\harddiskvolume3\\new\\fresh.exe", "93.184.216.34:443", "rule"}};
         f.core->Tick();
       })},
      {"a program's answer by request", none,
       request(Request{.Op = "program", .ID = std::string(Chat), .Allow = "no"})},
      {"a move by request", none, request(Request{.Op = "move", .ID = std::string(Chat), .Group = "work"})},
      {"a forget by request", none, request(Request{.Op = "forget", .ID = std::string(Tool)})},
      {"a pause by request", none, request(Request{.Op = "pause", .On = true, .After = 5})},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.before(f);
    const std::string was = programsOf(f.core->state());
    ASSERT_EQ(was, freshOf(f));
    std::optional<core::State> carried = c.change(f);
    const std::string fresh = freshOf(f);
    EXPECT_NE(fresh, was) << "the change changed nothing it should show";
    if (carried) {
      EXPECT_EQ(programsOf(*carried), fresh);
    }
    EXPECT_EQ(programsOf(f.core->state()), fresh);
    EXPECT_EQ(f.line(), base::json::Encode(f.core->Handle(Request{.Op = "state"})));
  }
}

// With nothing changed the kept lines are given again, as they are, however many requests ask.
TEST(ProgramLines, UnchangedBookGivesTheSameLines) {
  Fixture f;
  const std::string first = programsOf(f.core->state());
  f.t.clock->Advance(base::seconds(30));
  EXPECT_EQ(programsOf(f.core->state()), first);
  EXPECT_EQ(programsOf(f.ask(Request{.Op = "state"})), first);
  EXPECT_EQ(first, freshOf(f));
  EXPECT_EQ(f.line(), f.line());
  EXPECT_EQ(f.line(), base::json::Encode(f.core->Handle(Request{.Op = "state"})));
}

// The reply line written with the kept text is the one the whole reply encodes to, for every
// kind of reply: with or without a state, with an empty book, with texts that look like JSON.
TEST(ProgramLines, ReplyLineIsTheWholeReply) {
  core::State s;
  s.Version = R"(x"programs":null)";
  ProgramView v;
  v.ID = "win:a.exe";
  v.Why = R"("programs":null)";
  s.Programs = {v};
  Reply withPrograms = Answer(true, R"(say "programs":null)");
  withPrograms.State = s;
  Reply none = Answer(false, "No state.");
  Reply emptyBook = Answer(true);
  emptyBook.State = core::State{};
  for (const Reply& r : {withPrograms, none, emptyBook}) {
    SCOPED_TRACE(base::json::Encode(r));
    Reply left = r;
    std::string text;
    if (left.State) {
      text = base::json::Encode(left.State->Programs);
      left.State->Programs.Reset();
    }
    std::string out = "kept ";
    WriteReply(out, left, left.State ? &text : nullptr);
    EXPECT_EQ(out, "kept " + base::json::Encode(r));
  }
}

TEST(ProgramLines, VerdictsTurnAtTheNextMinuteOrAnEarlierEnd) {
  struct Case {
    std::string_view name;
    base::Time paused;
    std::map<std::string, base::Time, std::less<>> temp;
    base::Time now;
    base::Time want;
  };
  const base::Time minute = base::Time::FromCivil(2026, 1, 5, 12, 1, 0);
  const Case cases[] = {
      {"nothing ends", {}, {}, Start, minute},
      {"on a minute's first second", {}, {}, base::Time::FromCivil(2026, 1, 5, 12, 0, 0), minute},
      {"in a zone half an hour east", {}, {}, Start.In(1800), minute},
      {"a pause ends first", Start + base::seconds(5), {}, Start, Start + base::seconds(5)},
      {"a pause ends later", Start + base::minutes(5), {}, Start, minute},
      {"a pause ended already", Start - base::seconds(5), {}, Start, minute},
      {"an allowance ends first",
       {},
       {{"win:a.exe", Start + base::seconds(7)}, {"win:b.exe", Start + base::seconds(9)}},
       Start,
       Start + base::seconds(7)},
      {"an allowance ended already", {}, {{"win:a.exe", Start}}, Start, minute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rampart::Book b = rampart::NewBook();
    b.pausedUntil = c.paused;
    b.temp = c.temp;
    EXPECT_EQ(VerdictsTurn(b, c.now), c.want);
  }
}

}  // namespace program_lines_test
}  // namespace windows::core
