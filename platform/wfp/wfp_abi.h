#pragma once

// The structures of the filtering platform's client library that the engine is driven with,
// declared in our own words for 64-bit Windows: the same bytes on every build, so the
// translation is tested on Linux too. Texts are UTF-16 (char16_t), the width of the system's
// wchar_t. Only the members we fill or read carry meaning; the rest stay zero.

#include <cstddef>
#include <cstdint>

namespace platform::wfp {

// A GUID as the system lays it: 16 bytes, aligned as its first 32-bit field.
struct alignas(4) WinGuid {
  uint8_t bytes[16];
};

// FWP_DATA_TYPE, the kinds of value used here.
enum DataType : uint32_t {
  kEmpty = 0,
  kUint8 = 1,
  kUint16 = 2,
  kUint32 = 3,
  kUint64 = 4,
  kByteBlob = 12,
  kV4AddrMask = 0x100,
  kV6AddrMask = 0x101,
};

// FWP_MATCH_TYPE, the kinds of comparison used here.
enum MatchType : uint32_t {
  kMatchEqual = 0,
  kMatchFlagsAllSet = 6,
};

struct ByteBlob {  // FWP_BYTE_BLOB
  uint32_t size;
  uint8_t* data;
};

struct DisplayData {  // FWPM_DISPLAY_DATA0
  char16_t* name;
  char16_t* description;
};

// FWP_V4_ADDR_AND_MASK: both in host byte order.
struct V4AddrMask {
  uint32_t addr;
  uint32_t mask;
};

struct V6AddrMask {  // FWP_V6_ADDR_AND_MASK
  uint8_t addr[16];
  uint8_t prefixLength;
};

// FWP_VALUE0 and FWP_CONDITION_VALUE0: a type and a value that is inline up to 32 bits and a
// pointer beyond.
struct Value {
  uint32_t type;
  union {
    uint8_t uint8;
    uint16_t uint16;
    uint32_t uint32;
    uint64_t* uint64;
    ByteBlob* blob;
    V4AddrMask* v4;
    V6AddrMask* v6;
    void* pointer;
  };
};

struct FilterCondition {  // FWPM_FILTER_CONDITION0
  WinGuid fieldKey;
  uint32_t matchType;
  Value value;
};

struct Action {  // FWPM_ACTION0
  uint32_t type;
  WinGuid filterTypeOrCallout;
};

struct Filter {  // FWPM_FILTER0
  WinGuid filterKey;
  DisplayData displayData;
  uint32_t flags;
  WinGuid* providerKey;
  ByteBlob providerData;
  WinGuid layerKey;
  WinGuid subLayerKey;
  Value weight;
  uint32_t numFilterConditions;
  FilterCondition* filterCondition;
  Action action;
  union {
    uint64_t rawContext;
    WinGuid providerContextKey;
  };
  WinGuid* reserved;
  uint64_t filterId;
  Value effectiveWeight;
};

struct Provider {  // FWPM_PROVIDER0
  WinGuid providerKey;
  DisplayData displayData;
  uint32_t flags;
  ByteBlob providerData;
  char16_t* serviceName;
};

struct Sublayer {  // FWPM_SUBLAYER0
  WinGuid subLayerKey;
  DisplayData displayData;
  uint16_t flags;
  WinGuid* providerKey;
  ByteBlob providerData;
  uint16_t weight;
};

struct SublayerEnumTemplate {  // FWPM_SUBLAYER_ENUM_TEMPLATE0
  WinGuid* providerKey;
};

struct Session {  // FWPM_SESSION0
  WinGuid sessionKey;
  DisplayData displayData;
  uint32_t flags;
  uint32_t txnWaitTimeoutInMSec;
  uint32_t processId;
  void* sid;
  char16_t* username;
  int32_t kernelMode;
};

struct FileTime {  // FILETIME: 100 ns steps since 1601-01-01 UTC
  uint32_t low;
  uint32_t high;
};

struct NetEventHeader {  // FWPM_NET_EVENT_HEADER0
  FileTime timeStamp;
  uint32_t flags;
  uint32_t ipVersion;  // 0 IPv4, 1 IPv6
  uint8_t ipProtocol;
  union {
    uint32_t localAddrV4;
    uint8_t localAddrV6[16];
  };
  union {
    uint32_t remoteAddrV4;  // host byte order
    uint8_t remoteAddrV6[16];
  };
  uint16_t localPort;
  uint16_t remotePort;
  uint32_t scopeId;
  ByteBlob appId;
  void* userId;
};

struct ClassifyDrop {  // FWPM_NET_EVENT_CLASSIFY_DROP0
  uint64_t filterId;
  uint16_t layerId;
};

struct NetEvent {  // FWPM_NET_EVENT0
  NetEventHeader header;
  uint32_t type;
  union {
    ClassifyDrop* classifyDrop;
    void* other;
  };
};

// FWPM_NET_EVENT_TYPE_CLASSIFY_DROP
inline constexpr uint32_t kNetEventClassifyDrop = 3;
// FWPM_NET_EVENT_FLAG_*: which members of the header were filled.
inline constexpr uint32_t kNetEventRemoteAddrSet = 0x4;
inline constexpr uint32_t kNetEventRemotePortSet = 0x10;
inline constexpr uint32_t kNetEventAppIdSet = 0x20;
inline constexpr uint32_t kNetEventIpVersionSet = 0x100;

// The sizes and offsets of the 64-bit layout.
static_assert(sizeof(WinGuid) == 16 && alignof(WinGuid) == 4);
static_assert(sizeof(ByteBlob) == 16 && offsetof(ByteBlob, data) == 8);
static_assert(sizeof(Value) == 16 && offsetof(Value, uint8) == 8);
static_assert(sizeof(V4AddrMask) == 8 && sizeof(V6AddrMask) == 17);
static_assert(sizeof(FilterCondition) == 40 && offsetof(FilterCondition, matchType) == 16 &&
              offsetof(FilterCondition, value) == 24);
static_assert(sizeof(Action) == 20);
static_assert(offsetof(Filter, displayData) == 16 && offsetof(Filter, flags) == 32 &&
              offsetof(Filter, providerKey) == 40 && offsetof(Filter, providerData) == 48 &&
              offsetof(Filter, layerKey) == 64 && offsetof(Filter, subLayerKey) == 80 &&
              offsetof(Filter, weight) == 96 && offsetof(Filter, numFilterConditions) == 112 &&
              offsetof(Filter, filterCondition) == 120 && offsetof(Filter, action) == 128 &&
              offsetof(Filter, rawContext) == 152 && offsetof(Filter, reserved) == 168 &&
              offsetof(Filter, filterId) == 176 && offsetof(Filter, effectiveWeight) == 184 && sizeof(Filter) == 200);
static_assert(offsetof(Provider, flags) == 32 && offsetof(Provider, providerData) == 40 &&
              offsetof(Provider, serviceName) == 56 && sizeof(Provider) == 64);
static_assert(offsetof(Sublayer, flags) == 32 && offsetof(Sublayer, providerKey) == 40 &&
              offsetof(Sublayer, providerData) == 48 && offsetof(Sublayer, weight) == 64 && sizeof(Sublayer) == 72);
static_assert(offsetof(Session, flags) == 32 && offsetof(Session, txnWaitTimeoutInMSec) == 36 &&
              offsetof(Session, processId) == 40 && offsetof(Session, sid) == 48 && offsetof(Session, username) == 56 &&
              offsetof(Session, kernelMode) == 64 && sizeof(Session) == 72);
static_assert(offsetof(NetEventHeader, flags) == 8 && offsetof(NetEventHeader, ipVersion) == 12 &&
              offsetof(NetEventHeader, ipProtocol) == 16 && offsetof(NetEventHeader, localAddrV4) == 20 &&
              offsetof(NetEventHeader, remoteAddrV4) == 36 && offsetof(NetEventHeader, localPort) == 52 &&
              offsetof(NetEventHeader, remotePort) == 54 && offsetof(NetEventHeader, scopeId) == 56 &&
              offsetof(NetEventHeader, appId) == 64 && offsetof(NetEventHeader, userId) == 80 &&
              sizeof(NetEventHeader) == 88);
static_assert(offsetof(NetEvent, type) == 88 && offsetof(NetEvent, classifyDrop) == 96 && sizeof(NetEvent) == 104);
static_assert(sizeof(ClassifyDrop) == 16);

}  // namespace platform::wfp

namespace platform::wfp {

struct NetEventEnumTemplate {  // FWPM_NET_EVENT_ENUM_TEMPLATE0
  FileTime startTime;
  FileTime endTime;
  uint32_t numFilterConditions;
  FilterCondition* filterCondition;
};
static_assert(offsetof(NetEventEnumTemplate, numFilterConditions) == 16 &&
              offsetof(NetEventEnumTemplate, filterCondition) == 24 && sizeof(NetEventEnumTemplate) == 32);

}  // namespace platform::wfp
