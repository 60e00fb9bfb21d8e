// corvane.exe itself inside a desktop with a task bar: its modes, the guard of each mode across
// processes, the tray icon it adds and removes, and the box it shows when the WebView2 runtime
// is missing (as under wine). What is seen is what another program can see: the processes'
// ends, their windows and texts, and the shell's answer for their icon.
#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/environment.h"
#include "platform/win32/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/mutexes.h"
#include "platform/win32/test_desktop.h"
#include "platform/win32/tray.h"
#include "platform/win32/wide.h"
#include "windows/clean/history.h"
#include "windows/clean/user.h"
#include "windows/desk/clean_history.h"
#include "windows/desk/guard.h"
#include "windows/desk/window.h"

namespace program_win32_test {

using platform::win32::Handle;
using platform::win32::Widen;

// How long a step waits at most before the program counts as hung.
constexpr DWORD kGuard = 60'000;

std::wstring besideMe(std::wstring_view exe) {
  wchar_t self[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + std::wstring(exe);
}

class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    std::wstring line = L"\"" + besideMe(L"corvane.exe") + L"\"";
    for (const auto& a : args) line += L" \"" + Widen(a).value() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      process_ = Handle(pi.hProcess);
      pid_ = pi.dwProcessId;
      CloseHandle(pi.hThread);
    }
  }
  ~Program() {
    if (process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.Get(), 99);
      WaitForSingleObject(process_.Get(), INFINITE);
    }
  }
  bool Started() const { return static_cast<bool>(process_); }
  DWORD Pid() const { return pid_; }
  // True when it ended (with code 0) before the guard ran out.
  bool Ends() {
    if (WaitForSingleObject(process_.Get(), kGuard) != WAIT_OBJECT_0) return false;
    DWORD code = 1;
    GetExitCodeProcess(process_.Get(), &code);
    return code == 0;
  }

 private:
  Handle process_;
  DWORD pid_ = 0;
};

struct Found {
  const wchar_t* cls;
  DWORD pid;  // 0: any process but this one
  HWND window = nullptr;
};

BOOL CALLBACK match(HWND window, LPARAM data) {
  auto* f = reinterpret_cast<Found*>(data);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (std::wstring(cls) != f->cls || (f->pid != 0 ? pid != f->pid : pid == GetCurrentProcessId())) return TRUE;
  f->window = window;
  return FALSE;
}

// A top-level window of the class, once it is there.
HWND waitForWindow(const wchar_t* cls, DWORD pid) {
  for (DWORD waited = 0; waited < kGuard; waited += 20) {
    Found f{cls, pid};
    EnumWindows(match, reinterpret_cast<LPARAM>(&f));
    if (f.window != nullptr) return f.window;
    Sleep(20);
  }
  return nullptr;
}

HWND trayWindow(DWORD pid = 0) { return waitForWindow(platform::win32::kTrayWindowClass, pid); }

bool iconThere(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = platform::win32::kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The tray makes its window first, then adds its icon.
bool iconComes(HWND window) {
  for (DWORD waited = 0; waited < kGuard; waited += 20) {
    if (iconThere(window)) return true;
    Sleep(20);
  }
  return false;
}

// Asks the tray to close, as a polite end of the program does, and waits for its process.
bool closeTray(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  PostMessageW(window, WM_CLOSE, 0, 0);
  return process && WaitForSingleObject(process.Get(), kGuard) == WAIT_OBJECT_0;
}

std::wstring boxText(HWND box) {
  wchar_t text[4096] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 4096);
  return text;
}

// The process's message box once it shows its text: the box's window comes first, its text
// with the dialog's start.
HWND waitForBox(DWORD pid) {
  HWND box = waitForWindow(L"#32770", pid);
  for (DWORD waited = 0; box != nullptr && waited < kGuard; waited += 20) {
    if (IsWindowVisible(box) && !boxText(box).empty()) return box;
    Sleep(20);
  }
  return nullptr;
}

