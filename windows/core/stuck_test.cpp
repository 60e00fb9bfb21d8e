#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace stuck_test {

using windows::core::testing::TestHost;

constexpr std::string_view Volume = "\\device\\harddiskvolume3";
const std::string Tool = std::string(Volume) + "\\tools\\tool.exe";
const std::string Game = std::string(Volume) + "\\games\\game.exe";

// A book with an allowed tool and a blocked game, past learning.
struct StuckTest : ::testing::Test {
  void SetUp() override {
    rampart::Book b = rampart::NewBook();
    b.learnUntil = {};
    b.welcome = false;
    b.systemVolume = std::string(Volume);
    EXPECT_TRUE(b.Add("win:tool.exe", "tool.exe", Tool, "other"));
    EXPECT_TRUE(b.Add("win:game.exe", "game.exe", Game, "games"));
    b.rules.apps["win:game.exe"].wifi = false;
    t.files->Put("book.json", b.JSON());
    core = Core::New(t.Make());
    start = t.clock->Now();
  }
  // Stops of the path at the given seconds after the start, each seen by one tick; repeated
  // seconds are stops reported together.
  void stops(const std::string& path, std::vector<int> seconds) {
    for (size_t i = 0; i < seconds.size();) {
      t.clock->Set(start + base::seconds(seconds[i]));
      t.wall->stops.clear();
      for (int at = seconds[i]; i < seconds.size() && seconds[i] == at; ++i) {
        t.wall->stops.push_back(Stop{t.clock->Now(), path, "93.184.216.34:443", "rule"});
      }
      core->Tick();
    }
  }
  std::vector<std::string> stuck() { return core->state().Stuck; }

  TestHost t;
  std::unique_ptr<Core> core;
  base::Time start;
};

TEST_F(StuckTest, Thresholds) {
  struct Case {
    std::string name;
    std::vector<int> seconds;
    bool stuck;
  };
  std::vector<Case> cases = {
      {"five stops over 25 seconds", {0, 5, 10, 15, 25}, true},
      {"five stops within 10 seconds", {0, 2, 4, 6, 8}, false},
      {"then one 20 seconds after the first", {0, 2, 4, 6, 8, 20}, true},
      {"exactly 20 seconds apart", {0, 1, 2, 3, 20}, true},
      {"four stops", {0, 10, 20, 30}, false},
      {"stops of one instant count once", {0, 0, 0, 10, 10, 25}, false},
      {"a gap of over 5 minutes starts afresh", {0, 5, 10, 15, 316, 320, 325, 330, 335}, false},
      {"a gap of exactly 5 minutes does not", {0, 5, 10, 15, 315}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    stops(Tool, c.seconds);
    EXPECT_EQ(stuck(), c.stuck ? std::vector<std::string>{"tool.exe"} : std::vector<std::string>{});
  }
}

TEST_F(StuckTest, BlockedProgramsAreNeverStuckAndRecordsFade) {
  stops(Game, {0, 5, 10, 15, 25});
  EXPECT_TRUE(stuck().empty()) << "the rules stop it";
  stops(Tool, {30, 35, 40, 45, 55});
  EXPECT_EQ(stuck(), std::vector<std::string>{"tool.exe"});
  t.clock->Set(start + base::seconds(55 + 300));
  EXPECT_EQ(stuck(), std::vector<std::string>{"tool.exe"});
  t.clock->Set(start + base::seconds(55 + 301));
  EXPECT_TRUE(stuck().empty());
}

TEST_F(StuckTest, PermitsThatCouldNotBeLaid) {
  t.wall->unlaid = {std::string(Volume) + "\\Tools\\Tool.exe", Game, std::string(Volume) + "\\"};
  EXPECT_EQ(stuck(), std::vector<std::string>{"tool.exe"});
  stops(Tool, {0, 5, 10, 15, 25});
  EXPECT_EQ(stuck(), std::vector<std::string>{"tool.exe"}) << "listed once";
  EXPECT_EQ(base::json::Encode(core->state()).find(R"("stuck":["tool.exe"])") != std::string::npos, true);
  t.wall->unlaid.clear();
  t.clock->Set(start + base::hours(1));
  EXPECT_EQ(base::json::Encode(core->state()).find(R"("stuck")"), std::string::npos) << "left out when empty";
}

}  // namespace stuck_test
}  // namespace windows::core
