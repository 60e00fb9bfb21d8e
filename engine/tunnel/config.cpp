#include "engine/tunnel/config.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"

namespace engine::tunnel {
namespace {

constexpr int64_t kDefaultMtu = 1280;
constexpr int64_t kMaxMtu = 1500;

}  // namespace

base::Result<> Config::Check() {
  if (MTU == 0) MTU = kDefaultMtu;
  if (MTU < kDefaultMtu || MTU > kMaxMtu) return base::Fail("VPN profile: packet size must be between 1280 and 1500");
  if (Addresses.empty()) return base::Fail("VPN profile: no address for this device");
  if (!base::ParseAddrPort(Endpoint)) {
    return base::Fail("VPN profile: server address must be a number address and port");
  }
  return {};
}

std::string Config::WebServer() const {
  if (WebPort < 1 || WebPort > 65535) return "";
  auto endpoint = base::ParseAddrPort(Endpoint);
  if (!endpoint) return "";
  return base::AddrPort{endpoint->address, static_cast<uint16_t>(WebPort)}.ToString();
}

base::Result<Config> ParseConfig(std::string_view text) {
  auto value = base::json::Parse(text);
  if (!value) return base::Fail("VPN profile is not valid: not JSON text");
  if (!value->is_object() && !value->is_null()) return base::Fail("VPN profile is not valid: not a JSON object");
  Config c;
  if (auto read = base::json::FromValue(*value, c); !read) {
    // The decoder's message may carry pieces of the text; the field it names is a key of our own.
    std::string_view field = read.error().Field();
    if (field.empty()) return base::Fail("VPN profile is not valid: a value has the wrong kind");
    return base::Fail("VPN profile is not valid: " + std::string(field) + " has the wrong kind of value");
  }
  if (auto checked = c.Check(); !checked) return base::Fail(checked.error());
  return c;
}

base::Result<std::string> KeyHex(std::string_view name, std::string_view key) {
  auto bytes = base::Base64Decode(base::TrimSpace(key));
  if (!bytes || bytes->size() != 32) {
    if (bytes) base::SecureWipe(*bytes);
    return base::Fail("VPN profile: " + std::string(name) + " is not a valid key");
  }
  std::string hex = base::HexEncode(*bytes);
  base::SecureWipe(*bytes);
  return hex;
}

base::Result<std::vector<base::Address>> Addrs(const std::vector<std::string>& entries) {
  std::vector<base::Address> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto prefix = base::ParsePrefix(e);  // a plain address counts as a single host
    if (!prefix) return base::Fail("VPN profile: " + base::Quote(e) + " is not an address");
    out.push_back(prefix->address);
  }
  return out;
}

}  // namespace engine::tunnel
