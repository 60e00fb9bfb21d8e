#pragma once

// The tray mode: an icon in the notification area that shows each new notice of the service
// as a balloon, opens the window when clicked, and beside it the notice poller and the
// foreground watcher.

#include <memory>
#include <string>
#include <string_view>

#include "base/time.h"
#include "platform/desktop.h"
#include "platform/launcher.h"
#include "platform/pipe.h"
#include "platform/tray.h"
#include "windows/desk/notices.h"

namespace windows::desk {

inline constexpr std::string_view kTip = "Corvane";
inline constexpr std::string_view kMenuOpen = "Open Corvane";
inline constexpr std::string_view kMenuHide = "Hide this icon until next sign-in";
// The system's fields for the icon's texts, in UTF-16 units with the terminating zero.
inline constexpr size_t kTipField = 128;
inline constexpr size_t kNoticeTextField = 256;
inline constexpr size_t kNoticeTitleField = 64;

// The text as it fits a field of that many UTF-16 units with its terminating zero: cut to one
// unit less, never through the middle of a character.
std::string Put(std::string_view text, size_t field);

// What the icon does when used, run on the tray's thread.
class TrayIcon final : public platform::TrayEvents {
 public:
  TrayIcon(platform::Tray& tray, platform::Launcher& launcher, std::shared_ptr<NoticeQueue> queue)
      : tray_(tray), launcher_(launcher), queue_(std::move(queue)) {}

  void Clicked() override { OpenWindow(); }
  void NoticeClicked() override { OpenWindow(); }
  void MenuAsked() override;
  // Shows the first waiting notice, if any.
  void ShowNotice();
  // Starts the program again with no argument: the window, or the open window raised.
  void OpenWindow();

 private:
  platform::Tray& tray_;
  platform::Launcher& launcher_;
  std::shared_ptr<NoticeQueue> queue_;
};

struct TrayParts {
  platform::Tray& tray;
  platform::Launcher& launcher;
  const platform::Desktop& desktop;  // must last as long as the process
  std::shared_ptr<platform::Pipes> pipes;
  const base::Clock& clock;  // must last as long as the process
};

// Runs the tray mode until its icon is removed. The poller and the watcher run on for the
// rest of the process.
void RunTray(const TrayParts& parts);

}  // namespace windows::desk
