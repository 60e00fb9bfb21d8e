#include <gtest/gtest.h>

#include <cstring>

#include "platform/wfp/wfp_errors.h"
#include "platform/wfp/wfp_guids.h"
#include "platform/wfp/wfp_records.h"

namespace wfp_records_test {

using namespace platform;
using namespace platform::wfp;

std::string hex(const void* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

// A condition as the engine reads it: field, match type, value type, then the value's bytes,
// inline at its width or behind its pointer (a blob as its size and data).
std::string flat(const FilterCondition& c) {
  std::string out = hex(&c.fieldKey, 16) + " " + hex(&c.matchType, 4) + " " + hex(&c.value.type, 4) + " ";
  const auto* slot = reinterpret_cast<const uint8_t*>(&c) + 32;
  switch (c.value.type) {
    case kUint8: return out + hex(slot, 1);
    case kUint16: return out + hex(slot, 2);
    case kUint32: return out + hex(slot, 4);
    case kUint64: return out + hex(c.value.uint64, 8);
    case kByteBlob: return out + hex(&c.value.blob->size, 4) + " " + hex(c.value.blob->data, c.value.blob->size);
    case kV4AddrMask: return out + hex(c.value.v4, 8);
    case kV6AddrMask: return out + hex(c.value.v6, 17);
  }
  return out + "?";
}

Guid guid(const char* text) { return *ParseGuid(text); }

RuleSpec rule(std::vector<Match> matches, ConnectLayer layer = ConnectLayer::V4) {
  RuleSpec r;
  r.id = guid("{01020304-0506-0708-090A-0B0C0D0E0F10}");
  r.name = "Corvane p:allow";
  r.layer = layer;
  r.sublayer = guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D902}");
  r.provider = guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D901}");
  r.weight = 0x0102030405060708;
  r.matches = std::move(matches);
  r.action = RuleAction::Permit;
  return r;
}

const char* kAppKey = "871e8ed74486a54e9437d809ecefc971";

