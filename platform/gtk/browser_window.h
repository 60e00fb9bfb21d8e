#pragma once

// The window on Linux: a GTK window holding a WebKitGTK view. The page is served from memory
// under the secure scheme corvane: (corvane://app/), so it has an origin of its own and its
// local storage is kept in the profile folder. The view refuses to go anywhere else, to open
// new windows and to take dropped files; a download starts only for a blob the page made
// itself. Bound functions travel on one script message channel and are answered through a
// return function of the page, with the call's number and the result as JSON only.
// BrowserSpec's engineArguments are switches of a Chromium engine: WebKitGTK has no background,
// update, sync, ping or reliability connections of its own to switch off, so it takes none.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/time.h"
#include "platform/browser_window.h"
#include "platform/stand_in_pc.h"

namespace platform::gtk {

inline constexpr std::string_view kPageAddress = "corvane://app/";

class GtkBrowserWindow final : public platform::BrowserWindow {
 public:
  // Windows paths (the profile folder) are found on the PC.
  explicit GtkBrowserWindow(StandInPc pc);
  ~GtkBrowserWindow() override;
  GtkBrowserWindow(const GtkBrowserWindow&) = delete;
  GtkBrowserWindow& operator=(const GtkBrowserWindow&) = delete;

  base::Result<> Create(const BrowserSpec& spec) override;
  void SetMinimum(int width, int height) override;
  void Bind(std::string name, HostFunction fn) override;
  void AddStartScript(std::string script) override;
  void Load(std::string html) override;
  void Run() override;
  void Dispatch(std::string script) override;

  // For tests, on the window's thread: runs the window's events until done() holds or the
  // limit passed; whether it held.
  bool RunUntil(const std::function<bool()>& done, base::Duration limit, const base::Clock& clock);
  // Runs the script in the page and answers its value as JSON text.
  base::Result<std::string> Evaluate(const std::string& script, const base::Clock& clock);
  // Writes what the view shows as a PNG file (a host path).
  base::Result<> Snapshot(const std::string& pngPath, const base::Clock& clock);
  // Whether the page finished loading.
  bool Loaded() const;
  // Closes the window as the user would.
  void Close();

  struct View;  // the GTK side, shared with the callbacks

 private:
  StandInPc pc_;
  std::shared_ptr<View> view_;
};

}  // namespace platform::gtk
