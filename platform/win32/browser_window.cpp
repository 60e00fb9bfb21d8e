// The placeholder for the WebView2 window until the real one is merged over it: Create
// reports the runtime missing, as on a PC without it, and every other call does nothing.
#include "platform/win32/browser_window.h"

namespace platform::win32 {
namespace {

class AbsentBrowserWindow final : public platform::BrowserWindow {
 public:
  base::Result<> Create(const BrowserSpec&) override {
    return base::Fail(base::NotFound("window: the WebView2 runtime is not installed"));
  }
  void SetMinimum(int, int) override {}
  void Bind(std::string, HostFunction) override {}
  void AddStartScript(std::string) override {}
  void Load(std::string) override {}
  void Run() override {}
  void Dispatch(std::string) override {}
};

}  // namespace

std::unique_ptr<platform::BrowserWindow> MakeBrowserWindow() { return std::make_unique<AbsentBrowserWindow>(); }

}  // namespace platform::win32
