#include "platform/http/request_check.h"

#include <algorithm>
#include <array>

namespace platform::http {
namespace {

// Headers that frame the exchange; only the client writes them.
constexpr std::array<std::string_view, 7> ownHeaders = {
    "Host", "Connection", "Content-Length", "Content-Type", "Transfer-Encoding", "Range", "Expect"};

bool safeText(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool tokenText(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

}  // namespace

base::Result<void> CheckRequest(const Request& request) {
  if (request.method != "GET" && request.method != "POST") return base::Fail("method is not GET or POST");
  if (request.method == "GET" && !request.body.empty()) return base::Fail("a GET carries no body");
  if (request.deadline.IsZero()) return base::Fail("no deadline");
  if (!safeText(request.contentType)) return base::Fail("bad content type");
  for (const Header& h : request.headers) {
    if (!tokenText(h.name) || !safeText(h.value)) return base::Fail("bad header");
    for (std::string_view own : ownHeaders)
      if (EqualsNoCase(h.name, own)) return base::Fail("header " + h.name + " is the client's own");
  }
  return {};
}

}  // namespace platform::http
