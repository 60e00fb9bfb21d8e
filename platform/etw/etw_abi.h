#pragma once

// The structures of the system's event tracing that a controller and a real-time consumer
// hand to and get from the trace library, declared in our own words for 64-bit Windows: the
// same bytes on every build, so the translation is tested on Linux too. Texts are UTF-16
// (char16_t, the width of the system's wchar_t). Only the members we fill or read carry
// meaning; the rest stay zero. Sizes and offsets are the ones the system documents.

#include <cstddef>
#include <cstdint>

namespace platform::etw {

static_assert(sizeof(void*) == 8, "the layouts are those of 64-bit Windows");

// A GUID as the system lays it: 16 bytes, aligned as its first 32-bit field.
struct alignas(4) WinGuid {
  uint8_t bytes[16];
};

struct WnodeHeader {  // WNODE_HEADER
  uint32_t bufferSize;
  uint32_t providerId;
  uint64_t historicalContext;
  uint64_t timeStamp;
  WinGuid guid;
  uint32_t clientContext;
  uint32_t flags;
};
static_assert(sizeof(WnodeHeader) == 48);

struct TraceProperties {  // EVENT_TRACE_PROPERTIES
  WnodeHeader wnode;
  uint32_t bufferSize;  // KB
  uint32_t minimumBuffers;
  uint32_t maximumBuffers;
  uint32_t maximumFileSize;
  uint32_t logFileMode;
  uint32_t flushTimer;
  uint32_t enableFlags;
  int32_t ageLimit;
  uint32_t numberOfBuffers;
  uint32_t freeBuffers;
  uint32_t eventsLost;
  uint32_t buffersWritten;
  uint32_t logBuffersLost;
  uint32_t realTimeBuffersLost;
  void* loggerThreadId;
  uint32_t logFileNameOffset;
  uint32_t loggerNameOffset;
};
static_assert(sizeof(TraceProperties) == 120);
static_assert(offsetof(TraceProperties, wnode.clientContext) == 40 && offsetof(TraceProperties, wnode.flags) == 44);
static_assert(offsetof(TraceProperties, bufferSize) == 48 && offsetof(TraceProperties, logFileMode) == 64);
static_assert(offsetof(TraceProperties, flushTimer) == 68 && offsetof(TraceProperties, loggerThreadId) == 104);
static_assert(offsetof(TraceProperties, logFileNameOffset) == 112 &&
              offsetof(TraceProperties, loggerNameOffset) == 116);

inline constexpr uint32_t kWnodeTracedGuid = 0x00020000;  // WNODE_FLAG_TRACED_GUID
inline constexpr uint32_t kRealTimeMode = 0x00000100;     // EVENT_TRACE_REAL_TIME_MODE
inline constexpr uint32_t kControlQuery = 0;              // EVENT_TRACE_CONTROL_QUERY
inline constexpr uint32_t kControlStop = 1;               // EVENT_TRACE_CONTROL_STOP
inline constexpr uint32_t kEnableProvider = 1;            // EVENT_CONTROL_CODE_ENABLE_PROVIDER
inline constexpr uint32_t kLongestName = 1024;            // characters of a session's name

struct EventDescriptor {  // EVENT_DESCRIPTOR
  uint16_t id;
  uint8_t version;
  uint8_t channel;
  uint8_t level;
  uint8_t opcode;
  uint16_t task;
  uint64_t keyword;
};
static_assert(sizeof(EventDescriptor) == 16);

struct EventHeader {  // EVENT_HEADER
  uint16_t size;
  uint16_t headerType;
  uint16_t flags;
  uint16_t eventProperty;
  uint32_t threadId;
  uint32_t processId;
  int64_t timeStamp;
  WinGuid providerId;
  EventDescriptor eventDescriptor;
  uint64_t processorTime;
  WinGuid activityId;
};
static_assert(sizeof(EventHeader) == 80);
static_assert(offsetof(EventHeader, providerId) == 24 && offsetof(EventHeader, eventDescriptor) == 40);
static_assert(offsetof(EventHeader, activityId) == 64);

struct BufferContext {  // ETW_BUFFER_CONTEXT
  uint8_t processorNumber;
  uint8_t alignment;
  uint16_t loggerId;
};

struct EventRecord {  // EVENT_RECORD
  EventHeader eventHeader;
  BufferContext bufferContext;
  uint16_t extendedDataCount;
  uint16_t userDataLength;
  void* extendedData;
  const void* userData;
  void* userContext;
};
static_assert(sizeof(EventRecord) == 112);
static_assert(offsetof(EventRecord, bufferContext) == 80 && offsetof(EventRecord, userDataLength) == 86);
static_assert(offsetof(EventRecord, extendedData) == 88 && offsetof(EventRecord, userData) == 96);
static_assert(offsetof(EventRecord, userContext) == 104);

using EventRecordCallback = void (*)(EventRecord* record);  // WINAPI is the one x64 convention

// EVENT_TRACE_LOGFILEW. A real-time consumer sets the session's name, the mode, the callback
// and its context; the rest is the system's to fill. The two inner records (EVENT_TRACE and
// TRACE_LOGFILE_HEADER, with its time-zone block) are kept as their sizes alone.
struct TraceLogfile {
  char16_t* logFileName;
  char16_t* loggerName;
  int64_t currentTime;
  uint32_t buffersRead;
  uint32_t processTraceMode;
  alignas(8) uint8_t currentEvent[88];
  alignas(8) uint8_t logfileHeader[280];
  void* bufferCallback;
  uint32_t bufferSize;
  uint32_t filled;
  uint32_t eventsLost;
  EventRecordCallback eventRecordCallback;
  uint32_t isKernelTrace;
  void* context;
};
static_assert(sizeof(TraceLogfile) == 448);
static_assert(offsetof(TraceLogfile, loggerName) == 8 && offsetof(TraceLogfile, processTraceMode) == 28);
static_assert(offsetof(TraceLogfile, currentEvent) == 32 && offsetof(TraceLogfile, logfileHeader) == 120);
static_assert(offsetof(TraceLogfile, bufferCallback) == 400 && offsetof(TraceLogfile, eventRecordCallback) == 424);
static_assert(offsetof(TraceLogfile, context) == 440);

inline constexpr uint32_t kProcessRealTime = 0x00000100;        // PROCESS_TRACE_MODE_REAL_TIME
inline constexpr uint32_t kProcessEventRecord = 0x10000000;     // PROCESS_TRACE_MODE_EVENT_RECORD
inline constexpr uint64_t kInvalidProcessTrace = ~uint64_t{0};  // INVALID_PROCESSTRACE_HANDLE

struct EventData {  // EVENT_DATA_DESCRIPTOR, for a provider writing an event
  uint64_t ptr;
  uint32_t size;
  uint32_t reserved;
};
static_assert(sizeof(EventData) == 16);

}  // namespace platform::etw
