#pragma once

#include <string>

#include "base/time.h"
#include "platform/http/message.h"

namespace platform::http {

// HTTPS through libcurl, for the download site: proxies off whatever the
// environment says, redirects returned rather than followed, one fresh connection
// per call, certificates checked. Plain "http" is taken only for the host 127.0.0.1.
// The request's deadline is read on clock, which must outlive the client.
class CurlClient final : public Client {
 public:
  explicit CurlClient(const base::Clock& clock) : clock_(clock) {}
  // Also trusts the certificate authorities of the PEM text, besides the system's own; only
  // tests give one, for their loopback servers.
  CurlClient(const base::Clock& clock, std::string alsoTrusted) : clock_(clock), alsoTrusted_(std::move(alsoTrusted)) {}
  base::Result<Response> Do(const Request& request, Sink* sink = nullptr) override;

 private:
  const base::Clock& clock_;
  std::string alsoTrusted_;
};

}  // namespace platform::http
