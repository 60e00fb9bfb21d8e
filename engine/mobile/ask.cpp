#include "base/json.h"
#include "engine/mobile/answers.h"
#include "engine/mobile/link.h"

namespace engine::mobile {

namespace {
constexpr uint64_t kAskBodyCap = 1 << 20;
}

std::string Ask(const Link& link, std::string_view method, std::string_view path, std::string_view body) {
  AskAnswer answer;
  if (!path.starts_with('/') || (method != "GET" && method != "POST")) return base::json::Encode(answer);
  platform::http::Request request = link.NewRequest();
  request.method = std::string(method);
  request.url = link.base + std::string(path);
  if (method == "POST") {
    request.body = std::string(body);
    request.contentType = "application/json";
  }
  request.bodyCap = kAskBodyCap;
  auto response = link.client->Do(request);
  if (!response) return base::json::Encode(answer);
  answer.ok = response->status == 200;
  answer.code = response->status;
  answer.body = std::move(response->body);
  return base::json::Encode(answer);
}

}  // namespace engine::mobile
