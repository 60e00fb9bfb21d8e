#include "engine/mobile/tunnel_link.h"

#include "platform/http/stream_client.h"

namespace engine::mobile {

namespace {
constexpr uint16_t kServicePort = 8443;
}

platform::AddrPort ServiceAddress(const std::vector<std::string>& nameServers) {
  if (!nameServers.empty()) {
    if (auto a = platform::ParseAddress(nameServers.front())) return {*a, kServicePort};
  }
  return {platform::Address::V4({10, 8, 0, 1}), kServicePort};
}

Link TunnelLink(platform::Dial tunnelDial, const std::vector<std::string>& nameServers, base::Duration timeLimit,
                const base::Clock& clock) {
  return ServiceLink(std::move(tunnelDial), ServiceAddress(nameServers), timeLimit, clock);
}

Link ServiceLink(platform::Dial tunnelDial, const platform::AddrPort& service, base::Duration timeLimit,
                 const base::Clock& clock) {
  Link l;
  l.client = std::make_unique<platform::http::StreamClient>(
      [dial = std::move(tunnelDial), host = service.address.ToString(), port = service.port](
          std::string_view, uint16_t, base::Time deadline) { return dial(host, port, deadline); });
  l.clock = &clock;
  l.timeLimit = timeLimit;
  l.base = "http://" + service.ToString();
  return l;
}

}  // namespace engine::mobile