TEST(WfpRecords, ThisProgramToThisAddressAndPortIsLaidByteForByte) {
  auto image = EncodeRule(rule({Match::ForApp("\\device\\harddiskvolume3\\a.exe"), Match::ForProtocol(6),
                                Match::ForRemote({Address::V4(10, 1, 2, 0), 24}), Match::ForRemotePort(443)}));
  ASSERT_TRUE(image) << image.error().What();
  const Filter& f = image->value;
  ASSERT_EQ(f.numFilterConditions, 4u);
  std::vector<std::string> want = {
      std::string(kAppKey) +
          " 00000000 0c000000 3c000000 "
          "5c006400650076006900630065005c0068006100720064006400690073006b0076006f006c0075006d00650033005c0061002e006500780065000000",
      "2bef71393e629a4f8cb16e79b806b9a7 00000000 01000000 06",
      "9aae35b2641db849a44c5ff3d9095045 00000000 00010000 0002010a00ffffff",
      "4d605ac32bd21a4e91b468f674ee674b 00000000 02000000 bb01",
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(flat(f.filterCondition[i]), want[i]) << i;
  EXPECT_EQ(hex(&f.layerKey, 16), "d1578dc3a705334c904f7fbceee60e82");
  EXPECT_EQ(hex(&f.filterKey, 16), "0403020106050807090a0b0c0d0e0f10");
  EXPECT_EQ(hex(f.providerKey, 16), hex(ToWin(guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D901}")).bytes, 16));
  EXPECT_EQ(f.weight.type, kUint64);
  EXPECT_EQ(*f.weight.uint64, 0x0102030405060708u);
  EXPECT_EQ(f.action.type, 0x1002u);
  EXPECT_EQ(f.flags, 0u);
  EXPECT_EQ(Utf8(f.displayData.name), "Corvane p:allow");
}

TEST(WfpRecords, EachFieldHasItsValueType) {
  struct Case {
    Match match;
    std::string want;
  } cases[] = {
      {Match::ForFlags(kLoopbackFlag), "3be22c6367515c4386d7e903684aa80c 06000000 03000000 01000000"},
      {Match::ForProtocol(17), "2bef71393e629a4f8cb16e79b806b9a7 00000000 01000000 11"},
      {Match::ForRemotePort(53), "4d605ac32bd21a4e91b468f674ee674b 00000000 02000000 3500"},
      {Match::ForLocal({Address::V4(192, 168, 0, 0), 16}),
       "de00eed9efc11746bfe3ffd8f5a08957 00000000 00010000 0000a8c00000ffff"},
      {Match::ForRemote({Address::V4(1, 2, 3, 4), 32}),
       "9aae35b2641db849a44c5ff3d9095045 00000000 00010000 04030201ffffffff"},
      {Match::ForRemote({Address::V4(0, 0, 0, 0), 0}),
       "9aae35b2641db849a44c5ff3d9095045 00000000 00010000 0000000000000000"},
      {Match::ForLocal({*ParseAddress("fe80::"), 10}),
       "de00eed9efc11746bfe3ffd8f5a08957 00000000 01010000 fe8000000000000000000000000000000a"},
      {Match::ForInterface(0x0102030405060708), "492ad64cc3596949b7f3bda5d32890a4 00000000 04000000 0807060504030201"},
      {Match::ForApp("é"), std::string(kAppKey) + " 00000000 0c000000 04000000 e9000000"},
  };
  for (const auto& c : cases) {
    bool v6 = (c.match.field == MatchField::LocalAddress || c.match.field == MatchField::RemoteAddress) &&
              c.match.range.address.IsV6();
    auto image = EncodeRule(rule({c.match}, v6 ? ConnectLayer::V6 : ConnectLayer::V4));
    ASSERT_TRUE(image) << c.want;
    ASSERT_EQ(image->value.numFilterConditions, 1u);
    EXPECT_EQ(flat(image->value.filterCondition[0]), c.want);
  }
}

TEST(WfpRecords, RulesReadBackAsLaid) {
  RuleSpec persistentBlock = rule({Match::ForInterface(7), Match::ForFlags(kLoopbackFlag)}, ConnectLayer::V6);
  persistentBlock.action = RuleAction::Block;
  persistentBlock.persistent = true;
  persistentBlock.weight = 0;
  RuleSpec twoApps = rule({Match::ForApp("\\device\\a.exe"), Match::ForApp("C:\\Program Files\\Ærø\\b.exe"),
                           Match::ForLocal({*ParseAddress("2001:db8::"), 32}), Match::ForRemotePort(1)});
  twoApps.layer = ConnectLayer::V6;
  RuleSpec none = rule({});
  none.name = "";
  RuleSpec atBoot = persistentBlock;
  atBoot.persistent = false;
  atBoot.bootTime = true;
  for (const RuleSpec& want :
       {persistentBlock, twoApps, none, atBoot, rule({Match::ForRemote({Address::V4(10, 0, 0, 0), 8})})}) {
    auto image = EncodeRule(want);
    ASSERT_TRUE(image) << want.name;
    image->value.filterId = 77;
    auto back = DecodeFilter(image->value);
    ASSERT_TRUE(back) << back.error().What();
    EXPECT_EQ(back->spec, want) << want.name;
    EXPECT_EQ(back->number, 77u);
  }
}

// The filter's flags as the platform's fwpmtypes.h defines them: FWPM_FILTER_FLAG_PERSISTENT
// 0x00000001, FWPM_FILTER_FLAG_BOOTTIME 0x00000002 (mingw-w64's headers leave both out).
TEST(WfpRecords, PersistentAndBootTimeRulesCarryTheirFilterFlags) {
  struct Case {
    bool persistent, bootTime;
    const char* flags;  // the four bytes at the filter's flags
  } cases[] = {{false, false, "00000000"}, {true, false, "01000000"}, {false, true, "02000000"}};
  for (const auto& c : cases) {
    RuleSpec r = rule({});
    r.persistent = c.persistent;
    r.bootTime = c.bootTime;
    auto image = EncodeRule(r);
    ASSERT_TRUE(image);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(&image->value) + offsetof(Filter, flags), 4), c.flags);
  }
}

TEST(WfpRecords, FiltersNoRuleOfOursMakesAreRefused) {
  auto image = EncodeRule(rule({Match::ForProtocol(6)}));
  ASSERT_TRUE(image);
  struct Case {
    const char* what;
    void (*spoil)(Filter&);
  } cases[] = {
      {"another layer", [](Filter& f) { f.layerKey.bytes[0] ^= 1; }},
      {"another field", [](Filter& f) { f.filterCondition[0].fieldKey.bytes[0] ^= 1; }},
      {"another value type", [](Filter& f) { f.filterCondition[0].value.type = kUint16; }},
      {"another match", [](Filter& f) { f.filterCondition[0].matchType = 1; }},
      {"a callout", [](Filter& f) { f.action.type = 0x5003; }},
      {"a weight of text", [](Filter& f) { f.weight.type = 17; }},
  };
  for (const auto& c : cases) {
    auto copy = EncodeRule(rule({Match::ForProtocol(6)}));
    c.spoil(copy->value);
    EXPECT_FALSE(DecodeFilter(copy->value)) << c.what;
  }
  EXPECT_FALSE(EncodeRule(rule({Match::ForApp("\xff")})));
  EXPECT_FALSE(EncodeRule(rule({Match::ForRemote({Address::V4(1, 2, 3, 4), 33})})));
  EXPECT_FALSE(EncodeRule(rule({Match::ForRemote({})})));
}

TEST(WfpRecords, ProvidersSublayersAndSessionsCarryTheirFlags) {
  auto p = EncodeProvider({guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D904}"), "Corvane kill switch", "Keeps it", true});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value.flags, 1u);
  EXPECT_EQ(Utf8(p->value.displayData.description), "Keeps it");
  EXPECT_EQ(p->value.serviceName, nullptr);
  auto s = EncodeSublayer({guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D905}"), "standing",
                           guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D904}"), 0xE002, false});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value.flags, 0u);
  EXPECT_EQ(s->value.weight, 0xE002);
  EXPECT_EQ(FromWin(*s->value.providerKey), guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D904}"));
  for (bool dynamic : {true, false}) {
    auto session = EncodeSession("Corvane", "Corvane firewall", dynamic, 5000);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->value.flags, dynamic ? 1u : 0u);
    EXPECT_EQ(session->value.txnWaitTimeoutInMSec, 5000u);
    EXPECT_EQ(Utf8(session->value.displayData.name), "Corvane");
  }
}

TEST(WfpRecords, DropEventsBecomeOurs) {
  auto app = *AppIdBytes("\\device\\a.exe");
  ClassifyDrop drop{42, 48};
  NetEvent v4{};
  v4.type = kNetEventClassifyDrop;
  v4.classifyDrop = &drop;
  // 1970-01-01 plus 1.2345678 s, in 100 ns steps since 1601.
  uint64_t ticks = 116444736000000000ull + 12345678;
  v4.header.timeStamp = {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
  v4.header.flags = kNetEventRemoteAddrSet | kNetEventRemotePortSet | kNetEventAppIdSet | kNetEventIpVersionSet;
  v4.header.remoteAddrV4 = 0x0a000001;
  v4.header.remotePort = 443;
  v4.header.appId = {static_cast<uint32_t>(app.size()), app.data()};
  auto d = DecodeDrop(v4);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ruleNumber, 42u);
  EXPECT_EQ(d->app, "\\device\\a.exe");
  EXPECT_EQ(d->remote.ToString(), "10.0.0.1:443");
  EXPECT_EQ(d->time, base::Time::FromUnix(1, 234567800));

  NetEvent v6 = v4;
  v6.header.flags = kNetEventRemoteAddrSet | kNetEventIpVersionSet;
  v6.header.ipVersion = 1;
  Address addr = *ParseAddress("2001:db8::1");
  std::memcpy(v6.header.remoteAddrV6, addr.Bytes().data(), 16);
  d = DecodeDrop(v6);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->remote.ToString(), "[2001:db8::1]:0");
  EXPECT_EQ(d->app, "");

  NetEvent other = v4;
  other.type = 4;
  EXPECT_FALSE(DecodeDrop(other));
}

