#pragma once

// The script bridge between the page and the program: the functions bound into the page, the
// start-up script that turns them into promises, and the routing task each request starts.
// A task hands its answer back as one script call built from the request's number and the
// answer as a JSON string, nothing else, so no answer text can become page markup or code.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json_fields.h"
#include "platform/browser_window.h"
#include "platform/desktop.h"
#include "platform/launcher.h"
#include "platform/shell.h"
#include "windows/desk/routing.h"

namespace windows::desk {

inline constexpr std::string_view kServiceProgram = "corvane-svc.exe";
inline constexpr std::string_view kReleaseArgument = "release";

// The page's call that delivers one answer: window.qxDone(id,"answer").
std::string DoneScript(int64_t id, std::string_view answer);

// Defines qxAsk and qxDone over qxSend; run ahead of the page on every load.
std::string_view StartupScript();

// Where answers go: the window while it is open, nowhere after it closed.
class Outbox {
 public:
  explicit Outbox(platform::BrowserWindow& window) : window_(&window) {}
  void Deliver(std::string script);
  void Close();

 private:
  std::mutex mu_;
  platform::BrowserWindow* window_;
};

struct BridgeParts {
  std::shared_ptr<const Router> router;
  platform::Launcher& launcher;
  platform::Shell& shell;
  const platform::Desktop& desktop;
  std::string privacyAddress;
};

class Bridge {
 public:
  Bridge(BridgeParts parts, std::shared_ptr<Outbox> outbox) : parts_(std::move(parts)), outbox_(std::move(outbox)) {}

  // Binds qxSend, qxRelease, qxPrivacy and qxAccount.
  void BindInto(platform::BrowserWindow& window);

  // qxSend(number, text): starts the routing task and answers at once. A number that is not
  // a whole number starts nothing, since no answer could be matched to it.
  void Send(const base::json::Value& args);
  // qxRelease(): true when the start of the service program's release was accepted.
  bool Release();
  // qxPrivacy(): opens the privacy page in the user's browser.
  void Privacy();
  // qxAccount(): "admin" or "standard".
  std::string Account() const;

 private:
  BridgeParts parts_;
  std::shared_ptr<Outbox> outbox_;
};

}  // namespace windows::desk
