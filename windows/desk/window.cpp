// The window's start-up, in order: the guard, the tray, the profile, the size, the view, the
// bridge and the page; then the window runs until the user closes it.
#include "windows/desk/window.h"

#include "platform/winpath.h"
#include "windows/desk/bridge.h"
#include "windows/desk/fit.h"
#include "windows/desk/guard.h"
#include "windows/desk/mode.h"

namespace windows::desk {
namespace {

// A second plain start only brings the open window forward; when it is not up yet (the first
// process is still starting) there is nothing to raise.
bool raisedTheOpenWindow(const WindowParts& parts) {
  if (Only(parts.mutexes, kWindowGuard)) return false;
  (void)parts.desktop.Raise(kTitle);
  return true;
}

// The tray guards itself, so a tray already running stays the only one; the window carries on
// without one when it cannot be started.
void startTray(const WindowParts& parts) { (void)parts.launcher.StartOwn({std::string(kTrayArgument)}); }

platform::BrowserSpec viewSpec(const WindowParts& parts, const WindowSize& size) {
  return {.title = std::string(kTitle),
          .width = size.start.width,
          .height = size.start.height,
          .profileFolder = ProfileFolder(parts.folders, parts.files),
          .downloadFolder = parts.folders.Path(platform::KnownFolder::Downloads).value_or(""),
          .devTools = false,
          .engineArguments = std::string(kEngineArguments)};
}

}  // namespace

std::string ProfileFolder(const platform::KnownFolders& folders, const platform::Files& files) {
  auto local = folders.Path(platform::KnownFolder::LocalAppData);
  if (!local) return {};
  std::string folder = platform::winpath::Join(*local, kProfileFolder);
  // The view reports its own failure when the folder cannot be made.
  (void)files.MakeFolders(folder);
  return folder;
}

void Window(const WindowParts& parts) {
  if (raisedTheOpenWindow(parts)) return;
  startTray(parts);
  WindowSize size = Fit(Area(parts.desktop));
  if (auto created = parts.window.Create(viewSpec(parts, size)); !created) {
    (void)parts.desktop.Say(kCaption, kNoBrowserRuntime);
    return;
  }
  parts.window.SetMinimum(size.minimum.width, size.minimum.height);
  auto outbox = std::make_shared<Outbox>(parts.window);
  Bridge bridge({std::make_shared<const Router>(parts.pipes, parts.local), parts.launcher, parts.shell, parts.desktop,
                 parts.privacyAddress},
                outbox);
  bridge.BindInto(parts.window);
  parts.window.AddStartScript(std::string(StartupScript()));
  parts.window.Load(parts.page);
  parts.window.Run();
  outbox->Close();
}

}  // namespace windows::desk
