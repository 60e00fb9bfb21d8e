#pragma once

// The event tracing of the stand-in PC. Running sessions are kept in trace/sessions.json with
// the providers enabled on them and their consumers, so a session outlives the process that
// started it, as on Windows, until it is stopped by name. Each consumer listens on a datagram
// socket of its own under trace/; Emit (from tests and from corvane-pc) hands one event to
// every consumer of every session whose enabled providers take it, in the order emitted. A
// stop reaches the consumers after every event emitted before it.
//
// Start checks the properties block as Windows does: its stated size equals its length,
// real-time mode with no log file, the traced-identifier flag, buffers of a size and count
// that make sense, and name offsets inside the block. Tracing can be refused (the session
// cannot start, or one provider cannot be enabled) to stand for a PC whose policy forbids it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_trace.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

// A provider as enabled on a session.
struct EnabledProvider {
  Guid provider;
  uint8_t level = 0;
  uint64_t keywords = 0;
};

struct SessionInfo {
  std::string name;
  uint64_t handle = 0;
  std::vector<EnabledProvider> providers;
  size_t consumers = 0;
};

class ModelEventTracing final : public platform::EventTracing {
 public:
  explicit ModelEventTracing(StandInPc pc);

  base::Result<std::optional<TraceSession>> Start(std::string_view name, std::string_view properties) override;
  base::Result<> Stop(std::string_view name) override;
  base::Result<> Enable(TraceSession session, const Guid& provider, uint8_t level, uint64_t anyKeywords) override;
  base::Result<std::unique_ptr<TraceConsumer>> OpenRealTime(std::string_view name, TraceCallback callback) override;

  // The running sessions, in the order they started.
  base::Result<std::vector<SessionInfo>> Sessions() const;
  // Hands the event to every consumer that takes it; how many received it.
  base::Result<size_t> Emit(const TraceEvent& event);
  // Makes the delivery to every consumer of the session fail with the text, as when the
  // system's buffers for it are lost; how many consumers were told.
  base::Result<size_t> Break(std::string_view name, std::string_view text);
  // Refuses starting sessions, and enabling the listed providers, from now on (or allows
  // everything again with false and an empty list).
  base::Result<> Refuse(bool start, std::vector<Guid> providers);

 private:
  std::string stateFile() const;
  StandInPc pc_;
};

// The kernel's two providers as the system names them, and the keywords of their events.
inline constexpr std::string_view KernelNetworkProvider = "{7DD42A49-5329-4832-8DFD-43D979153A88}";
inline constexpr std::string_view KernelProcessProvider = "{22FB2CD6-0E7B-422B-A0C7-2FAD1FD0E716}";
inline constexpr uint64_t KernelNetworkIpv4 = 0x10;
inline constexpr uint64_t KernelNetworkIpv6 = 0x20;
inline constexpr uint64_t KernelProcessKeyword = 0x10;

// A network event of the kernel's network provider, laid out as the system writes it: process
// number, byte count, then destination and source address (4 or 16 bytes each), destination
// and source port (network order), and the rest of the record. The address family picks the
// IPv4 or IPv6 event; `udp` the datagram event instead of the stream one.
struct NetworkEvent {
  uint32_t pid = 0;
  uint32_t bytes = 0;
  bool send = true;
  bool udp = false;
  std::string destination;  // numeric address
  uint16_t port = 443;
};
base::Result<TraceEvent> KernelNetworkEvent(const NetworkEvent& e);

// The process-start event of the kernel's process provider: process number, start time,
// parent, session, flags, then the image's device path as UTF-16 text ending in a zero
// character, then the rest of the record.
TraceEvent KernelProcessStart(uint32_t pid, uint32_t parent, uint32_t session, std::string_view devicePath);

}  // namespace platform::model
