// Start opens the two sockets and starts one serving task for each. Every question, over UDP
// or TCP, is decided by decide alone: no answer, one made at once (from the cache when it
// needs a server), or a trip to the servers. The UDP task takes datagrams in batches and
// decides and answers each at once (the core's callbacks serialise the decisions anyway); a
// question that must go to an upstream server is sent from there too (UdpUpstreams), and its
// answer relayed by the task that receives it. Only safe-search questions whose safe host is
// not kept, which take two exchanges, are handed to a pool of UDP workers. Each TCP connection
// gets a task of its own. Every task is counted, so Drain can wait for them; a flood can queue
// no more than MaxTasks datagrams for the workers and UdpUpstreams::MaxInFlight for the
// servers, and TcpClients keeps the connections within their bounds. Stop ends every exchange
// with a server at once: the UDP ones through UdpUpstreams, the TCP ones through the run's
// stop, which closes their connections and leaves a dial to a silent server behind. Answer,
// outside a run, goes the same way on a UdpUpstreams of its own.

#include "windows/names/answerer.h"

#include <algorithm>
#include <array>
#include <deque>
#include <system_error>
#include <thread>

#include "base/stop.h"
#include "base/text.h"
#include "windows/names/message.h"
#include "windows/names/tcp_clients.h"
#include "windows/names/udp_upstreams.h"

namespace windows::names {

namespace {

constexpr size_t UdpBuffer = 4096;
constexpr auto ConnIdle = base::seconds(10);
constexpr auto DialLimit = base::seconds(2);
constexpr auto ExchangeLimit = base::seconds(3);
constexpr uint32_t SafeTtl = 300;
constexpr size_t MaxTarget = 256;
constexpr int UdpWorkers = 32;
constexpr size_t UdpBatch = 32;  // datagrams taken by one receive
constexpr int PortTries = 8;     // ports tried for UDP and TCP alike when any port is asked for

// The message copied as a response into `out`: the query's opcode, AA, TC and RD as they were,
// QR and RA set, and the response code given.
void replyInto(std::vector<uint8_t>& out, std::span<const uint8_t> message, uint16_t rcode) {
  out.assign(message.begin(), message.end());
  uint16_t kept = FlagsOf(message) & (OpcodeMask | FlagAA | FlagTC | FlagRD);
  SetFlags(out, static_cast<uint16_t>(kept | FlagQR | FlagRA | rcode));
}

std::vector<uint8_t> reply(std::span<const uint8_t> message, uint16_t rcode) {
  std::vector<uint8_t> out;
  replyInto(out, message, rcode);
  return out;
}

std::vector<uint8_t> framed(std::span<const uint8_t> message) {
  std::vector<uint8_t> out;
  out.reserve(message.size() + 2);
  out.push_back(static_cast<uint8_t>(message.size() >> 8));
  out.push_back(static_cast<uint8_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

std::optional<std::vector<uint8_t>> readFramed(platform::Conn& conn) {
  uint8_t len[2];
  if (!platform::ReadFull(conn, len)) return std::nullopt;
  std::vector<uint8_t> message(static_cast<size_t>(len[0] << 8 | len[1]));
  if (!message.empty() && !platform::ReadFull(conn, message)) return std::nullopt;
  return message;
}

// Dials on a task of its own when a stop can come, so that the stop does not wait for a silent
// server's time-out; a dial nobody waits for any more closes what it made.
base::Result<std::unique_ptr<platform::TcpConn>> dialTcp(const base::AddrPort& to, const base::StopToken& stop) {
  if (!stop.StopPossible()) return platform::DialTcp(to, DialLimit);
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool dialled = false, stopped = false, abandoned = false;
    std::optional<base::Result<std::unique_ptr<platform::TcpConn>>> got;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, to] {
    auto got = platform::DialTcp(to, DialLimit);
    std::lock_guard lk(slot->mu);
    if (slot->abandoned) {
      if (got) (*got)->Close();
      return;
    }
    slot->got = std::move(got);
    slot->dialled = true;
    slot->cv.notify_all();
  }).detach();
  base::OnStop wake(stop, [slot] {
    std::lock_guard lk(slot->mu);
    slot->stopped = true;
    slot->cv.notify_all();
  });
  std::unique_lock lk(slot->mu);
  slot->cv.wait(lk, [&] { return slot->dialled || slot->stopped; });
  if (!slot->dialled) {
    slot->abandoned = true;
    return base::Fail(platform::ClosedError());
  }
  return std::move(*slot->got);
}

std::optional<std::vector<uint8_t>> askTcp(std::span<const uint8_t> message, const base::AddrPort& to,
                                           const base::StopToken& stop) {
  if (message.size() > 0xffff) return std::nullopt;
  auto conn = dialTcp(to, stop);
  if (!conn) return std::nullopt;
  base::OnStop closeOnStop(stop, [&c = **conn] { c.Close(); });
  (*conn)->SetReadDeadline(ExchangeLimit);
  (*conn)->SetWriteDeadline(ExchangeLimit);
  std::optional<std::vector<uint8_t>> got;
  if ((*conn)->Write(framed(message))) got = readFramed(**conn);
  (*conn)->Close();
  return got;
}

std::optional<std::vector<uint8_t>> askTcpInTurn(std::span<const uint8_t> message,
                                                 const std::vector<std::string>& servers, const base::StopToken& stop) {
  for (const std::string& server : servers) {
    if (stop.StopRequested()) break;
    auto to = base::ParseAddrPort(server);
    if (!to) continue;
    if (auto got = askTcp(message, *to, stop)) return got;
  }
  return std::nullopt;
}

std::vector<base::AddrPort> addresses(const std::vector<std::string>& servers) {
  std::vector<base::AddrPort> out;
  out.reserve(servers.size());
  for (const std::string& s : servers) {
    if (auto a = base::ParseAddrPort(s)) out.push_back(*a);
  }
  return out;
}

}  // namespace

// A UDP question that goes to the upstream servers: the datagram, its safe host (or empty),
// its sender.
struct Answerer::Forward {
  std::vector<uint8_t> message;
  std::string host;
  base::AddrPort from;
  Servers servers;
};

// The clients a question's exchanges with the servers go through: UDP ones through the client
// that keeps its sockets, TCP ones each on a connection of its own, which the stop closes.
struct Answerer::Clients {
  UdpUpstreams& udp;
  base::StopToken stop;
};

// The sockets of one run, its open TCP connections and its exchanges with the servers, so that
// Stop can close and end them all. Safe-search questions that need the servers wait in a queue
// for a small pool of workers, started as the load needs them.
struct Answerer::Run {
  Run(std::shared_ptr<const base::Clock> clock, std::shared_ptr<TaskCount> tasks)
      : upstreams(std::move(clock), std::move(tasks)) {}
  std::unique_ptr<platform::UdpSocket> udp;
  std::unique_ptr<platform::TcpListener> tcp;
  TcpClients clients{MaxTasks, MaxPerClient, platform::LocalPeerProcesses};
  UdpUpstreams upstreams;
  base::StopSource stopping;
  std::mutex mu;
  std::deque<Forward> questions;
  std::condition_variable more;
  int workers = 0, idle = 0;
  bool stopped = false;

