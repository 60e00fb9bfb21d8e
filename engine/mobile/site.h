#pragma once

// The company's public download site, reached over HTTPS by ordinary dialling.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/time.h"

namespace engine::mobile {

// The site's base address from the build setting: an https address with a host and no
// user information, query or fragment (plain http only to the host 127.0.0.1), ending in
// exactly one "/". Nothing when the address is unusable.
std::optional<std::string> SiteBase(std::string_view address);

class Site {
 public:
  // base as SiteBase gives it; kind "?for=windows".
  // A stop ends every request of the Site soon after it is asked for.
  Site(std::string base, std::string kind, const base::Clock& clock, std::stop_token stop = {})
      : base_(std::move(base)), kind_(std::move(kind)), clock_(&clock), stop_(std::move(stop)) {}

  // An encoded UpdateAnswer; a redirect is taken as the answer itself.
  std::string CheckUpdate(std::string_view updateKey, int64_t currentCode) const;
  // Empty for success, else "old", "stopped" or "unverified"; no redirects.
  std::string DownloadNewer(std::string_view updateKey, const std::filesystem::path& target,
                            int64_t currentCode) const;

 private:
  std::string base_;
  std::string kind_;
  const base::Clock* clock_;
  std::stop_token stop_;
};

}  // namespace engine::mobile
