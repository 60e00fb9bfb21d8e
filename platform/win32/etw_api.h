#pragma once

// The system's event-tracing functions (advapi32.dll, which forwards them to sechost.dll),
// looked up at run time: the system's own from System32, or for tests a stand-in library at a
// path given. A library or function that is missing is an error naming it. Each function takes
// and gives the structures of platform/etw as the system documents them.

#include "base/windows_api.h"

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/etw/etw_abi.h"

namespace platform::win32 {

struct EtwApi {
  // Each answers a system error code (0 on success) unless said otherwise.
  uint32_t(WINAPI* startTrace)(uint64_t* session, const wchar_t* name, etw::TraceProperties* properties) = nullptr;
  uint32_t(WINAPI* controlTrace)(uint64_t session, const wchar_t* name, etw::TraceProperties* properties,
                                 uint32_t control) = nullptr;
  uint32_t(WINAPI* enableTraceEx2)(uint64_t session, const etw::WinGuid* provider, uint32_t control, uint8_t level,
                                   uint64_t anyKeyword, uint64_t allKeyword, uint32_t timeout,
                                   void* parameters) = nullptr;
  // The consumer's handle, or kInvalidProcessTrace with the reason in GetLastError.
  uint64_t(WINAPI* openTrace)(etw::TraceLogfile* logfile) = nullptr;
  uint32_t(WINAPI* processTrace)(uint64_t* consumers, uint32_t count, FILETIME* start, FILETIME* end) = nullptr;
  uint32_t(WINAPI* closeTrace)(uint64_t consumer) = nullptr;

  // advapi32.dll from System32 only.
  static base::Result<std::shared_ptr<const EtwApi>> LoadSystem();
  // A library at the path (UTF-8), for a stand-in.
  static base::Result<std::shared_ptr<const EtwApi>> LoadFrom(const std::string& path);

  EtwApi() = default;
  EtwApi(const EtwApi&) = delete;
  EtwApi& operator=(const EtwApi&) = delete;
  ~EtwApi();
  HMODULE module = nullptr;
};

}  // namespace platform::win32
