#include "platform/win32/event_log.h"

#include "base/windows_api.h"

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

// The one event the service reports: its message table (which the installer names as the
// source's message file) describes it as the sentence given, whole.
constexpr DWORD kTroubleEvent = 1;

}  // namespace

Win32EventLog::Win32EventLog(std::wstring source) : source_(RegisterEventSourceW(nullptr, source.c_str())) {}

Win32EventLog::~Win32EventLog() {
  if (source_) DeregisterEventSource(source_);
}

void Win32EventLog::Warning(std::string_view text) {
  if (!source_) return;
  auto wide = Widen(text);
  if (!wide) return;
  const wchar_t* strings[] = {wide->c_str()};
  (void)ReportEventW(source_, EVENTLOG_WARNING_TYPE, 0, kTroubleEvent, nullptr, 1, 0, strings, nullptr);
}

}  // namespace platform::win32
