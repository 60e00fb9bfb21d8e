#pragma once

// The window mode: one window whose whole content is the page, connected to the rest of the
// system through the script bridge. A second start in the same session raises the open
// window instead and ends.

#include <memory>
#include <string>
#include <string_view>

#include "platform/browser_window.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/launcher.h"
#include "platform/mutexes.h"
#include "platform/pipe.h"
#include "platform/shell.h"
#include "windows/desk/routing.h"

namespace windows::desk {

inline constexpr std::string_view kTitle = "Corvane";
inline constexpr std::string_view kCaption = "Corvane";
// The browser engine makes no background, update, sync, ping or reliability connections.
inline constexpr std::string_view kEngineArguments =
    "--disable-background-networking --disable-component-update --disable-sync --no-pings "
    "--disable-domain-reliability";
inline constexpr std::string_view kNoBrowserRuntime =
    "Corvane's window needs the Microsoft Edge WebView2 Runtime, which is part of Windows 11 and of up-to-date "
    "Windows 10.\n\nProtection is not affected: the firewall keeps running without the window. Install the "
    "runtime from Microsoft, then open Corvane again.";
// Below the user's local application data folder.
inline constexpr std::string_view kProfileFolder = "Corvane\\window";

struct WindowParts {
  platform::NamedMutexes& mutexes;
  platform::Desktop& desktop;
  platform::Launcher& launcher;
  platform::Shell& shell;
  const platform::KnownFolders& folders;
  const platform::Files& files;
  platform::BrowserWindow& window;
  std::shared_ptr<platform::Pipes> pipes;
  LocalFront local;
  std::string page;  // the whole page, ready to show
  std::string privacyAddress;
};

// Runs the window mode until the window is closed (or at once for a second start).
void Window(const WindowParts& parts);

// The profile folder's Windows path, made when missing; empty when the user's local
// application data folder is unknown.
std::string ProfileFolder(const platform::KnownFolders& folders, const platform::Files& files);

}  // namespace windows::desk
