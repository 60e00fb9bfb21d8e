#include "windows/desk/fit.h"

#include <gtest/gtest.h>

#include "windows/desk/mode.h"

namespace windows::desk {
namespace fit_test {

TEST(Fit, WorkAreaGivesStartAndMinimum) {
  struct Case {
    platform::ScreenSize area;
    platform::ScreenSize start;
    platform::ScreenSize minimum;
  };
  const Case cases[] = {
      {{1920, 1040}, {1180, 820}, {760, 560}},
      {{1366, 728}, {1180, 712}, {760, 560}},
      {{800, 600}, {784, 584}, {760, 560}},
      {{770, 570}, {760, 560}, {754, 554}},
      {{700, 500}, {700, 500}, {684, 484}},
      {{0, 0}, {1180, 820}, {760, 560}},
      {{1196, 836}, {1180, 820}, {760, 560}},  // exactly room for the largest start
      {{776, 576}, {760, 560}, {760, 560}},    // exactly room for the smallest size
      {{10, 16}, {10, 16}, {0, 0}},            // no room left beside the margin
      {{-5, -1}, {1180, 820}, {760, 560}},
  };
  for (const auto& c : cases) {
    WindowSize got = Fit(c.area);
    EXPECT_EQ(got.start, c.start) << c.area.width << "x" << c.area.height;
    EXPECT_EQ(got.minimum, c.minimum) << c.area.width << "x" << c.area.height;
  }
}

class NoArea final : public platform::Desktop {
 public:
  base::Result<platform::ScreenSize> WorkArea() const override { return base::Fail("no display"); }
  base::Result<> Say(std::string_view, std::string_view) override { return {}; }
  base::Result<bool> Raise(std::string_view) override { return false; }
  std::string FrontProgramPath() const override { return {}; }
  bool IsAdministrator() const override { return false; }
};

TEST(Fit, AFailedQueryFallsBackToTheFixedSizes) {
  NoArea desktop;
  EXPECT_EQ(Area(desktop), (platform::ScreenSize{0, 0}));
  EXPECT_EQ(Fit(Area(desktop)).start, (platform::ScreenSize{1180, 820}));
}

TEST(Mode, FirstArgumentChoosesTheMode) {
  struct Case {
    std::vector<std::string_view> args;
    Mode mode;
  };
  const Case cases[] = {
      {{}, Mode::Window},
      {{"--tray"}, Mode::Tray},
      {{"--tray", "extra"}, Mode::Tray},
      {{"--TRAY"}, Mode::Window},
      {{"--safe-clean"}, Mode::SafeClean},
      {{"--safe-clean", "--tray"}, Mode::SafeClean},
      {{"extra", "--tray"}, Mode::Window},
      {{"--tray "}, Mode::Window},
      {{""}, Mode::Window},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseMode(c.args), c.mode) << (c.args.empty() ? "(none)" : c.args.front());
  }
}

}  // namespace fit_test
}  // namespace windows::desk
