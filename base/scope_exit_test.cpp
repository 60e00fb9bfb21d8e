#include "base/scope_exit.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace scope_exit_test {

// Every way out of a scope runs the steps, newest first.
TEST(ScopeExit, EveryWayOutRunsTheStepsNewestFirst) {
  struct Case {
    const char* name;
    int leaveAfter;  // steps added before the scope is left
    std::string want;
  } cases[] = {
      {"nothing added", 0, ""},
      {"one step", 1, "a"},
      {"left early, after two", 2, "ba"},
      {"to the end", 3, "cba"},
  };
  for (const auto& c : cases) {
    std::string ran;
    auto scope = [&] {
      ScopeExit exit;
      for (char step : std::string("abc")) {
        if (static_cast<int>(step - 'a') == c.leaveAfter) return;  // a way out part-way through
        exit.Add([&ran, step] { ran += step; });
      }
      EXPECT_EQ(ran, "") << c.name;
    };
    scope();
    EXPECT_EQ(ran, c.want) << c.name;
  }
}

TEST(ScopeExit, TheFirstStepMayComeWithIt) {
  std::string ran;
  {
    ScopeExit exit([&] { ran += "first"; });
    exit.Add([&] { ran += "then "; });
  }
  EXPECT_EQ(ran, "then first");
}

}  // namespace scope_exit_test
}  // namespace base
