#pragma once

// The local name answerer: a small DNS server on one loopback address, over UDP and TCP.
// Windows sends it only the names the service routes to it. For each question it asks the
// service core: a resting name gets NXDOMAIN, a safe-search name an answer that points it at
// the safe host, and every other question is forwarded unchanged to the upstream servers,
// whose first answer is relayed.
//
// Upstream answers are kept by their TTLs (AnswerCache) when a clock is given, for the servers
// that were asked: a question whose answer is kept, and a safe-search question whose safe
// host's addresses are kept, is answered as it comes, without a server. Whether a name rests,
// its safe host and the upstream servers are still asked of the core for every question, so a
// kept answer never outlives a rule, and one of the servers asked before the VPN came up (or
// went down, or the PC's own servers changed) is never handed out afterwards.
//
// Flow: made with its callbacks -> Start (address) -> questions served side by side (UDP
// questions decided and answered from what is kept as they come, those that need an upstream
// server by a pool of workers; one task per TCP connection) ->
// Stop -> Start again... Stop ends every exchange with an upstream server at once but does not
// wait for questions in progress (they may be waiting on the core's lock while the core stops
// the answerer); Drain waits for them, and must not be called with that lock held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "platform/net.h"
#include "windows/names/answer_cache.h"
#include "windows/names/task_count.h"

namespace windows::names {

enum class Transport { Udp, Tcp };

class Answerer {
 public:
  using RestsHook = std::function<bool(std::string_view name)>;
  using UpstreamHook = std::function<std::vector<std::string>()>;
  using SafeHook = std::function<std::string(std::string_view name)>;

  // Hooks may be empty: without Rests every name rests, without Upstream there is no server
  // to ask, without Safe no name has a safe host. Without a clock no answer is kept.
  Answerer(RestsHook rests, UpstreamHook upstream, SafeHook safe, std::shared_ptr<const base::Clock> clock = nullptr);
  ~Answerer();
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;

  // Listens on the address ("127.0.0.1:53"); no error and no change when already running.
  base::Result<> Start(std::string_view address);
  // Closes both sockets and every open TCP connection; nothing when stopped.
  void Stop();
  // Waits until every task of earlier runs has ended.
  void Drain();
  // The UDP socket's local address while running, else empty.
  std::string Addr() const;
  // Forgets every kept upstream answer; called whenever the routed names change.
  void Flush();

  // The answer to one message, or none (too short, or a response): decided as a served
  // question is, its exchanges with the servers on clients of its own that end with it.
  std::optional<std::vector<uint8_t>> Answer(std::span<const uint8_t> message, Transport over) const;

  // At most this many safe-search UDP questions wait for a worker (and UdpUpstreams::MaxInFlight
  // others for a server), and a datagram beyond it is dropped, as a busy server does. At most
  // this many TCP connections are open at once, and MaxPerClient from one client: a connection
  // beyond either bound makes room as TcpClients says.
  static constexpr int MaxTasks = 256;
  static constexpr int MaxPerClient = 16;

 private:
  struct Forward;
  struct Run;
  // The upstream servers for one question, and the text that names them in the cache.
  struct Servers {
    std::vector<std::string> list;
    std::string text;
  };
  // What a question gets before any exchange: no answer, an answer made from the message and
  // what is kept (FORMERR, NXDOMAIN, a kept or safe answer), or a trip to the servers with
  // the name's safe host (or empty) and the servers to ask.
  enum class Verdict { Silent, Answered, Forward };
  struct Decision {
    Verdict verdict = Verdict::Silent;
    std::string host;
    Servers servers;
  };
  struct Clients;
  Servers servers() const;
  // The one decision on every question, whatever it came over; an answer goes into `answer`.
  Decision decide(std::span<const uint8_t> message, Transport over, std::vector<uint8_t>& answer) const;
  // The whole answer to a question, its exchanges with the servers on `via`.
  std::optional<std::vector<uint8_t>> answerOn(std::span<const uint8_t> message, Transport over,
                                               const Clients& via) const;
  // The answer to a question that does not rest from what is kept alone: for a safe-search
  // name (`host` its safe host) from its host's kept addresses, for another its kept answer.
  bool known(std::span<const uint8_t> message, const std::string& host, Transport over, const Servers& up,
             std::vector<uint8_t>& answer) const;
  // The answer for a question that does not rest: safe host or upstream servers, else SERVFAIL.
  std::vector<uint8_t> forward(std::span<const uint8_t> message, const std::string& host, Transport over,
                               const Servers& up, const Clients& via) const;
  // The first answer of the servers in turn, kept when it may be; a kept one first.
  std::optional<std::vector<uint8_t>> ask(std::span<const uint8_t> message, const Servers& up, Transport over,
                                          const Clients& via) const;
  // Sends a UDP question to the servers; its answer, or SERVFAIL, goes to `from` when it comes.
  void forwardNow(const std::shared_ptr<Run>& run, std::span<const uint8_t> message, Servers up,
                  const base::AddrPort& from);
  void forwardLater(const std::shared_ptr<Run>& run, Forward question);
  void serveUdp(std::shared_ptr<Run> run);
  void udpWorker(std::shared_ptr<Run> run);
  void serveTcp(std::shared_ptr<Run> run);
  void serveConn(std::shared_ptr<Run> run, std::shared_ptr<platform::TcpConn> conn, base::StopSource closed);
  // Looks up the safe host's addresses: from what is kept only, or from the servers as well.
  using Lookup = std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t> query)>;
  std::optional<std::vector<uint8_t>> safeAnswer(std::span<const uint8_t> message, std::string_view host,
                                                 const Lookup& lookup) const;

  RestsHook rests_;
  UpstreamHook upstream_;
  SafeHook safe_;
  std::unique_ptr<AnswerCache> cache_;  // none without a clock
  // Exchanges with the servers run in real time whatever clock keeps the answers, so that a
  // test's fake clock does not hold a silent server's time-out back.
  std::shared_ptr<const base::Clock> exchanges_;
  mutable std::mutex mu_;
  std::shared_ptr<Run> run_;  // the sockets while running
  std::string addr_;
  std::shared_ptr<TaskCount> tasks_;
};

// The lower-cased name of the first question without one final dot; empty when the message
// does not parse, is a response, or has no readable question.
std::string QuestionName(std::span<const uint8_t> message);

// True when the text (a host, or a host and port) is not an IP address literal, or is a
// loopback or unspecified address: a server the answerer must not forward to.
bool Loopback(std::string_view address);

// One question to one server (a started answerer, say) on the clients the answerer forwards
// with: over UDP a reply counts only when it answers the question (UdpUpstreams), over TCP 2
// seconds to connect and 3 for the whole exchange. None on any failure; no retry.
std::optional<std::vector<uint8_t>> Ask(std::span<const uint8_t> message, std::string_view server, Transport over);

}  // namespace windows::names
