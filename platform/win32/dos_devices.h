#pragma once

// Drive letters to device names through the DOS device table (QueryDosDeviceW), and a
// program file to the filtering platform's application identifier (FwpmGetAppIdFromFileName0),
// so the identifier is spelled exactly as the filters it is matched against.

#include "platform/dos_devices.h"

namespace platform::win32 {

class Win32DosDevices final : public platform::DosDevices {
 public:
  base::Result<std::vector<std::string>> Query(std::string_view drive) const override;
  base::Result<std::string> AppId(std::string_view file) const override;
};

}  // namespace platform::win32
