#include "engine/mobile/site.h"

#include "engine/mobile/update.h"
#include "platform/http/url.h"

namespace engine::mobile {

using namespace std::chrono_literals;

namespace {

Link siteLink(const std::string& base, const std::string& kind, const base::Clock& clock,
              std::shared_ptr<platform::http::Client> https, base::Duration limit, const base::StopToken& stop) {
  Link l;
  l.client = std::move(https);
  l.clock = &clock;
  l.timeLimit = limit;
  l.base = base;
  l.kind = kind;
  l.site = true;
  l.stop = stop;
  return l;
}

}  // namespace

std::optional<std::string> SiteBase(std::string_view address) {
  if (address.find('?') != std::string_view::npos) return std::nullopt;
  auto url = platform::http::ParseUrl(address);
  if (!url || url->host.empty()) return std::nullopt;
  if (url->scheme != "https" && !(url->scheme == "http" && url->host == "127.0.0.1")) return std::nullopt;
  std::string base(address);
  if (base.ends_with('/')) base.pop_back();
  return base + "/";
}

std::string Site::CheckUpdate(std::string_view updateKey, int64_t currentCode) const {
  return Check(siteLink(base_, kind_, *clock_, https_, 20s, stop_), updateKey, currentCode);
}

std::string Site::DownloadNewer(std::string_view updateKey, const std::filesystem::path& target,
                                int64_t currentCode) const {
  return mobile::DownloadNewer(siteLink(base_, kind_, *clock_, https_, 1h, stop_), updateKey, target, currentCode);
}

}  // namespace engine::mobile
