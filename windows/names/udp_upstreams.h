#pragma once

// The UDP side of forwarding: questions go to the upstream servers over sockets kept open, one
// in use per server at a time and connected to it, so the system drops datagrams from any
// other sender and a closed port shows at once. Each question goes out under an ID drawn at
// random among those free on its socket; a reply counts only when its ID is one in flight and
// it repeats the question exactly as it was sent, and it is handed back with the asker's own
// ID. A socket carries so many questions and is then let go for a fresh one (a new port the
// system picks), and a reply that matches nothing in flight retires its socket at once, so a
// sender guessing IDs has to guess the port anew as well. One task per socket takes the
// replies in batches; one more, started with the first exchange, ends the exchanges whose
// server stayed silent too long and asks the next server.
//
// Flow: Ask (query, servers, done) -> sent to the first server -> its reply, or the next
// server after ExchangeLimit (at once when its port is closed) -> done, exactly once, with the
// first answer or none. Stop ends every exchange in flight at once (done with none) and every
// later Ask the same way, and closes every socket.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/address.h"
#include "base/time.h"
#include "windows/names/task_count.h"

namespace windows::names {

class UdpUpstreams {
 public:
  // Given the query as it was asked, and the answer (with the query's ID) or none.
  using Done = std::function<void(std::span<const uint8_t> query, std::optional<std::vector<uint8_t>> answer)>;

  static constexpr base::Duration ExchangeLimit = std::chrono::seconds(3);
  // Questions one socket carries before a fresh one takes over.
  static constexpr int QuestionsPerSocket = 1024;
  static constexpr size_t MaxInFlight = 4096;

  // `clock` times the exchanges; `tasks` counts the tasks this starts, so that their owner
  // can wait for them to end after Stop.
  UdpUpstreams(std::shared_ptr<const base::Clock> clock, std::shared_ptr<TaskCount> tasks);
  ~UdpUpstreams();
  UdpUpstreams(const UdpUpstreams&) = delete;
  UdpUpstreams& operator=(const UdpUpstreams&) = delete;

  // Asks the servers one after another; `done` runs once, on one of this object's tasks or
  // (when nothing could be sent) on the caller's thread, with the first answer or none. False,
  // and `done` never runs, after Stop, for a query shorter than a header, and while
  // MaxInFlight questions are in flight (the question is dropped, as a busy server does).
  bool Ask(std::span<const uint8_t> query, std::vector<base::AddrPort> servers, Done done);
  // The same, waiting for the answer; none also when the question was not taken.
  std::optional<std::vector<uint8_t>> AskAndWait(std::span<const uint8_t> query, std::vector<base::AddrPort> servers);
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace windows::names
