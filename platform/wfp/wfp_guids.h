#pragma once

// The identifiers and flag values of the filtering platform that the engine is driven with,
// each as the platform's public documentation gives it. The only place they are written.

#include <array>
#include <cstdint>

#include "platform/guid.h"

namespace platform::wfp {

// The registry form's fields, laid as the system lays a GUID (the first three little-endian).
constexpr Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  Guid g;
  for (int i = 0; i < 4; ++i) g.bytes[i] = static_cast<uint8_t>(d1 >> (8 * i));
  g.bytes[4] = static_cast<uint8_t>(d2);
  g.bytes[5] = static_cast<uint8_t>(d2 >> 8);
  g.bytes[6] = static_cast<uint8_t>(d3);
  g.bytes[7] = static_cast<uint8_t>(d3 >> 8);
  for (int i = 0; i < 8; ++i) g.bytes[8 + i] = d4[i];
  return g;
}

// FWPM_LAYER_ALE_AUTH_CONNECT_V4 / _V6: outgoing connections, authorised per application.
inline constexpr Guid kLayerConnectV4 =
    MakeGuid(0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82});
inline constexpr Guid kLayerConnectV6 =
    MakeGuid(0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4});

// FWPM_CONDITION_*: the fields a condition looks at.
inline constexpr Guid kConditionAppId =
    MakeGuid(0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71});
inline constexpr Guid kConditionFlags =
    MakeGuid(0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c});
inline constexpr Guid kConditionProtocol =
    MakeGuid(0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7});
inline constexpr Guid kConditionRemotePort =
    MakeGuid(0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b});
inline constexpr Guid kConditionRemoteAddress =
    MakeGuid(0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45});
inline constexpr Guid kConditionLocalAddress =
    MakeGuid(0xd9ee00de, 0xc1ef, 0x4617, {0xbf, 0xe3, 0xff, 0xd8, 0xf5, 0xa0, 0x89, 0x57});
inline constexpr Guid kConditionLocalInterface =
    MakeGuid(0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4});

// FWPM_SESSION_FLAG_DYNAMIC: what the session lays goes when it closes.
inline constexpr uint32_t kSessionDynamic = 0x1;
// FWPM_PROVIDER_FLAG_PERSISTENT, FWPM_SUBLAYER_FLAG_PERSISTENT, FWPM_FILTER_FLAG_PERSISTENT.
inline constexpr uint32_t kProviderPersistent = 0x1;
inline constexpr uint16_t kSublayerPersistent = 0x1;
inline constexpr uint32_t kFilterPersistent = 0x1;
// FWPM_FILTER_FLAG_BOOTTIME: in force from the network stack's start until the engine's
// service runs; never together with the persistent flag.
inline constexpr uint32_t kFilterBootTime = 0x2;
// FWP_ACTION_BLOCK and FWP_ACTION_PERMIT, both with FWP_ACTION_FLAG_TERMINATING.
inline constexpr uint32_t kActionBlock = 0x1001;
inline constexpr uint32_t kActionPermit = 0x1002;
// FWP_CONDITION_FLAG_IS_LOOPBACK, the bit our kLoopbackFlag stands for.
inline constexpr uint32_t kConditionFlagLoopback = 0x1;
// RPC_C_AUTHN_WINNT: how an engine connection authenticates.
inline constexpr uint32_t kAuthnWinNt = 10;

}  // namespace platform::wfp
