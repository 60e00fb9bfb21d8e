#pragma once

// A top-level window whose whole content is an embedded browser view showing one page given
// as text. The page has an origin of its own (so its local storage lasts in the profile
// folder), loads nothing from outside and cannot be navigated away from; functions of the
// program can be bound into it as global page functions that answer promises.
//
// Create, SetMinimum, Bind, AddStartScript, Load and Run are called on the thread that runs the
// window (the program's main thread); Dispatch from any thread.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fields.h"

namespace platform {

struct BrowserSpec {
  std::string title;
  int width = 0;  // the start size, centred on the screen
  int height = 0;
  // A Windows path; the view's cache and local storage live there. Empty: nothing is kept.
  std::string profileFolder;
  // A Windows path where the page's own downloads go. Empty: nothing is downloaded.
  std::string downloadFolder;
  bool devTools = false;
  // Switches for the browser engine itself, as its own command-line arguments.
  std::string engineArguments;
};

// A bound function: it gets the page's arguments as a JSON list and answers the JSON text of
// the value the page's promise is fulfilled with ("null" for none).
using HostFunction = std::function<std::string(const base::json::Value& args)>;

class BrowserWindow {
 public:
  virtual ~BrowserWindow() = default;
  // Creates the window and its view. Fails when the browser engine is missing or broken.
  virtual base::Result<> Create(const BrowserSpec& spec) = 0;
  virtual void SetMinimum(int width, int height) = 0;
  // Makes `name` a global function of every page loaded afterwards.
  virtual void Bind(std::string name, HostFunction fn) = 0;
  // A script run ahead of the page's own, on every load.
  virtual void AddStartScript(std::string script) = 0;
  // Shows the page; nothing is read from disk and no address is fetched.
  virtual void Load(std::string html) = 0;
  // Runs the window until the user closes it, then destroys the view.
  virtual void Run() = 0;
  // Hands a script to the window's thread, which runs it in the page. Scripts handed over
  // after the window closed are dropped.
  virtual void Dispatch(std::string script) = 0;
};

}  // namespace platform
