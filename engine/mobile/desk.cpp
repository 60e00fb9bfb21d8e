#include "engine/mobile/desk.h"

#include "base/address.h"
#include "engine/mobile/paths.h"
#include "engine/mobile/update.h"
#include "platform/http/stream_client.h"

namespace engine::mobile {

using namespace std::chrono_literals;

base::Result<Desk> Desk::Make(std::string_view address, platform::Dial dial, const base::Clock& clock,
                              base::StopToken stop) {
  if (!base::ParseAddrPort(address)) return base::Fail("desk: not a numeric address and port");
  return Desk(std::string(address), std::move(dial), clock, std::move(stop));
}

Link Desk::link(base::Duration timeLimit) const {
  Link l;
  l.client = std::make_unique<platform::http::StreamClient>(dial_);
  l.clock = clock_;
  l.timeLimit = timeLimit;
  l.base = "http://" + address_;
  l.kind = std::string(paths::kWindowsKind);
  l.stop = stop_;
  return l;
}

std::string Desk::Ask(std::string_view method, std::string_view path, std::string_view body) const {
  return mobile::Ask(link(20s), method, path, body);
}

std::string Desk::SpeedTest() const { return mobile::SpeedTest(link(60s)); }

std::string Desk::CheckUpdate(std::string_view updateKey, int64_t currentCode) const {
  return Check(link(15s), updateKey, currentCode);
}

std::string Desk::DownloadNewer(std::string_view updateKey, const std::filesystem::path& target,
                                int64_t currentCode) const {
  return mobile::DownloadNewer(link(3h), updateKey, target, currentCode);
}

}  // namespace engine::mobile
