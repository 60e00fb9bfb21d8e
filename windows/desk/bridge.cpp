#include "windows/desk/bridge.h"

#include <thread>

#include "base/json.h"
#include "platform/winpath.h"
#include "embedded/desk_startup_script.h"

namespace windows::desk {

std::string DoneScript(int64_t id, std::string_view answer) {
  return "window.qxDone(" + std::to_string(id) + "," + base::json::Encode(std::string(answer)) + ")";
}

std::string_view StartupScript() { return embedded::desk_startup_script(); }

void Outbox::Deliver(std::string script) {
  std::lock_guard lock(mu_);
  if (window_ != nullptr) window_->Dispatch(std::move(script));
}

void Outbox::Close() {
  std::lock_guard lock(mu_);
  window_ = nullptr;
}

void Bridge::BindInto(platform::BrowserWindow& window) {
  window.Bind("qxSend", [this](const base::json::Value& args) {
    Send(args);
    return std::string("null");
  });
  window.Bind("qxRelease", [this](const base::json::Value&) { return std::string(Release() ? "true" : "false"); });
  window.Bind("qxPrivacy", [this](const base::json::Value&) {
    Privacy();
    return std::string("null");
  });
  window.Bind("qxAccount", [this](const base::json::Value&) { return base::json::Encode(Account()); });
}

void Bridge::Send(const base::json::Value& args) {
  if (!args.is_array() || args.empty() || !args[0].is_number_integer()) return;
  int64_t id = args[0].get<int64_t>();
  // Text that is not a string cannot be a request; it is answered like one that is not JSON.
  std::string text = args.size() > 1 && args[1].is_string() ? args[1].get<std::string>() : std::string();
  // Each request runs on its own, so a long one never holds up the others; a task still
  // running when the window closes ends with the process, its answer going nowhere.
  std::thread([router = parts_.router, outbox = outbox_, id, text = std::move(text)] {
    outbox->Deliver(DoneScript(id, router->Answer(text)));
  }).detach();
}

bool Bridge::Release() {
  auto folder = parts_.launcher.OwnFolder();
  if (!folder) return false;
  std::string program = platform::winpath::Join(*folder, kServiceProgram);
  return parts_.launcher.StartElevated(program, {std::string(kReleaseArgument)}).has_value();
}

void Bridge::Privacy() { (void)parts_.shell.Open(parts_.privacyAddress, ""); }

std::string Bridge::Account() const { return parts_.desktop.IsAdministrator() ? "admin" : "standard"; }

}  // namespace windows::desk
