#include "platform/http/url.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace platform::http {
namespace {

uint16_t defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool hostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

base::Result<uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return base::Fail("url: bad port");
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return base::Fail("url: bad port");
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return base::Fail("url: bad port");
  return static_cast<uint16_t>(port);
}

}  // namespace

std::string Url::Authority() const {
  bool v6 = host.find(':') != std::string::npos;
  std::string out;
  if (v6) out += '[';
  out += host;
  if (v6) out += ']';
  if (port != defaultPort(scheme)) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

base::Result<Url> ParseUrl(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return base::Fail("url: space or control character");
  if (text.find('#') != std::string_view::npos) return base::Fail("url: fragment");
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return base::Fail("url: no scheme");
  Url url;
  url.scheme = base::AsciiLower(text.substr(0, sep));
  if (url.scheme != "http" && url.scheme != "https") return base::Fail("url: scheme is not http or https");

  std::string_view rest = text.substr(sep + 3);
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return base::Fail("url: user information");

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail("url: bad host");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return base::Fail("url: bad host");
      port = after.substr(1);
      if (port.empty()) return base::Fail("url: bad port");
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) { return hostChar(c) || c == ':'; }))
      return base::Fail("url: bad host");
  } else {
    if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return base::Fail("url: bad port");
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), hostChar)) return base::Fail("url: bad host");
  }
  url.host = std::string(host);
  url.port = defaultPort(url.scheme);
  if (!port.empty()) {
    auto p = parsePort(port);
    if (!p) return base::Fail(p.error());
    url.port = *p;
  }
  if (!target.starts_with('/')) url.target.push_back('/');
  url.target.append(target);
  return url;
}

}  // namespace platform::http
