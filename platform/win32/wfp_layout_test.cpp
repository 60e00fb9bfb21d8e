#include <gtest/gtest.h>
#include "base/windows_api.h"
#include <fwpmu.h>

#include <cstddef>

#include "platform/wfp/wfp_abi.h"
#include "platform/wfp/wfp_errors.h"
#include "platform/wfp/wfp_guids.h"

namespace wfp_layout_test {

namespace w = platform::wfp;

// Our declarations against the cross compiler's headers, member by member.
#define SAME(ours, theirs, member, their_member) \
  static_assert(offsetof(w::ours, member) == offsetof(theirs, their_member), #ours "." #member)

static_assert(sizeof(w::Filter) == sizeof(FWPM_FILTER0));
SAME(Filter, FWPM_FILTER0, flags, flags);
SAME(Filter, FWPM_FILTER0, providerKey, providerKey);
SAME(Filter, FWPM_FILTER0, layerKey, layerKey);
SAME(Filter, FWPM_FILTER0, subLayerKey, subLayerKey);
SAME(Filter, FWPM_FILTER0, weight, weight);
SAME(Filter, FWPM_FILTER0, numFilterConditions, numFilterConditions);
SAME(Filter, FWPM_FILTER0, filterCondition, filterCondition);
SAME(Filter, FWPM_FILTER0, action, action);
SAME(Filter, FWPM_FILTER0, filterId, filterId);
SAME(Filter, FWPM_FILTER0, effectiveWeight, effectiveWeight);
static_assert(sizeof(w::FilterCondition) == sizeof(FWPM_FILTER_CONDITION0));
SAME(FilterCondition, FWPM_FILTER_CONDITION0, value, conditionValue);
static_assert(sizeof(w::Value) == sizeof(FWP_CONDITION_VALUE0) && sizeof(w::Value) == sizeof(FWP_VALUE0));
static_assert(sizeof(w::V4AddrMask) == sizeof(FWP_V4_ADDR_AND_MASK) &&
              sizeof(w::V6AddrMask) == sizeof(FWP_V6_ADDR_AND_MASK));
static_assert(sizeof(w::Action) == sizeof(FWPM_ACTION0));
static_assert(sizeof(w::Provider) == sizeof(FWPM_PROVIDER0));
SAME(Provider, FWPM_PROVIDER0, flags, flags);
SAME(Provider, FWPM_PROVIDER0, serviceName, serviceName);
static_assert(sizeof(w::Sublayer) == sizeof(FWPM_SUBLAYER0));
SAME(Sublayer, FWPM_SUBLAYER0, flags, flags);
SAME(Sublayer, FWPM_SUBLAYER0, providerKey, providerKey);
SAME(Sublayer, FWPM_SUBLAYER0, weight, weight);
static_assert(sizeof(w::Session) == sizeof(FWPM_SESSION0));
SAME(Session, FWPM_SESSION0, flags, flags);
SAME(Session, FWPM_SESSION0, txnWaitTimeoutInMSec, txnWaitTimeoutInMSec);
SAME(Session, FWPM_SESSION0, kernelMode, kernelMode);
static_assert(sizeof(w::NetEventHeader) == sizeof(FWPM_NET_EVENT_HEADER0));
SAME(NetEventHeader, FWPM_NET_EVENT_HEADER0, remoteAddrV4, remoteAddrV4);
SAME(NetEventHeader, FWPM_NET_EVENT_HEADER0, remotePort, remotePort);
SAME(NetEventHeader, FWPM_NET_EVENT_HEADER0, appId, appId);
static_assert(sizeof(w::NetEvent) == sizeof(FWPM_NET_EVENT0));
SAME(NetEvent, FWPM_NET_EVENT0, type, type);
SAME(NetEvent, FWPM_NET_EVENT0, classifyDrop, classifyDrop);
static_assert(sizeof(w::NetEventEnumTemplate) == sizeof(FWPM_NET_EVENT_ENUM_TEMPLATE0));
SAME(NetEventEnumTemplate, FWPM_NET_EVENT_ENUM_TEMPLATE0, filterCondition, filterCondition);

// Our enumerations and codes are the headers' values.
static_assert(uint32_t{w::kByteBlob} == uint32_t{FWP_BYTE_BLOB_TYPE} && uint32_t{w::kUint8} == uint32_t{FWP_UINT8} &&
              uint32_t{w::kUint16} == uint32_t{FWP_UINT16} && uint32_t{w::kUint32} == uint32_t{FWP_UINT32} &&
              uint32_t{w::kUint64} == uint32_t{FWP_UINT64} && uint32_t{w::kV4AddrMask} == uint32_t{FWP_V4_ADDR_MASK} &&
              uint32_t{w::kV6AddrMask} == uint32_t{FWP_V6_ADDR_MASK});
static_assert(uint32_t{w::kMatchEqual} == uint32_t{FWP_MATCH_EQUAL} &&
              uint32_t{w::kMatchFlagsAllSet} == uint32_t{FWP_MATCH_FLAGS_ALL_SET});
static_assert(w::kActionBlock == FWP_ACTION_BLOCK && w::kActionPermit == FWP_ACTION_PERMIT &&
              w::kConditionFlagLoopback == FWP_CONDITION_FLAG_IS_LOOPBACK);
static_assert(w::kNetEventClassifyDrop == FWPM_NET_EVENT_TYPE_CLASSIFY_DROP);
// The filter flags, where the headers declare them (mingw-w64 10 does not; platform/wfp's
// records test holds their documented values).
#ifdef FWPM_FILTER_FLAG_BOOTTIME
static_assert(w::kFilterPersistent == FWPM_FILTER_FLAG_PERSISTENT && w::kFilterBootTime == FWPM_FILTER_FLAG_BOOTTIME);
#endif
static_assert(w::kFilterNotFound == static_cast<uint32_t>(FWP_E_FILTER_NOT_FOUND) &&
              w::kNotFound == static_cast<uint32_t>(FWP_E_NOT_FOUND) &&
              w::kAlreadyExists == static_cast<uint32_t>(FWP_E_ALREADY_EXISTS) &&
              w::kInUse == static_cast<uint32_t>(FWP_E_IN_USE) &&
              w::kNoTransaction == static_cast<uint32_t>(FWP_E_NO_TXN_IN_PROGRESS) &&
              w::kInTransaction == static_cast<uint32_t>(FWP_E_TXN_IN_PROGRESS) &&
              w::kSessionAborted == static_cast<uint32_t>(FWP_E_SESSION_ABORTED) &&
              w::kTimeout == static_cast<uint32_t>(FWP_E_TIMEOUT) &&
              w::kLifetimeMismatch == static_cast<uint32_t>(FWP_E_LIFETIME_MISMATCH));

TEST(WfpLayout, MatchesTheSystemHeaders) { SUCCEED() << "checked while compiling"; }

}  // namespace wfp_layout_test
