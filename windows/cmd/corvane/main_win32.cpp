// corvane.exe: the desktop program. Its mode comes from the first argument; each mode runs on
// Windows' own facilities. A program of the windows subsystem: no console is ever shown.

#include "base/windows_api.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/browser_window.h"
#include "platform/win32/desktop.h"
#include "platform/win32/handle.h"
#include "platform/win32/launcher.h"
#include "platform/win32/mutexes.h"
#include "platform/win32/tray.h"
#include "platform/win32/wide.h"
#include "windows/cmd/corvane/machine_win32.h"
#include "windows/desk/guard.h"
#include "windows/desk/mode.h"
#include "windows/desk/page.h"
#include "windows/desk/safe_clean.h"
#include "windows/desk/tray.h"
#include "windows/desk/window.h"

namespace {

// The arguments after the program's name, as UTF-8.
std::vector<std::string> arguments() {
  int count = 0;
  platform::win32::LocalMemory list(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> args;
  auto* words = static_cast<wchar_t**>(list.Get());
  for (int i = 1; words != nullptr && i < count; ++i) args.push_back(platform::win32::Narrow(words[i]));
  return args;
}

// The facilities the cleaner front and the safe clean reach. Requests still running when the
// window closes use them until the process ends, so they are never freed.
windows::deskmain::Machine& machine() {
  static windows::deskmain::Machine machine;
  return machine;
}

void window(platform::NamedMutexes& mutexes) {
  platform::win32::Win32Desktop desktop;
  platform::win32::Win32Launcher launcher;
  auto view = platform::win32::MakeBrowserWindow();
  auto& m = machine();
  windows::desk::Window({.mutexes = mutexes,
                         .desktop = desktop,
                         .launcher = launcher,
                         .shell = m.Shell(),
                         .folders = m.Folders(),
                         .files = m.Files(),
                         .window = *view,
                         .pipes = m.Pipes(),
                         .local = m.Front(),
                         .page = windows::desk::Page(CORVANE_PRIVACY_ADDRESS),
                         .privacyAddress = CORVANE_PRIVACY_ADDRESS});
}

void tray(platform::NamedMutexes& mutexes) {
  if (!windows::desk::Only(mutexes, windows::desk::kTrayGuard)) return;
  // The poller and the watcher run on until the process ends, and hand their work to the
  // icon: what they use is never freed.
  static const base::SystemClock clock;
  static const platform::win32::Win32Desktop desktop;
  static platform::win32::Win32Tray icon;
  platform::win32::Win32Launcher launcher;
  windows::desk::RunTray(
      {.tray = icon, .launcher = launcher, .desktop = desktop, .pipes = machine().Pipes(), .clock = clock});
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args = arguments();
  std::vector<std::string_view> words(args.begin(), args.end());
  // Held for the whole run: the guards last exactly as long as the process.
  static platform::win32::Win32Mutexes mutexes;
  switch (windows::desk::ChooseMode(words)) {
    case windows::desk::Mode::SafeClean: {
      auto& m = machine();
      windows::desk::SafeClean({.mutexes = mutexes, .machine = m.Cleaner(), .pipes = m.Pipes()});
      break;
    }
    case windows::desk::Mode::Tray: tray(mutexes); break;
    case windows::desk::Mode::Window: window(mutexes); break;
  }
  // Requests, the poller and the watcher still running end with the process; nothing is
  // torn down under them (Windows' C runtime has no quick_exit).
  std::fflush(nullptr);
  std::_Exit(0);
}
