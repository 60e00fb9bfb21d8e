#pragma once

// An icon in the task bar's notification area with its notices, run on one thread of its own
// (the thread that calls Run); everything but Post is called on that thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

class TrayEvents {
 public:
  virtual ~TrayEvents() = default;
  // The icon was clicked with the main button.
  virtual void Clicked() = 0;
  // A notice shown for the icon was clicked.
  virtual void NoticeClicked() = 0;
  // The icon was clicked with the second button: the place for its menu.
  virtual void MenuAsked() = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Adds the icon with its tip; events arrive on the tray's thread until Remove.
  virtual base::Result<> Add(std::string_view tip, TrayEvents& events) = 0;
  // Shows a notice (title and text) beside the icon.
  virtual void Notify(std::string_view title, std::string_view text) = 0;
  // Shows a popup menu of the items at the pointer and waits: the 1-based number of the item
  // chosen, none when the menu was dismissed.
  virtual std::optional<int> Menu(const std::vector<std::string>& items) = 0;
  // Removes the icon and ends Run.
  virtual void Remove() = 0;
  // Runs the tray's thread until Remove.
  virtual void Run() = 0;
  // Hands work to the tray's thread; safe from any thread.
  virtual void Post(std::function<void()> work) = 0;
};

}  // namespace platform
