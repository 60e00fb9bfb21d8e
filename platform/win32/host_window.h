#pragma once

// The top-level window that holds the browser view: its class, its size rules and its message
// loop, with a queue that hands scripts from any thread to the window's thread. It knows
// nothing of the view; the browser window reacts to its events.

#include "base/windows_api.h"

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace platform::win32 {

class HostWindow {
 public:
  // Called on the window's thread.
  struct Events {
    std::function<void(const std::string& script)> script;  // a script handed over by Dispatch
    std::function<void(const RECT& client)> resized;
    std::function<void()> activated;
    std::function<void()> closing;  // the window is being destroyed
  };

  HostWindow();
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Makes the window, hidden, of the given outer size centred on the work area.
  base::Result<> Create(const std::string& title, int width, int height, Events events);
  HWND Handle() const;
  // The smallest outer size the user can drag the window to.
  void SetMinimum(int width, int height);
  void Show();
  // Handles messages until done() holds (true) or the window is gone (false).
  bool RunUntil(const std::function<bool()>& done);
  // Handles messages until the window is destroyed.
  void Run();
  // Destroys the window now, on the window's thread.
  void Destroy();

  // From any thread.
  void Dispatch(std::string script);
  void Close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::win32
