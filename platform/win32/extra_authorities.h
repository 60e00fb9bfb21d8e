#pragma once

// Certificate authorities trusted besides the system's own, for the loopback servers of tests:
// the server's chain is built and checked here, against them, after WinHTTP was told to let an
// unknown authority pass.

#include "base/windows_api.h"
#include <wincrypt.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

inline void CloseCertStore(HCERTSTORE s) { ::CertCloseStore(s, 0); }
using CertStore = Owned<HCERTSTORE, CloseCertStore, nullptr>;

class ExtraAuthorities {
 public:
  // Every certificate of the PEM text; fails when it holds none or one that does not decode.
  static base::Result<ExtraAuthorities> FromPem(std::string_view pem);

  // The server's certificate must chain to one of these authorities or to one the system
  // trusts, be valid now, be meant for servers and name host.
  base::Result<void> CheckServer(PCCERT_CONTEXT server, const std::wstring& host) const;

 private:
  explicit ExtraAuthorities(CertStore store) : store_(std::move(store)) {}
  bool holds(PCCERT_CONTEXT cert) const;

  CertStore store_;
};

}  // namespace platform::win32
