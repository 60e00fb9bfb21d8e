#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "windows/rampart/book.h"
#include "windows/rampart/program_id.h"

namespace windows::rampart {
namespace intake_test {

constexpr std::string_view kVol = "\\device\\harddiskvolume3";
std::string on(std::string_view inside) { return std::string(kVol) + std::string(inside); }

base::Time at(int hour) { return base::Time::FromCivil(2026, 3, 2, hour, 0, 0); }
const base::Time kNow = at(12);

const std::string kChrome = on("\\program files\\google\\chrome\\application\\chrome.exe");

Book known() {
  Book b = NewBook();
  b.systemVolume = kVol;
  EXPECT_TRUE(b.Add("win:chrome.exe", "chrome.exe", kChrome, "browsers"));
  return b;
}

void learning(Book& b) { b.learnUntil = at(13); }

enum class Result { Nothing, TakenIn, Learned, Queued, QueuedCopy };

TEST(Seen, FirstSeenPaths) {
  struct Case {
    const char* name;
    std::function<void(Book&)> setup;
    std::string path;
    bool online;
    Result want;
    const char* group;  // the program's group afterwards, when it is in the book
  } cases[] = {
      {"windows program on the system volume", [](Book&) {}, on("\\windows\\system32\\svchost.exe"), true,
       Result::TakenIn, "system"},
      {"explorer on the system volume", [](Book&) {}, on("\\Windows\\Explorer.EXE"), true, Result::TakenIn, "system"},
      {"windows tool that asks first", [](Book&) {}, on("\\windows\\system32\\curl.exe"), true, Result::Queued,
       nullptr},
      {"windows tool that asks first, while learning", learning, on("\\windows\\system32\\curl.exe"), true,
       Result::Learned, "system"},
      {"windows folders on another volume", [](Book&) {}, "\\device\\harddiskvolume9\\windows\\system32\\a.exe", true,
       Result::Queued, nullptr},
      {"sibling folder of a known program", [](Book&) {}, on("\\program files\\google\\chrome\\beta\\chrome.exe"), true,
       Result::TakenIn, "browsers"},
      {"known program directly under program files", [](Book&) {}, on("\\program files\\chrome.exe"), true,
       Result::QueuedCopy, "browsers"},
      {"known program elsewhere, while learning", learning, on("\\users\\bo\\downloads\\chrome.exe"), true,
       Result::QueuedCopy, "browsers"},
      {"known path again", [](Book&) {}, kChrome, true, Result::Nothing, "browsers"},
      {"unknown program, learning off", [](Book&) {}, on("\\games\\steam\\steam.exe"), true, Result::Queued, nullptr},
      {"unknown program, learning on, going online", learning, on("\\games\\steam\\steam.exe"), true, Result::Learned,
       "games"},
      {"unknown program, learning on, only running", learning, on("\\games\\steam\\steam.exe"), false, Result::TakenIn,
       "games"},
      {"learning has ended", [](Book& b) { b.learnUntil = kNow; }, on("\\games\\steam\\steam.exe"), true,
       Result::Queued, nullptr},
      {"new programs allowed", [](Book& b) { b.rules.newAppAllowed = true; }, on("\\x\\tool.exe"), true,
       Result::TakenIn, "other"},
      {"fleet-managed, the admin blocks new programs",
       [](Book& b) {
         b.fleetProfile = 3;
         b.fleetNew = {"earlier.exe"};
       },
       on("\\x\\tool.exe"), true, Result::Queued, nullptr},
      {"fleet-managed, the admin allows new programs",
       [](Book& b) {
         b.fleetProfile = 3;
         b.rules.newAppAllowed = true;
       },
       on("\\apps\\zoom\\zoom.exe"), true, Result::TakenIn, "work"},
      {"no file name", [](Book&) {}, on("\\x\\"), true, Result::Nothing, nullptr},
  };
  for (const auto& c : cases) {
    Book b = known();
    c.setup(b);
    std::string before = b.JSON();
    size_t fleetBefore = b.fleetNew.size();
    Sighting s = b.seen(c.path, kNow, c.online);

    std::string path = base::AsciiLower(c.path);
    std::string id = IDFor(path).id;
    bool queued = c.want == Result::Queued || c.want == Result::QueuedCopy;
    EXPECT_EQ(s.changed, c.want != Result::Nothing) << c.name;
    EXPECT_EQ(s.queued.has_value(), queued) << c.name;
    if (c.want == Result::Nothing) {
      EXPECT_EQ(b.JSON(), before) << c.name;
    }
    if (queued && s.queued) {
      NewProgram want{id, IDFor(path).name, path, kNow, c.want == Result::QueuedCopy};
      EXPECT_EQ(*s.queued, want) << c.name;
      ASSERT_EQ(b.newPrograms.size(), 1u) << c.name;
      EXPECT_EQ(b.newPrograms[0], want) << c.name;
      ASSERT_EQ(b.fleetNew.size(), fleetBefore + 1) << c.name;
      EXPECT_EQ(b.fleetNew.back(), want.name) << c.name;
    }
    bool takenIn = c.want == Result::TakenIn || c.want == Result::Learned;
    if (takenIn) {
      ASSERT_TRUE(b.programs.contains(id)) << c.name;
      auto& paths = b.programs[id].paths;
      EXPECT_NE(std::ranges::find(paths, path), paths.end()) << c.name;
      EXPECT_TRUE(b.newPrograms.empty()) << c.name;
    }
    if (c.group) {
      EXPECT_EQ(b.Group(id), c.group) << c.name;
    } else {
      EXPECT_FALSE(b.programs.contains(id)) << c.name;
    }
    bool listed = std::ranges::find(b.learned, id) != b.learned.end();
    EXPECT_EQ(listed, c.want == Result::Learned) << c.name;
  }
}

TEST(Seen, QueuesAPathOnce) {
  Book b = known();
  const std::string path = on("\\x\\tool.exe");
  ASSERT_TRUE(b.seen(path, kNow, true).queued);
  Sighting again = b.seen(on("\\X\\Tool.exe"), at(13), true);
  EXPECT_FALSE(again.changed);
  EXPECT_FALSE(again.queued);
  EXPECT_EQ(b.newPrograms.size(), 1u);
  EXPECT_EQ(b.fleetNew.size(), 1u);
  // Another folder is another question.
  EXPECT_TRUE(b.seen(on("\\y\\tool.exe"), kNow, true).queued);
  EXPECT_EQ(b.newPrograms.size(), 2u);
}

TEST(Seen, AWaitingProgramTakenInWhileLearningLeavesTheQueue) {
  Book b = known();
  const std::string path = on("\\games\\steam\\steam.exe");
  ASSERT_TRUE(b.seen(path, kNow, true).queued);
  b.learnUntil = at(14);  // learning starts again
  Sighting s = b.seen(path, at(13), true);
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(b.programs.contains("win:steam.exe"));
  EXPECT_TRUE(b.newPrograms.empty());
  EXPECT_EQ(b.learned, std::vector<std::string>{"win:steam.exe"});
  // The book now says allow for that path and nothing says block.
  EXPECT_EQ(b.WhyStopped("", "win:steam.exe", path, at(13)),
            "Blocked: this program was not allowed yet when it tried.");
}

TEST(Seen, QueuedEntrySurvivesARestart) {
  Book b = known();
  Sighting s = b.seen(on("\\x\\tool.exe"), kNow, true);
  ASSERT_TRUE(s.changed);  // the caller saves the book when it changed
  auto back = ParseBook(b.JSON());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->newPrograms.size(), 1u);
  EXPECT_EQ(back->newPrograms[0], *s.queued);
}

}  // namespace intake_test
}  // namespace windows::rampart