  void stop() {
    udp->Close();
    tcp->Close();
    clients.CloseAll();
    upstreams.Stop();
    stopping.RequestStop();
    std::lock_guard lk(mu);
    stopped = true;
    more.notify_all();
  }
};

Answerer::Answerer(RestsHook rests, UpstreamHook upstream, SafeHook safe, std::shared_ptr<const base::Clock> clock)
    : rests_(std::move(rests)),
      upstream_(std::move(upstream)),
      safe_(std::move(safe)),
      cache_(clock ? std::make_unique<AnswerCache>(std::move(clock)) : nullptr),
      exchanges_(std::make_shared<base::SystemClock>()),
      tasks_(std::make_shared<TaskCount>()) {}

Answerer::~Answerer() {
  Stop();
  Drain();
}

base::Result<> Answerer::Start(std::string_view address) {
  std::lock_guard lk(mu_);
  if (run_) return {};
  auto at = platform::ParseAddrPort(address);
  if (!at) return base::Fail("names: not an address and port: " + std::string(address));
  auto udp = platform::BindUdp(*at);
  if (!udp) return base::Fail(udp.error());
  auto tcp = platform::ListenTcp((*udp)->LocalAddr());
  // Port 0 asks for a port free for both: the one the system gave the UDP socket may be held for
  // TCP by another socket (an outgoing connection's own port, say), so another is tried.
  for (int tries = 1; !tcp && at->port == 0 && tries < PortTries; ++tries) {
    udp = platform::BindUdp(*at);
    if (!udp) return base::Fail(udp.error());
    tcp = platform::ListenTcp((*udp)->LocalAddr());
  }
  if (!tcp) return base::Fail(tcp.error());
  auto run = std::make_shared<Run>(exchanges_, tasks_);
  run->udp = std::move(*udp);
  run->tcp = std::move(*tcp);
  addr_ = run->udp->LocalAddr().ToString();
  run_ = run;
  tasks_->Enter();
  std::thread([this, run] { serveUdp(run); }).detach();
  tasks_->Enter();
  std::thread([this, run] { serveTcp(run); }).detach();
  return {};
}

void Answerer::Stop() {
  std::lock_guard lk(mu_);
  if (!run_) return;
  run_->stop();
  run_.reset();
  addr_.clear();
}

void Answerer::Drain() { tasks_->Wait(); }

std::string Answerer::Addr() const {
  std::lock_guard lk(mu_);
  return addr_;
}

void Answerer::Flush() {
  if (cache_) cache_->Flush();
}

void Answerer::serveUdp(std::shared_ptr<Run> run) {
  std::vector<uint8_t> store(UdpBatch * UdpBuffer);
  std::array<std::span<uint8_t>, UdpBatch> into;
  for (size_t i = 0; i < UdpBatch; i++) into[i] = std::span(store).subspan(i * UdpBuffer, UdpBuffer);
  std::array<platform::Datagram, UdpBatch> got;
  std::vector<uint8_t> answer;  // kept between datagrams, so rarely grown
  for (;;) {
    auto taken = run->udp->ReceiveMany(into, got);
    if (!taken) break;
    for (size_t i = 0; i < *taken; i++) {
      if (got[i].reset) continue;
      std::span<const uint8_t> message = into[i].first(std::min(got[i].size, UdpBuffer));
      Decision d = decide(message, Transport::Udp, answer);
      switch (d.verdict) {
        case Verdict::Silent: break;
        case Verdict::Answered:
          // Sent at once: the next question's callback may wait long on the core's lock.
          (void)run->udp->SendTo(answer, got[i].from);
          break;
        case Verdict::Forward:
          if (d.host.empty()) {
            forwardNow(run, message, std::move(d.servers), got[i].from);
            break;
          }
          forwardLater(run,
                       Forward{{message.begin(), message.end()}, std::move(d.host), got[i].from, std::move(d.servers)});
          break;
      }
    }
  }
  tasks_->Leave();
}

// A question not taken (too many in flight, or stopping) is dropped, as a busy server drops it.
void Answerer::forwardNow(const std::shared_ptr<Run>& run, std::span<const uint8_t> message, Servers up,
                          const base::AddrPort& from) {
  (void)run->upstreams.Ask(message, addresses(up.list),
                           [this, run, from, text = std::move(up.text)](std::span<const uint8_t> query,
                                                                        std::optional<std::vector<uint8_t>> got) {
                             if (!got) {
                               (void)run->udp->SendTo(reply(query, RcodeServFail), from);
                               return;
                             }
                             if (cache_) cache_->Put(query, false, text, *got);
                             (void)run->udp->SendTo(*got, from);
                           });
}

void Answerer::forwardLater(const std::shared_ptr<Run>& run, Forward question) {
  std::lock_guard lk(run->mu);
  if (run->questions.size() >= static_cast<size_t>(MaxTasks)) return;
  run->questions.push_back(std::move(question));
  if (run->idle == 0 && run->workers < UdpWorkers) {
    run->workers++;
    tasks_->Enter();
    std::thread([this, run] { udpWorker(run); }).detach();
  }
  run->more.notify_one();
}

void Answerer::udpWorker(std::shared_ptr<Run> run) {
  std::unique_lock lk(run->mu);
  for (;;) {
    run->idle++;
    run->more.wait(lk, [&] { return run->stopped || !run->questions.empty(); });
    run->idle--;
    if (run->stopped) break;
    Forward q = std::move(run->questions.front());
    run->questions.pop_front();
    lk.unlock();
    Clients via{run->upstreams, run->stopping.Token()};
    (void)run->udp->SendTo(forward(q.message, q.host, Transport::Udp, q.servers, via), q.from);
    lk.lock();
  }
  run->workers--;
  lk.unlock();
  tasks_->Leave();
}

void Answerer::serveTcp(std::shared_ptr<Run> run) {
  for (;;) {
    auto got = run->tcp->Accept();
    if (!got) {
      if (got.error().IsClosed()) break;
      continue;
    }
    std::shared_ptr<platform::TcpConn> conn = std::move(*got);
    // Closing the connection to make room ends its exchange with a server too.
    base::StopSource closed;
    if (!run->clients.Admit(conn, closed)) {
      conn->Close();
      continue;
    }
    tasks_->Enter();
    try {
      std::thread([this, run, conn, closed] { serveConn(run, conn, closed); }).detach();
    } catch (const std::system_error&) {
      // No task could be made for it: it is turned away, and the others stay served.
      conn->Close();
      run->clients.Remove(*conn);
      tasks_->Leave();
    }
  }
  tasks_->Leave();
}

void Answerer::serveConn(std::shared_ptr<Run> run, std::shared_ptr<platform::TcpConn> conn, base::StopSource closed) {
  base::OnStop stopped(run->stopping.Token(), [&closed] { closed.RequestStop(); });
  // The connection's exchanges end with the run, and when the connection is closed to make room.
  Clients via{run->upstreams, closed.Token()};
  for (;;) {
    conn->SetReadDeadline(ConnIdle);
    auto message = readFramed(*conn);
    if (!message) break;
    run->clients.Busy(*conn);
    auto answer = answerOn(*message, Transport::Tcp, via);
    if (!answer || answer->size() > 0xffff) break;
    conn->SetWriteDeadline(ConnIdle);
    if (!conn->Write(framed(*answer))) break;
    run->clients.Idle(*conn);
  }
  conn->Close();
  run->clients.Remove(*conn);
  tasks_->Leave();
}

std::optional<std::vector<uint8_t>> Answerer::Answer(std::span<const uint8_t> message, Transport over) const {
  UdpUpstreams udp(exchanges_, tasks_);
  return answerOn(message, over, Clients{udp, {}});
}

Answerer::Servers Answerer::servers() const {
  Servers s;
  if (upstream_) s.list = upstream_();
  for (const std::string& server : s.list) {
    if (!s.text.empty()) s.text += ',';
    s.text += server;
  }
  return s;
}

std::optional<std::vector<uint8_t>> Answerer::answerOn(std::span<const uint8_t> message, Transport over,
                                                       const Clients& via) const {
  std::vector<uint8_t> out;
  Decision d = decide(message, over, out);
  switch (d.verdict) {
    case Verdict::Silent: return std::nullopt;
    case Verdict::Answered: return out;
    case Verdict::Forward: break;
  }
  return forward(message, d.host, over, d.servers, via);
}

Answerer::Decision Answerer::decide(std::span<const uint8_t> message, Transport over,
                                    std::vector<uint8_t>& answer) const {
  Decision d;
  if (message.size() < HeaderSize) return d;
  std::string name = QuestionName(message);
  if (name.empty()) {
    if (FlagsOf(message) & FlagQR) return d;
    replyInto(answer, message, RcodeFormErr);
    d.verdict = Verdict::Answered;
    return d;
  }
  if (!rests_ || rests_(name)) {
    replyInto(answer, message, RcodeNxDomain);
    d.verdict = Verdict::Answered;
    return d;
  }
  d.host = safe_ ? safe_(name) : std::string();
  d.servers = servers();
  d.verdict = known(message, d.host, over, d.servers, answer) ? Verdict::Answered : Verdict::Forward;
  return d;
}

// A safe-search name whose safe answer cannot be made from what is kept goes to the servers
// as a whole: its own kept answer would skip the safe host.
bool Answerer::known(std::span<const uint8_t> message, const std::string& host, Transport over, const Servers& up,
                     std::vector<uint8_t>& answer) const {
  bool tcp = over == Transport::Tcp;
  if (!host.empty()) {
    auto safe = safeAnswer(message, host, [&](std::span<const uint8_t> query) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint8_t> kept;
      if (cache_ && cache_->Get(query, tcp, up.text, kept)) return kept;
      return std::nullopt;
    });
    if (!safe) return false;
    answer = std::move(*safe);
    return true;
  }
  return cache_ && cache_->Get(message, tcp, up.text, answer);
}