size_t cleansRecorded() {
  platform::win32::Win32Files files;
  platform::win32::Win32Environment env;
  windows::clean::Machine machine{.files = &files, .env = &env};
  return windows::clean::History(files, windows::desk::CleanFolder(machine)).size();
}

class Corvane : public test_desktop::DesktopTest {
 protected:
  // No tray of a failed case is left for the next one.
  void TearDown() override {
    Found f{platform::win32::kTrayWindowClass, 0};
    while ((f.window = nullptr, EnumWindows(match, reinterpret_cast<LPARAM>(&f)), f.window != nullptr)) {
      if (!closeTray(f.window)) break;
    }
  }
};

TEST_F(Corvane, TheWindowWithoutTheRuntimeSaysSoAndItsTrayComesAndGoes) {
  Program window({});
  ASSERT_TRUE(window.Started());
  HWND box = waitForBox(window.Pid());
  ASSERT_NE(box, nullptr) << "no box from the window";
  wchar_t caption[64] = {};
  GetWindowTextW(box, caption, 64);
  EXPECT_EQ(platform::win32::Narrow(caption), windows::desk::kCaption);
  EXPECT_EQ(platform::win32::Narrow(boxText(box)), windows::desk::kNoBrowserRuntime);

  HWND tray = trayWindow();
  ASSERT_NE(tray, nullptr) << "the window started no tray";
  EXPECT_TRUE(iconComes(tray));
  test_desktop::Screenshot("missing-runtime-and-tray", box);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(window.Ends());
  // The tray outlives the window.
  EXPECT_TRUE(iconThere(tray));
  ASSERT_TRUE(closeTray(tray));
  EXPECT_FALSE(iconThere(tray)) << "the icon outlived its tray";
}

TEST_F(Corvane, OnlyAModesExactFirstArgumentChoosesIt) {
  // No tray comes of these starts while this process holds its guard.
  platform::win32::Win32Mutexes held;
  ASSERT_EQ(held.Create(windows::desk::kTrayGuard).value_or(false), true);
  for (std::vector<std::string> args : {std::vector<std::string>{"--Tray"}, {"tray"}, {"--window", "--tray"}}) {
    Program window(args);
    HWND box = waitForBox(window.Pid());
    ASSERT_NE(box, nullptr) << args.front() << ": no window";
    EXPECT_EQ(platform::win32::Narrow(boxText(box)), windows::desk::kNoBrowserRuntime);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(window.Ends()) << args.front();
  }
}

TEST_F(Corvane, ASecondTrayEndsAndLeavesTheFirstsIcon) {
  Program first({"--tray"});
  HWND tray = trayWindow(first.Pid());
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(iconComes(tray));
  Program second({"--tray"});
  EXPECT_TRUE(second.Ends());
  EXPECT_TRUE(iconThere(tray));
  EXPECT_TRUE(closeTray(tray));
  EXPECT_FALSE(iconThere(tray));
}

TEST_F(Corvane, EachModeEndsAtOnceWhileAnotherProcessHoldsItsGuard) {
  size_t before = cleansRecorded();
  struct Case {
    std::vector<std::string> args;
    std::string_view guard;
  } cases[] = {
      {{}, windows::desk::kWindowGuard},
      {{"--tray"}, windows::desk::kTrayGuard},
      {{"--safe-clean"}, windows::desk::kSafeCleanGuard},
  };
  for (const auto& c : cases) {
    platform::win32::Win32Mutexes held;
    ASSERT_EQ(held.Create(c.guard).value_or(false), true) << c.guard << " is held already";
    // Unguarded, the window would wait on its box and the tray on its icon.
    Program program(c.args);
    EXPECT_TRUE(program.Ends()) << c.guard;
  }
  EXPECT_EQ(cleansRecorded(), before) << "a guarded safe clean recorded a clean";

  // Free, the safe clean runs (the user's part: no service runs here) and records it.
  Program clean({"--safe-clean"});
  EXPECT_TRUE(clean.Ends());
  EXPECT_EQ(cleansRecorded(), before + 1);
}

}  // namespace program_win32_test