TEST(WfpGuids, AreTheDocumentedIdentifiers) {
  struct Case {
    Guid id;
    const char* text;
  } cases[] = {
      {kLayerConnectV4, "{C38D57D1-05A7-4C33-904F-7FBCEEE60E82}"},
      {kLayerConnectV6, "{4A72393B-319F-44BC-84C3-BA54DCB3B6B4}"},
      {kConditionAppId, "{D78E1E87-8644-4EA5-9437-D809ECEFC971}"},
      {kConditionFlags, "{632CE23B-5167-435C-86D7-E903684AA80C}"},
      {kConditionProtocol, "{3971EF2B-623E-4F9A-8CB1-6E79B806B9A7}"},
      {kConditionRemotePort, "{C35A604D-D22B-4E1A-91B4-68F674EE674B}"},
      {kConditionRemoteAddress, "{B235AE9A-1D64-49B8-A44C-5FF3D9095045}"},
      {kConditionLocalAddress, "{D9EE00DE-C1EF-4617-BFE3-FFD8F5A08957}"},
      {kConditionLocalInterface, "{4CD62A49-59C3-4969-B7F3-BDA5D32890A4}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.id, guid(c.text)) << c.text;
}

TEST(WfpErrors, KindsCallersActOn) {
  struct Case {
    uint32_t code;
    base::ErrorKind kind;
    const char* phrase;
  } cases[] = {
      {kFilterNotFound, base::ErrorKind::NotFound, "no such filter"},
      {kNotFound, base::ErrorKind::NotFound, "not found"},
      {kAlreadyExists, base::ErrorKind::Other, "already exists"},
      {1753, base::ErrorKind::Closed, "not running"},
      {kTimeout, base::ErrorKind::TimedOut, "in time"},
      {0x80329999, base::ErrorKind::Other, "refused"},
  };
  for (const auto& c : cases) {
    auto e = EngineError("add rule", c.code);
    EXPECT_EQ(e.Kind(), c.kind) << e.What();
    EXPECT_NE(e.What().find(c.phrase), std::string::npos) << e.What();
  }
  EXPECT_EQ(EngineError("add rule", kAlreadyExists).What(), "add rule: already exists (error 0x80320009)");
}

}  // namespace wfp_records_test
