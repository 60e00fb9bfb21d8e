#pragma once

// Drive letters to device names through the DOS device table (QueryDosDeviceW), and a
// program file to the filtering platform's application identifier (FwpmGetAppIdFromFileName0),
// so the identifier is spelled exactly as the filters it is matched against. The filtering
// library is reached through its one loader (wfp_api.h), from System32 only, when the first
// identifier is asked for: the program never imports it at load time.

#include <memory>
#include <mutex>

#include "platform/dos_devices.h"
#include "platform/win32/wfp_api.h"

namespace platform::win32 {

class Win32DosDevices final : public platform::DosDevices {
 public:
  base::Result<std::vector<std::string>> Query(std::string_view drive) const override;
  base::Result<std::string> AppId(std::string_view file) const override;

 private:
  // The library as the first AppId loaded it, or why it could not be loaded.
  base::Result<std::shared_ptr<const WfpApi>> filtering() const;

  mutable std::once_flag loaded_;
  mutable base::Result<std::shared_ptr<const WfpApi>> api_;
};

}  // namespace platform::win32
