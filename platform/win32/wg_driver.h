#pragma once

// The WireGuard driver on Windows: the seam's adapters carried out by wireguard.dll, loaded
// from the program's own folder on first use. The configuration block is made and read by
// platform/wgconfig.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/wg_driver.h"

namespace platform::win32 {

struct WgLibrary;

class Win32WgDriver final : public platform::WgDriver {
 public:
  // `library` is the file looked for beside the program. `log`, when given, receives the
  // library's own log lines (from any thread) while this driver lives.
  explicit Win32WgDriver(std::wstring library = L"wireguard.dll", std::function<void(std::string_view)> log = {});
  ~Win32WgDriver() override;

  base::Result<> Load() override;
  base::Result<std::unique_ptr<WgAdapter>> CreateAdapter(std::string_view name, std::string_view tunnelType,
                                                         const Guid& requested) override;

 private:
  std::wstring file_;
  std::function<void(std::string_view)> log_;
  std::mutex mu_;
  std::shared_ptr<const WgLibrary> lib_;
  bool logging_ = false;
};

}  // namespace platform::win32
