#include <gtest/gtest.h>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"
#include "windows/core/windows_own.h"

namespace windows::core {
namespace windows_own_test {

using windows::core::testing::TestHost;

constexpr std::string_view Steam = "win:steam.exe";

std::string bookWithSystem() {
  rampart::Book b = rampart::NewBook();
  b.learnUntil = {};
  b.welcome = false;
  EXPECT_TRUE(b.Add(std::string(WindowsOwnID), "system", "system", "system"));
  EXPECT_TRUE(b.Add(std::string(Steam), "steam.exe", "\\device\\harddiskvolume3\\games\\steam.exe", "games"));
  return b.JSON();
}

// Every edit that would block Windows' own process, take it out of System or off the list is
// refused with its sentence, and neither the book in memory nor book.json changes; the edits
// that keep it allowed and in System still go through.
TEST(WindowsOwn, EditsThatWouldCutThePcOffAreRefused) {
  struct Case {
    std::string name;
    Request request;
    bool ok;
    std::string_view words;
  };
  const std::string system(WindowsOwnID);
  std::vector<Case> cases = {
      {"block", {.Op = "program", .ID = system, .Allow = "no"}, false, KeptAllowedWords},
      {"move out", {.Op = "move", .ID = system, .Group = "other"}, false, KeptInGroupWords},
      {"move several out",
       {.Op = "moveMany", .Group = "work", .List = {std::string(Steam), system}},
       false,
       KeptInGroupWords},
      {"take off the list", {.Op = "forget", .ID = system}, false, KeptOnListWords},
      {"allow", {.Op = "program", .ID = system, .Allow = "yes"}, true, ""},
      {"same as group", {.Op = "program", .ID = system, .Allow = "group"}, true, ""},
      {"move within System", {.Op = "move", .ID = system, .Group = "system"}, true, ""},
      {"move several into System", {.Op = "moveMany", .Group = "system", .List = {system}}, true, "1 program moved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    t.files->Put("book.json", bookWithSystem());
    auto core = Core::New(t.Make());
    const std::string before = t.files->Get("book.json")->bytes;
    Reply r = core->Handle(c.request);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Words, c.words);
    const rampart::Book& b = core->book();
    ASSERT_TRUE(b.programs.contains(system));
    EXPECT_EQ(b.Group(system), "system");
    EXPECT_NE(b.rules.apps.at(system).wifi, std::optional<bool>(false));
    if (!c.ok) {
      EXPECT_EQ(b.Group(std::string(Steam)), "games") << "a refused move moves none of the others";
      EXPECT_EQ(t.files->Get("book.json")->bytes, before);
    }
  }
}

}  // namespace windows_own_test
}  // namespace windows::core
