#include "platform/wfp/wfp_records.h"

#include <cstring>

#include "platform/wfp/wfp_guids.h"

namespace platform::wfp {
namespace {

uint32_t hostOrderV4(const Address& a) {
  auto b = a.Bytes();
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

Address fromHostOrderV4(uint32_t v) {
  return Address::V4(static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v));
}

uint32_t maskOf(int bits) { return bits <= 0 ? 0 : bits >= 32 ? 0xffffffffu : ~(0xffffffffu >> bits); }

int bitsOf(uint32_t mask) {
  int bits = 0;
  while (bits < 32 && (mask & (0x80000000u >> bits))) ++bits;
  return bits;
}

base::Result<Value> prefixValue(const Prefix& p, Arena& arena) {
  Value v{};
  if (p.address.IsV4()) {
    if (p.bits < 0 || p.bits > 32) return base::Fail("wfp: an IPv4 prefix of " + std::to_string(p.bits) + " bits");
    v.type = kV4AddrMask;
    v.v4 = arena.Keep(V4AddrMask{hostOrderV4(p.address), maskOf(p.bits)});
    return v;
  }
  if (!p.address.IsV6()) return base::Fail("wfp: an address condition without an address");
  if (p.bits < 0 || p.bits > 128) return base::Fail("wfp: an IPv6 prefix of " + std::to_string(p.bits) + " bits");
  V6AddrMask m{};
  std::memcpy(m.addr, p.address.Bytes().data(), 16);
  m.prefixLength = static_cast<uint8_t>(p.bits);
  v.type = kV6AddrMask;
  v.v6 = arena.Keep(m);
  return v;
}

base::Result<Prefix> prefixOf(const Value& v) {
  if (v.type == kV4AddrMask && v.v4) return Prefix{fromHostOrderV4(v.v4->addr), bitsOf(v.v4->mask)};
  if (v.type == kV6AddrMask && v.v6) {
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), v.v6->addr, 16);
    return Prefix{Address::V6(bytes), v.v6->prefixLength};
  }
  return base::Fail("wfp: an address condition of value type " + std::to_string(v.type));
}

base::Result<FilterCondition> encodeMatch(const Match& m, Arena& arena) {
  FilterCondition c{};
  c.matchType = kMatchEqual;
  switch (m.field) {
    case MatchField::App: {
      auto bytes = AppIdBytes(m.app);
      if (!bytes) return base::Fail(bytes.error());
      auto* kept = arena.Keep(std::move(*bytes));
      c.fieldKey = ToWin(kConditionAppId);
      c.value.type = kByteBlob;
      c.value.blob = arena.Keep(ByteBlob{static_cast<uint32_t>(kept->size()), kept->data()});
      return c;
    }
    case MatchField::Flags:
      c.fieldKey = ToWin(kConditionFlags);
      c.matchType = kMatchFlagsAllSet;
      c.value.type = kUint32;
      c.value.uint32 = m.flags;
      return c;
    case MatchField::Protocol:
      c.fieldKey = ToWin(kConditionProtocol);
      c.value.type = kUint8;
      c.value.uint8 = m.protocol;
      return c;
    case MatchField::RemotePort:
      c.fieldKey = ToWin(kConditionRemotePort);
      c.value.type = kUint16;
      c.value.uint16 = m.port;
      return c;
    case MatchField::RemoteAddress:
    case MatchField::LocalAddress: {
      c.fieldKey = ToWin(m.field == MatchField::RemoteAddress ? kConditionRemoteAddress : kConditionLocalAddress);
      auto v = prefixValue(m.range, arena);
      if (!v) return base::Fail(v.error());
      c.value = *v;
      return c;
    }
    case MatchField::LocalInterface:
      c.fieldKey = ToWin(kConditionLocalInterface);
      c.value.type = kUint64;
      c.value.uint64 = arena.Keep(m.luid);
      return c;
  }
  return base::Fail("wfp: a condition on an unknown field");
}

base::Error unexpected(std::string_view what, const FilterCondition& c) {
  return base::Error("wfp: " + std::string(what) + " condition on " + FromWin(c.fieldKey).ToString() + " (value type " +
                     std::to_string(c.value.type) + ", match " + std::to_string(c.matchType) + ")");
}

