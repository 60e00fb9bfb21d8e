#include "engine/mobile/ask_once.h"

#include "base/stop.h"
#include "engine/mobile/answers.h"
#include "engine/mobile/link.h"
#include "engine/mobile/tunnel_link.h"
#include "engine/tunnel/tunnel.h"

namespace engine::mobile {

std::string AskOnce(std::string_view profile, std::string_view method, std::string_view path, std::string_view body,
                    const base::Clock& clock, base::StopToken stop) {
  auto config = tunnel::ParseConfig(profile);
  if (!config) return std::string(kAskOnceFailed);
  config->Keepalive = 0;
  auto t = tunnel::Tunnel::Up(*config, {&clock, nullptr, nullptr});
  if (!t) return std::string(kAskOnceFailed);
  Link link = TunnelLink((*t)->Dialer(), config->DNS, base::seconds(20), clock);
  link.stop = stop;
  std::string answer;
  {
    base::OnStop closeOnStop(stop, [&tunnel = **t] { tunnel.Close(); });
    answer = Ask(link, method, path, body);
  }
  (*t)->Close();
  return answer;
}

}  // namespace engine::mobile
