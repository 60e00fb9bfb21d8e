#pragma once

// The network adapters as iphlpapi lists them (GetAdaptersAddresses), both address families,
// without anycast and multicast addresses. An adapter's name is the one Windows shows
// ("Ethernet", "Wi-Fi"); up is the operational state; loopback is the software loopback type.

#include "platform/adapters.h"

namespace platform::win32 {

class Win32Adapters final : public platform::Adapters {
 public:
  base::Result<AdapterList> List(uint32_t bufferSize) const override;
};

}  // namespace platform::win32
