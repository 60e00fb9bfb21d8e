#pragma once

#include <string>

#include "base/time.h"
#include "platform/http/message.h"

namespace platform::win32 {

// HTTPS through WinHTTP, for the download site: proxies off whatever the machine's settings
// say, redirects returned rather than followed, one fresh connection per call, certificates
// checked. Plain "http" is taken only for the host 127.0.0.1. The request's deadline is read
// on clock, which must outlive the client.
class WinHttpClient final : public http::Client {
 public:
  explicit WinHttpClient(const base::Clock& clock) : clock_(clock) {}
  // Also trusts the certificate authorities of the PEM text, besides the system's own; only
  // tests give one, for their loopback servers.
  WinHttpClient(const base::Clock& clock, std::string alsoTrusted)
      : clock_(clock), alsoTrusted_(std::move(alsoTrusted)) {}
  base::Result<http::Response> Do(const http::Request& request, http::Sink* sink = nullptr) override;

 private:
  const base::Clock& clock_;
  std::string alsoTrusted_;
};

}  // namespace platform::win32
