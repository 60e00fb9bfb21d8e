#include <gtest/gtest.h>
#include "base/windows_api.h"
#include <evntcons.h>
#include <evntrace.h>

#include <cstddef>

#include "platform/etw/etw_abi.h"
#include "platform/win32/win_error.h"

namespace etw_layout_test {

namespace e = platform::etw;

// Our declarations against the cross compiler's headers, member by member.
#define ETW_SAME(ours, theirs, member, their_member) \
  static_assert(offsetof(e::ours, member) == offsetof(theirs, their_member), #ours "." #member)

static_assert(sizeof(e::TraceProperties) == sizeof(EVENT_TRACE_PROPERTIES));
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, wnode.bufferSize, Wnode.BufferSize);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, wnode.historicalContext, Wnode.HistoricalContext);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, wnode.guid, Wnode.Guid);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, wnode.clientContext, Wnode.ClientContext);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, wnode.flags, Wnode.Flags);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, bufferSize, BufferSize);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, minimumBuffers, MinimumBuffers);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, maximumBuffers, MaximumBuffers);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, logFileMode, LogFileMode);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, flushTimer, FlushTimer);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, logFileNameOffset, LogFileNameOffset);
ETW_SAME(TraceProperties, EVENT_TRACE_PROPERTIES, loggerNameOffset, LoggerNameOffset);

static_assert(sizeof(e::EventRecord) == sizeof(EVENT_RECORD));
ETW_SAME(EventRecord, EVENT_RECORD, eventHeader.providerId, EventHeader.ProviderId);
ETW_SAME(EventRecord, EVENT_RECORD, eventHeader.eventDescriptor.id, EventHeader.EventDescriptor.Id);
ETW_SAME(EventRecord, EVENT_RECORD, eventHeader.eventDescriptor.level, EventHeader.EventDescriptor.Level);
ETW_SAME(EventRecord, EVENT_RECORD, eventHeader.eventDescriptor.keyword, EventHeader.EventDescriptor.Keyword);
ETW_SAME(EventRecord, EVENT_RECORD, eventHeader.processId, EventHeader.ProcessId);
ETW_SAME(EventRecord, EVENT_RECORD, eventHeader.timeStamp, EventHeader.TimeStamp);
ETW_SAME(EventRecord, EVENT_RECORD, eventHeader.activityId, EventHeader.ActivityId);
ETW_SAME(EventRecord, EVENT_RECORD, userDataLength, UserDataLength);
ETW_SAME(EventRecord, EVENT_RECORD, userData, UserData);
ETW_SAME(EventRecord, EVENT_RECORD, userContext, UserContext);
static_assert(sizeof(e::EventHeader) == sizeof(EVENT_HEADER) && sizeof(e::EventDescriptor) == sizeof(EVENT_DESCRIPTOR));

static_assert(sizeof(e::TraceLogfile) == sizeof(EVENT_TRACE_LOGFILEW));
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, logFileName, LogFileName);
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, loggerName, LoggerName);
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, processTraceMode, ProcessTraceMode);
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, currentEvent, CurrentEvent);
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, logfileHeader, LogfileHeader);
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, bufferCallback, BufferCallback);
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, eventRecordCallback, EventRecordCallback);
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, isKernelTrace, IsKernelTrace);
ETW_SAME(TraceLogfile, EVENT_TRACE_LOGFILEW, context, Context);
static_assert(sizeof(e::EventData) == sizeof(EVENT_DATA_DESCRIPTOR));

// Our constants are the headers' values.
static_assert(e::kWnodeTracedGuid == WNODE_FLAG_TRACED_GUID && e::kRealTimeMode == EVENT_TRACE_REAL_TIME_MODE);
static_assert(e::kControlQuery == EVENT_TRACE_CONTROL_QUERY && e::kControlStop == EVENT_TRACE_CONTROL_STOP);
static_assert(e::kEnableProvider == EVENT_CONTROL_CODE_ENABLE_PROVIDER);
static_assert(e::kProcessRealTime == PROCESS_TRACE_MODE_REAL_TIME &&
              e::kProcessEventRecord == PROCESS_TRACE_MODE_EVENT_RECORD);
static_assert(e::kInvalidProcessTrace == static_cast<uint64_t>(UINTPTR_MAX));  // INVALID_PROCESSTRACE_HANDLE on x64

#undef ETW_SAME

TEST(EtwLayout, MatchesTheSystemHeaders) { SUCCEED() << "checked while compiling"; }

TEST(EtwLayout, NoSessionOfTheNameIsANotFoundError) {
  EXPECT_TRUE(platform::win32::Win32Error("trace: stop", ERROR_WMI_INSTANCE_NOT_FOUND).IsNotFound());
}

}  // namespace etw_layout_test