base::Result<Match> decodeCondition(const FilterCondition& c) {
  Guid field = FromWin(c.fieldKey);
  const Value& v = c.value;
  bool equal = c.matchType == kMatchEqual;
  if (field == kConditionAppId && equal && v.type == kByteBlob && v.blob) return Match::ForApp(AppIdText(*v.blob));
  if (field == kConditionFlags && c.matchType == kMatchFlagsAllSet && v.type == kUint32)
    return Match::ForFlags(v.uint32);
  if (field == kConditionProtocol && equal && v.type == kUint8) return Match::ForProtocol(v.uint8);
  if (field == kConditionRemotePort && equal && v.type == kUint16) return Match::ForRemotePort(v.uint16);
  if ((field == kConditionRemoteAddress || field == kConditionLocalAddress) && equal) {
    auto p = prefixOf(v);
    if (!p) return base::Fail(p.error());
    return field == kConditionRemoteAddress ? Match::ForRemote(*p) : Match::ForLocal(*p);
  }
  if (field == kConditionLocalInterface && equal && v.type == kUint64 && v.uint64)
    return Match::ForInterface(*v.uint64);
  return base::Fail(unexpected("an unexpected", c));
}

}  // namespace

base::Result<std::vector<uint8_t>> AppIdBytes(std::string_view app) {
  auto wide = Utf16(app);
  if (!wide) return base::Fail(base::Wrap("wfp: application identifier", wide.error()));
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * wide->size() + 2);
  for (char16_t ch : *wide) {
    bytes.push_back(static_cast<uint8_t>(ch & 0xff));
    bytes.push_back(static_cast<uint8_t>(ch >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::string AppIdText(const ByteBlob& blob) {
  std::u16string text;
  for (uint32_t i = 0; i + 1 < blob.size && blob.data; i += 2) {
    char16_t ch = static_cast<char16_t>(blob.data[i] | blob.data[i + 1] << 8);
    if (ch == 0) break;
    text.push_back(ch);
  }
  return Utf8(text.c_str());
}

base::Result<Image<Filter>> EncodeRule(const RuleSpec& rule) {
  Image<Filter> image;
  Filter& f = image.value;
  Arena& arena = image.arena;
  f.filterKey = ToWin(rule.id);
  auto name = arena.Text(rule.name);
  if (!name) return base::Fail(base::Wrap("wfp: rule name", name.error()));
  f.displayData.name = *name;
  f.flags = (rule.persistent ? kFilterPersistent : 0) | (rule.bootTime ? kFilterBootTime : 0);
  f.providerKey = arena.Keep(ToWin(rule.provider));
  f.layerKey = ToWin(rule.layer == ConnectLayer::V4 ? kLayerConnectV4 : kLayerConnectV6);
  f.subLayerKey = ToWin(rule.sublayer);
  f.weight.type = kUint64;
  f.weight.uint64 = arena.Keep(rule.weight);
  auto* conditions = arena.Keep(std::vector<FilterCondition>());
  for (const auto& m : rule.matches) {
    auto c = encodeMatch(m, arena);
    if (!c) return base::Fail(c.error());
    conditions->push_back(*c);
  }
  f.numFilterConditions = static_cast<uint32_t>(conditions->size());
  f.filterCondition = conditions->empty() ? nullptr : conditions->data();
  f.action.type = rule.action == RuleAction::Block ? kActionBlock : kActionPermit;
  return image;
}

base::Result<LaidRule> DecodeFilter(const Filter& f) {
  LaidRule out;
  RuleSpec& r = out.spec;
  r.id = FromWin(f.filterKey);
  r.name = Utf8(f.displayData.name);
  Guid layer = FromWin(f.layerKey);
  if (layer == kLayerConnectV4) {
    r.layer = ConnectLayer::V4;
  } else if (layer == kLayerConnectV6) {
    r.layer = ConnectLayer::V6;
  } else {
    return base::Fail("wfp: filter " + r.id.ToString() + " is on layer " + layer.ToString());
  }
  r.sublayer = FromWin(f.subLayerKey);
  if (f.providerKey) r.provider = FromWin(*f.providerKey);
  switch (f.weight.type) {
    case kUint64: r.weight = f.weight.uint64 ? *f.weight.uint64 : 0; break;
    case kUint8: r.weight = f.weight.uint8; break;
    case kEmpty: r.weight = 0; break;
    default:
      return base::Fail("wfp: filter " + r.id.ToString() + " has a weight of type " + std::to_string(f.weight.type));
  }
  for (uint32_t i = 0; i < f.numFilterConditions; ++i) {
    if (!f.filterCondition) return base::Fail("wfp: filter " + r.id.ToString() + " counts conditions it does not hold");
    auto m = decodeCondition(f.filterCondition[i]);
    if (!m) return base::Fail(m.error());
    r.matches.push_back(std::move(*m));
  }
  if (f.action.type == kActionBlock) {
    r.action = RuleAction::Block;
  } else if (f.action.type == kActionPermit) {
    r.action = RuleAction::Permit;
  } else {
    return base::Fail("wfp: filter " + r.id.ToString() + " has action " + std::to_string(f.action.type));
  }
  r.persistent = (f.flags & kFilterPersistent) != 0;
  r.bootTime = (f.flags & kFilterBootTime) != 0;
  out.number = f.filterId;
  return out;
}

base::Result<Image<Provider>> EncodeProvider(const ProviderSpec& p) {
  Image<Provider> image;
  image.value.providerKey = ToWin(p.id);
  auto name = image.arena.Text(p.name);
  auto description = image.arena.Text(p.description);
  if (!name || !description) return base::Fail("wfp: provider " + p.id.ToString() + " has a name that is not UTF-8");
  image.value.displayData = {*name, *description};
  image.value.flags = p.persistent ? kProviderPersistent : 0;
  return image;
}

base::Result<Image<Sublayer>> EncodeSublayer(const SublayerSpec& s) {
  Image<Sublayer> image;
  image.value.subLayerKey = ToWin(s.id);
  auto name = image.arena.Text(s.name);
  if (!name) return base::Fail("wfp: sublayer " + s.id.ToString() + " has a name that is not UTF-8");
  image.value.displayData.name = *name;
  image.value.flags = s.persistent ? kSublayerPersistent : 0;
  image.value.providerKey = image.arena.Keep(ToWin(s.provider));
  image.value.weight = s.weight;
  return image;
}

base::Result<Image<Session>> EncodeSession(std::string_view name, std::string_view description, bool dynamic,
                                           uint32_t waitMs) {
  Image<Session> image;
  auto n = image.arena.Text(name);
  auto d = image.arena.Text(description);
  if (!n || !d) return base::Fail("wfp: a session name that is not UTF-8");
  image.value.displayData = {*n, *d};
  image.value.flags = dynamic ? kSessionDynamic : 0;
  image.value.txnWaitTimeoutInMSec = waitMs;
  return image;
}

base::Time FromFileTime(FileTime t) {
  // FILETIME counts from 1601; the Unix epoch is 11644473600 seconds later.
  int64_t ticks = static_cast<int64_t>(uint64_t{t.high} << 32 | t.low);
  constexpr int64_t kEpochTicks = 116444736000000000;
  int64_t sinceUnix = ticks - kEpochTicks;
  int64_t seconds = sinceUnix / 10'000'000;
  int64_t rest = sinceUnix % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    --seconds;
  }
  return base::Time::FromUnix(seconds, static_cast<int32_t>(rest * 100));
}

std::optional<DropEvent> DecodeDrop(const NetEvent& e) {
  if (e.type != kNetEventClassifyDrop || !e.classifyDrop) return std::nullopt;
  DropEvent d;
  const NetEventHeader& h = e.header;
  d.time = FromFileTime(h.timeStamp);
  d.ruleNumber = e.classifyDrop->filterId;
  if (h.flags & kNetEventAppIdSet) d.app = AppIdText(h.appId);
  if (h.flags & kNetEventRemoteAddrSet) {
    bool v6 = (h.flags & kNetEventIpVersionSet) && h.ipVersion == 1;
    if (v6) {
      std::array<uint8_t, 16> bytes;
      std::memcpy(bytes.data(), h.remoteAddrV6, 16);
      d.remote.address = Address::V6(bytes);
    } else {
      d.remote.address = fromHostOrderV4(h.remoteAddrV4);
    }
  }
  if (h.flags & kNetEventRemotePortSet) d.remote.port = h.remotePort;
  return d;
}

}  // namespace platform::wfp