std::vector<uint8_t> Answerer::forward(std::span<const uint8_t> message, const std::string& host, Transport over,
                                       const Servers& up, const Clients& via) const {
  if (!host.empty()) {
    auto lookup = [&](std::span<const uint8_t> query) { return ask(query, up, over, via); };
    if (auto safe = safeAnswer(message, host, lookup)) return std::move(*safe);
  }
  if (auto got = ask(message, up, over, via)) return std::move(*got);
  return reply(message, RcodeServFail);
}

std::optional<std::vector<uint8_t>> Answerer::ask(std::span<const uint8_t> message, const Servers& up, Transport over,
                                                  const Clients& via) const {
  bool tcp = over == Transport::Tcp;
  std::vector<uint8_t> kept;
  if (cache_ && cache_->Get(message, tcp, up.text, kept)) return kept;
  std::optional<std::vector<uint8_t>> got;
  if (tcp) {
    got = askTcpInTurn(message, up.list, via.stop);
  } else {
    got = via.udp.AskAndWait(message, addresses(up.list));
  }
  if (got && cache_) cache_->Put(message, tcp, up.text, *got);
  return got;
}

std::optional<std::vector<uint8_t>> Answerer::safeAnswer(std::span<const uint8_t> message, std::string_view host,
                                                         const Lookup& lookup) const {
  auto header = ReadHeader(message);
  auto question = ReadFirstQuestion(message);
  if (!header || !question) return std::nullopt;
  Header h;
  h.id = header->id;
  h.flags = static_cast<uint16_t>(FlagQR | (header->flags & FlagRD) | FlagRA);
  Builder out(h);
  out.Add(*question);
  if (question->type != TypeA && question->type != TypeAAAA) {
    auto empty = out.Finish();
    return empty ? std::optional(std::move(*empty)) : std::nullopt;
  }

  std::string target = std::string(host) + ".";
  if (target.size() >= MaxTarget) return std::nullopt;
  std::string_view targetName = std::string_view(target).substr(0, target.size() - 1);
  Header qh;
  qh.id = header->id;
  qh.flags = FlagRD;
  Builder query(qh);
  query.Add(Question{std::string(targetName), question->type, ClassIN});
  auto wire = query.Finish();
  if (!wire) return std::nullopt;
  auto got = lookup(*wire);
  if (!got) return std::nullopt;
  auto upstreamAnswer = Read(*got);
  if (!upstreamAnswer || upstreamAnswer->header.Rcode() != 0) return std::nullopt;

  out.AddNameRecord(0, Record{question->name, TypeCNAME, ClassIN, SafeTtl, {}}, targetName);
  size_t addresses = 0;
  size_t want = question->type == TypeA ? 4 : 16;
  for (const Record& r : upstreamAnswer->answers) {
    if (r.type != question->type || r.data.size() != want) continue;
    out.Add(0, Record{std::string(targetName), question->type, ClassIN, SafeTtl, r.data});
    addresses++;
  }
  if (question->type == TypeA && addresses == 0) return std::nullopt;
  auto done = out.Finish();
  return done ? std::optional(std::move(*done)) : std::nullopt;
}

