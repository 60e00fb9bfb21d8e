// The desktop program: its mode comes from the first argument; each mode runs over the Linux
// backend on the stand-in PC named by CORVANE_PC.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/gtk/browser_window.h"
#include "platform/gtk/desktop.h"
#include "platform/gtk/tray.h"
#include "platform/model/known_folders.h"
#include "platform/model/mutexes.h"
#include "platform/model/pipes.h"
#include "platform/model/processes.h"
#include "platform/model/shell.h"
#include "platform/model/signed_in.h"
#include "platform/posix/files.h"
#include "platform/posix/launcher.h"
#include "windows/cmd/corvane/machine.h"
#include "windows/desk/guard.h"
#include "windows/desk/mode.h"
#include "windows/desk/routing.h"
#include "windows/desk/safe_clean.h"
#include "windows/desk/tray.h"
#include "windows/desk/page.h"
#include "windows/desk/window.h"

namespace {

using platform::StandInPc;

uint32_t sessionOf(const StandInPc& pc) {
  platform::model::ModelProcesses processes(pc);
  auto session = processes.SessionOf(processes.OwnPid());
  return session ? *session : 1;
}

// The facilities the cleaner front and the safe clean reach. Requests still running when the
// window closes use them until the process ends, so they are never freed.
windows::deskmain::Machine& machineOf(const StandInPc& pc) {
  static windows::deskmain::Machine machine(pc);
  return machine;
}

void window(const StandInPc& pc, platform::NamedMutexes& mutexes) {
  platform::posix::PosixFiles files(pc);
  platform::model::ModelKnownFolders folders(pc, files);
  platform::model::ModelShell shell(pc, files);
  platform::gtk::GtkDesktop desktop([pc] { return platform::model::SignedInIsAdministrator(pc); });
  platform::posix::PosixLauncher launcher(pc);
  platform::gtk::GtkBrowserWindow view(pc);
  windows::desk::Window({.mutexes = mutexes,
                         .desktop = desktop,
                         .launcher = launcher,
                         .shell = shell,
                         .folders = folders,
                         .files = files,
                         .window = view,
                         .pipes = std::make_shared<platform::model::ModelPipes>(pc),
                         .local = machineOf(pc).Front(),
                         .page = windows::desk::Page(CORVANE_PRIVACY_ADDRESS),
                         .privacyAddress = CORVANE_PRIVACY_ADDRESS});
}

void tray(const StandInPc& pc, platform::NamedMutexes& mutexes) {
  if (!windows::desk::Only(mutexes, windows::desk::kTrayGuard)) return;
  // The poller and the watcher run on until the process ends: what they use is never freed.
  static const base::SystemClock clock;
  static const platform::gtk::GtkDesktop desktop([pc] { return platform::model::SignedInIsAdministrator(pc); });
  platform::gtk::GtkTray icon;
  platform::posix::PosixLauncher launcher(pc);
  windows::desk::RunTray({.tray = icon,
                          .launcher = launcher,
                          .desktop = desktop,
                          .pipes = std::make_shared<platform::model::ModelPipes>(pc),
                          .clock = clock});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto pc = StandInPc::FromEnvironment();
  if (!pc) {
    std::fprintf(stderr, "corvane: %s\n", pc.error().What().c_str());
    return 1;
  }
  // Held for the whole run: the guards last exactly as long as the process.
  static platform::model::ModelMutexes mutexes(*pc, sessionOf(*pc));
  switch (windows::desk::ChooseMode(args)) {
    case windows::desk::Mode::SafeClean: {
      auto& machine = machineOf(*pc);
      windows::desk::SafeClean({.mutexes = mutexes, .machine = machine.Cleaner(), .pipes = machine.Pipes()});
      break;
    }
    case windows::desk::Mode::Tray: tray(*pc, mutexes); break;
    case windows::desk::Mode::Window: window(*pc, mutexes); break;
  }
  // Requests, the poller and the watcher still running end with the process; nothing is
  // torn down under them.
  // (_Exit rather than quick_exit: nothing is registered to run at exit, and Windows' C
  // runtime has no quick_exit.)
  std::fflush(nullptr);
  std::_Exit(0);
}
