#pragma once

// The engine's own answers (FWP_E_* and the RPC codes of an engine that does not run) as
// errors of the kinds callers act on: not found, already there, the service gone.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace platform::wfp {

inline constexpr uint32_t kFilterNotFound = 0x80320003;    // FWP_E_FILTER_NOT_FOUND
inline constexpr uint32_t kProviderNotFound = 0x80320005;  // FWP_E_PROVIDER_NOT_FOUND
inline constexpr uint32_t kSublayerNotFound = 0x80320007;  // FWP_E_SUBLAYER_NOT_FOUND
inline constexpr uint32_t kNotFound = 0x80320008;          // FWP_E_NOT_FOUND
inline constexpr uint32_t kAlreadyExists = 0x80320009;     // FWP_E_ALREADY_EXISTS
inline constexpr uint32_t kInUse = 0x8032000A;             // FWP_E_IN_USE
inline constexpr uint32_t kNoTransaction = 0x8032000D;     // FWP_E_NO_TXN_IN_PROGRESS
inline constexpr uint32_t kInTransaction = 0x8032000E;     // FWP_E_TXN_IN_PROGRESS
inline constexpr uint32_t kSessionAborted = 0x80320010;    // FWP_E_SESSION_ABORTED
inline constexpr uint32_t kTimeout = 0x80320012;           // FWP_E_TIMEOUT
inline constexpr uint32_t kLifetimeMismatch = 0x80320016;  // FWP_E_LIFETIME_MISMATCH

// Whether the table below knows the code.
bool KnownEngineCode(uint32_t code);
// "what: <phrase> (error 0x80320009)".
base::Error EngineError(std::string_view what, uint32_t code);

}  // namespace platform::wfp