std::string QuestionName(std::span<const uint8_t> message) {
  auto header = ReadHeader(message);
  if (!header || header->Response()) return {};
  auto q = ReadFirstQuestion(message);
  if (!q) return {};
  return base::AsciiLower(q->name);
}

bool Loopback(std::string_view address) {
  std::optional<base::Address> a;
  if (auto ap = base::ParseAddrPort(address)) {
    a = ap->address;
  } else if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    a = base::ParseAddress(address.substr(1, address.size() - 2));
  } else {
    a = base::ParseAddress(address);
  }
  if (!a) return true;
  std::span<const uint8_t> b = a->Bytes();
  if (a->IsV4()) return b[0] == 127 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
  bool zeroHead = true;
  for (size_t i = 0; i < 15; i++) zeroHead = zeroHead && b[i] == 0;
  if (zeroHead && (b[15] == 0 || b[15] == 1)) return true;
  // An IPv4 address written in IPv6 form is judged as that address.
  bool mapped = true;
  for (size_t i = 0; i < 10; i++) mapped = mapped && b[i] == 0;
  mapped = mapped && b[10] == 0xff && b[11] == 0xff;
  return mapped && (b[12] == 127 || (b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0));
}

std::optional<std::vector<uint8_t>> Ask(std::span<const uint8_t> message, std::string_view server, Transport over) {
  auto to = base::ParseAddrPort(server);
  if (!to || message.size() < HeaderSize) return std::nullopt;
  if (over == Transport::Tcp) return askTcp(message, *to, base::StopToken());
  auto tasks = std::make_shared<TaskCount>();
  std::optional<std::vector<uint8_t>> got;
  {
    UdpUpstreams udp(std::make_shared<base::SystemClock>(), tasks);
    got = udp.AskAndWait(message, {*to});
  }
  tasks->Wait();
  return got;
}

}  // namespace windows::names
