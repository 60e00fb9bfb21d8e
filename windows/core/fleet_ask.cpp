// Requests to the admin service, made with the core lock let go for as long as they take.

#include "base/json.h"
#include "windows/core/core.h"

namespace windows::core {

std::optional<Asked> Core::ask(std::string_view method, std::string_view path, std::string_view body, bool once) {
  std::string address = service();
  bool inTunnel = connected();
  std::string profile = raw_;
  std::string answer;
  bool alive = Unlocked([&] {
    if (inTunnel) {
      answer = h_.Ask->Ask(address, method, path, body);
    } else if (once) {
      answer = h_.Ask->AskOnce(profile, method, path, body);
    }
  });
  if (!alive) return std::nullopt;
  auto asked = base::json::Decode<Asked>(answer);
  return asked ? *asked : Asked{};
}

}  // namespace windows::core
