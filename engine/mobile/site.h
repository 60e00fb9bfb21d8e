#pragma once

// The company's public download site, reached over HTTPS by ordinary dialling.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/stop.h"
#include "base/time.h"
#include "platform/http/message.h"

namespace engine::mobile {

// The site's base address from the build setting: an https address with a host and no
// user information, query or fragment (plain http only to the host 127.0.0.1), ending in
// exactly one "/". Nothing when the address is unusable.
std::optional<std::string> SiteBase(std::string_view address);

class Site {
 public:
  // base as SiteBase gives it; kind "?for=windows"; https is the program's HTTPS client (the
  // system's own on each system), shared by every call. A stop ends every request of the Site
  // soon after it is asked for.
  Site(std::string base, std::string kind, const base::Clock& clock, std::shared_ptr<platform::http::Client> https,
       base::StopToken stop = {})
      : base_(std::move(base)),
        kind_(std::move(kind)),
        clock_(&clock),
        https_(std::move(https)),
        stop_(std::move(stop)) {}

  // An encoded UpdateAnswer; a redirect is taken as the answer itself.
  std::string CheckUpdate(std::string_view updateKey, int64_t currentCode) const;
  // Empty for success, else "old", "stopped" or "unverified"; no redirects.
  std::string DownloadNewer(std::string_view updateKey, const std::filesystem::path& target, int64_t currentCode) const;

 private:
  std::string base_;
  std::string kind_;
  const base::Clock* clock_;
  std::shared_ptr<platform::http::Client> https_;
  base::StopToken stop_;
};

}  // namespace engine::mobile
