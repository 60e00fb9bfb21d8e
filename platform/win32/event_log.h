#pragma once

// The Application event log of Windows: each trouble one warning under the service's own event
// source. The installer registers the source; without it Windows still keeps the text, and only
// the Event Viewer's description line says the source is unknown.

#include <string>

#include "platform/event_log.h"

namespace platform::win32 {

class Win32EventLog final : public platform::EventLog {
 public:
  // The source is registered here, once; a refused registration leaves a log that drops what it
  // is given, since a service must run on without its log.
  explicit Win32EventLog(std::wstring source);
  ~Win32EventLog() override;
  Win32EventLog(const Win32EventLog&) = delete;
  Win32EventLog& operator=(const Win32EventLog&) = delete;

  void Warning(std::string_view text) override;

 private:
  void* source_ = nullptr;  // the event source's handle, or none
};

}  // namespace platform::win32
