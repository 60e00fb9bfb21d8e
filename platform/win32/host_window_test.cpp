#include "platform/win32/host_window.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace host_window_test {

using platform::win32::HostWindow;

// A window whose dispatched scripts are noted, in order, on the window's thread.
struct Noting {
  std::vector<std::string> scripts;
  DWORD thread = 0;
  bool closing = false;
  HostWindow window;

  base::Result<> Make() {
    return window.Create("Corvane test", 640, 480,
                         {.script =
                              [this](const std::string& s) {
                                scripts.push_back(s);
                                thread = GetCurrentThreadId();
                              },
                          .resized = nullptr,
                          .activated = nullptr,
                          .closing = [this] { closing = true; }});
  }
};

TEST(HostWindow, ScriptsFromAnotherThreadRunOnTheWindowsThreadInOrder) {
  Noting n;
  ASSERT_TRUE(n.Make());
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) n.window.Dispatch("s" + std::to_string(i));
  });
  other.join();
  ASSERT_TRUE(n.window.RunUntil([&] { return n.scripts.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(n.scripts[i], "s" + std::to_string(i));
  EXPECT_EQ(n.thread, GetCurrentThreadId());
}

TEST(HostWindow, ACloseFromAnotherThreadEndsTheLoopAndLaterScriptsAreDropped) {
  Noting n;
  ASSERT_TRUE(n.Make());
  std::thread other([&] {
    n.window.Dispatch("before");
    n.window.Close();
  });
  other.join();
  n.window.Run();
  EXPECT_TRUE(n.closing);
  EXPECT_EQ(n.window.Handle(), nullptr);
  n.window.Dispatch("after");
  n.window.Close();
  EXPECT_FALSE(n.window.RunUntil([] { return false; }));
  // "before" ran or was dropped with the window, but "after" never runs.
  for (const auto& s : n.scripts) EXPECT_EQ(s, "before");
}

TEST(HostWindow, OneThreadRunsOneWindowAfterAnother) {
  for (int round = 0; round < 2; ++round) {
    Noting n;
    ASSERT_TRUE(n.Make()) << round;
    n.window.Dispatch("go");
    ASSERT_TRUE(n.window.RunUntil([&] { return !n.scripts.empty(); })) << round;
    n.window.Close();
    n.window.Run();
    EXPECT_TRUE(n.closing) << round;
  }
}

TEST(HostWindow, TheMinimumHoldsTheSmallestTrackingSize) {
  Noting n;
  ASSERT_TRUE(n.Make());
  n.window.SetMinimum(520, 380);
  MINMAXINFO info{};
  SendMessageW(n.window.Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 520);
  EXPECT_EQ(info.ptMinTrackSize.y, 380);
}

TEST(HostWindow, TheWindowStartsCentredAtItsSize) {
  Noting n;
  ASSERT_TRUE(n.Make());
  RECT place{};
  ASSERT_TRUE(GetWindowRect(n.window.Handle(), &place));
  EXPECT_EQ(place.right - place.left, 640);
  EXPECT_EQ(place.bottom - place.top, 480);
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_LE(std::abs((place.left + place.right) - (area.left + area.right)), 1);
  EXPECT_LE(std::abs((place.top + place.bottom) - (area.top + area.bottom)), 1);
}

}  // namespace host_window_test
