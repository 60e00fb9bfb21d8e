#pragma once

// Event tracing's records between the seam's words and the system's layouts: the event a
// delivered record carries, the checks a caller's properties block passes before the trace
// library reads and writes it, and the block a stop or query hands the library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/etw/etw_abi.h"
#include "platform/event_trace.h"

namespace platform::etw {

// The provider of the header record the system delivers first to every consumer: the trace's
// own description, not an event of any provider enabled on it.
inline constexpr std::string_view kEventTraceProvider = "{68FDD900-4A3E-11D1-84F4-0000F80464E3}";

// The event a delivered record carries; nothing for the system's header record and for a
// record whose data it says is there but is not.
std::optional<TraceEvent> EventFrom(const EventRecord& record);

// Whether the block may be handed to the library to start the named session: it is at least
// the structure, states its own length, and has room at its name offset for the session's name
// (which the library writes there) without reaching the log-file name, which lies inside it.
// The error says which of these fails.
base::Result<> CheckProperties(std::string_view block, std::u16string_view name);

// A block for stopping or querying a session: the structure, then room for the longest
// session name and the longest log-file name, where the library writes them back.
std::string ControlBlock();

// Bytes held at the structure's alignment, for the library to read and write in place.
class PropertiesBuffer {
 public:
  explicit PropertiesBuffer(std::string_view bytes);
  TraceProperties* Get() { return reinterpret_cast<TraceProperties*>(words_.data()); }
  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(words_.data()), size_); }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

// The session name as the library takes it; an error for a name that is empty, longer than the
// system allows, or holds a zero character.
base::Result<std::u16string> SessionName(std::string_view name);

}  // namespace platform::etw
