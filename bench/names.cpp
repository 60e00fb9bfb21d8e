// The local name answerer beside dnsmasq, all on loopback, all forwarding to the same upstream
// stand-in, asked the same questions by one client with 64 in flight. dnsmasq runs twice: as
// it ships (its cache of 150 names, "dnsmasq") and tuned with a 10,000-name cache ("dnsmasq10k"),
// which holds every name that repeats but costs it dearly on new names once full. Each kind of
// question is timed for the three in interleaved rounds (the order turned each round, the
// machine being shared) and the medians are reported: queries per second, the 99th percentile
// of the answer time, and CPU time per answer of each server's own process, each as answerer
// over dnsmasq as it ships (qps_ratio, ...) and over the tuned one (qps_ratio_10k, ...).
//
// The kinds: resting names (NXDOMAIN; dnsmasq from --address), safe-search names (a CNAME to
// the safe host and its address; dnsmasq from --cname and --host-record), forwarded names that
// repeat (dnsmasq answers them from its cache as far as it holds them: the 200 names are more
// than it keeps as it ships), forwarded names never asked before, and a realistic mix of them
// all (70 % repeating, 15 % new, 10 % safe search, 5 % resting).
//
// One question at a time: the same kinds asked by a client that sends the next question only
// once the last is answered, timing each: the median and the 99th percentile of the answer
// time, each as answerer over either dnsmasq.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load.h"
#include "platform/net.h"
#include "windows/names/answerer.h"
#include "windows/names/message.h"

namespace {

using namespace windows::names;
using Clock = std::chrono::steady_clock;

constexpr int kNames = 200;     // resting names, and forwarded names that repeat
constexpr int kSafeNames = 20;  // names answered with one of the safe hosts
constexpr int kSafeHosts = 4;
const int kQueries = bench::Load(20000, 1000);
const int kRounds = bench::Load(5, 1);
constexpr int kInFlight = 64;
constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
const std::array<uint8_t, 4> kUpstreamV4{192, 0, 2, 7};
const std::array<uint8_t, 4> kSafeV4{192, 0, 2, 53};

std::string restingAt(int i) { return "rest" + std::to_string(i) + ".example"; }
std::string repeatingAt(int i) { return "site" + std::to_string(i) + ".example"; }
std::string safeAt(int i) { return "search" + std::to_string(i) + ".example"; }
std::string safeHostAt(int i) { return "safe" + std::to_string(i) + ".example"; }
std::string safeHostFor(int safeName) { return safeHostAt(safeName % kSafeHosts); }

std::vector<uint8_t> query(const std::string& name) {
  Header h;
  h.flags = 0x0100;
  Builder b(h);
  b.Add(Question{name, TypeA, ClassIN});
  return *b.Finish();
}

// The name server both forward to: every A question gets one address with a TTL of 300 s,
// any other type an empty answer. One thread answering batches keeps it far faster than
// either server in front of it.
class UpstreamStandIn {
 public:
  UpstreamStandIn() : sock_(std::move(*platform::BindUdp({base::Address::Loopback4(), 0}, 8 << 20))) {}
  ~UpstreamStandIn() {
    sock_->Close();
    if (thread_.joinable()) thread_.join();
  }
  // Separate from making the socket, so the servers can be forked off before any thread runs.
  void Serve() {
    thread_ = std::thread([this] {
      constexpr size_t batch = 32, size = 1500;
      std::vector<uint8_t> store(batch * size);
      std::array<std::span<uint8_t>, batch> into;
      for (size_t i = 0; i < batch; i++) into[i] = std::span(store).subspan(i * size, size);
      std::array<platform::Datagram, batch> got;
      std::vector<uint8_t> out;
      for (;;) {
        auto taken = sock_->ReceiveMany(into, got);
        if (!taken) return;
        for (size_t i = 0; i < *taken; i++) {
          if (got[i].reset || got[i].size < HeaderSize) continue;
          if (answer(into[i].first(got[i].size), out)) (void)sock_->SendTo(out, got[i].from);
        }
      }
    });
  }
  std::string Addr() const { return sock_->LocalAddr().ToString(); }

 private:
  // The query with QR and RA set and, for an A question, one answer record pointing back at
  // the question's name; the OPT record of a query is not echoed.
  static bool answer(std::span<const uint8_t> q, std::vector<uint8_t>& out) {
    size_t at = HeaderSize;
    while (at < q.size() && q[at] != 0) at += q[at] + 1u;
    at += 5;
    if (at > q.size()) return false;
    uint16_t type = static_cast<uint16_t>(q[at - 4] << 8 | q[at - 3]);
    out.assign(q.begin(), q.begin() + static_cast<ptrdiff_t>(at));
    out[2] = static_cast<uint8_t>(0x80 | (q[2] & 0x01));
    out[3] = 0x80;
    out[10] = out[11] = 0;
    if (type != TypeA) return true;
    out[7] = 1;
    const uint8_t record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0x01, 0x2c, 0, 4};
    out.insert(out.end(), std::begin(record), std::end(record));
    out.insert(out.end(), kUpstreamV4.begin(), kUpstreamV4.end());
    return true;
  }

  std::unique_ptr<platform::UdpSocket> sock_;
  std::thread thread_;
};

// CPU seconds (user and system) the process has used so far.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint16_t freePort() {
  auto probe = std::move(*platform::BindUdp({base::Address::Loopback4(), 0}));
  return probe->LocalAddr().port;
}

// The answerer in a process of its own, so its CPU time can be read as dnsmasq's is. Its
// hooks stand for the core's: one lock for each call, a set or map lookup under it.
[[noreturn]] void runAnswerer(uint16_t port, const std::string& upstream) {
  std::mutex core;
  std::set<std::string, std::less<>> resting;
  std::map<std::string, std::string, std::less<>> safe;
  for (int i = 0; i < kNames; i++) resting.insert(restingAt(i));
  for (int i = 0; i < kSafeNames; i++) safe[safeAt(i)] = safeHostFor(i);
  Answerer answerer{[&](std::string_view n) {
                      std::lock_guard lk(core);
                      return resting.contains(n);
                    },
                    [&] {
                      std::lock_guard lk(core);
                      return std::vector<std::string>{upstream};
                    },
                    [&](std::string_view n) {
                      std::lock_guard lk(core);
                      auto it = safe.find(n);
                      return it == safe.end() ? std::string() : it->second;
                    },
                    std::make_shared<base::SystemClock>()};
  if (!answerer.Start("127.0.0.1:" + std::to_string(port))) _exit(2);
  for (;;) pause();
}

// A server under test: a child process listening on a loopback port of its own.
class Server {
 public:
  Server(std::string name, pid_t pid, uint16_t port) : name_(std::move(name)), pid_(pid), port_(port) {}
  ~Server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  pid_t Pid() const { return pid_; }
  const std::string& Name() const { return name_; }
  // Waits until it answers a resting name.
  bool Ready() const {
    for (int i = 0; i < 100; i++) {
      if (Ask(query(restingAt(0)), Addr(), Transport::Udp)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string name_;
  pid_t pid_;
  uint16_t port_;
};

std::unique_ptr<Server> startAnswerer(const std::string& upstream) {
  uint16_t port = freePort();
  pid_t pid = fork();
  if (pid == 0) runAnswerer(port, upstream);
  return std::make_unique<Server>("answerer", pid, port);
}

// A dnsmasq to compare with: its name in the figures and the settings it gets beyond the names.
struct Peer {
  std::string name;
  std::string ratioSuffix;  // after the name of a ratio over it
  std::vector<std::string> tuning;
};

// As it ships: the default cache (150 names) and at most 150 forwarded questions at a time,
// more than the client keeps in flight.
const Peer kShipped{"dnsmasq", "", {}};
const Peer kBigCache{"dnsmasq10k", "_10k", {"--cache-size=10000", "--dns-forward-max=1000"}};
const std::array<const Peer*, 2> kPeers{&kShipped, &kBigCache};

// dnsmasq with the same names: resting ones as local NXDOMAIN answers, safe-search ones as
// CNAMEs to safe hosts it holds itself, everything else forwarded to the stand-in.
std::unique_ptr<Server> startDnsmasq(const Peer& peer, const std::string& upstream) {
  uint16_t port = freePort();
  std::string server = upstream;
  server.replace(server.rfind(':'), 1, "#");
  std::vector<std::string> args{kDnsmasq,
                                "--keep-in-foreground",
                                "--no-resolv",
                                "--no-hosts",
                                "--bind-interfaces",
                                "--listen-address=127.0.0.1",
                                "--port=" + std::to_string(port),
                                "--user=root",
                                "--conf-file=/dev/null",
                                "--server=" + server};
  args.insert(args.end(), peer.tuning.begin(), peer.tuning.end());
  for (int i = 0; i < kNames; i++) args.push_back("--address=/" + restingAt(i) + "/");
  for (int i = 0; i < kSafeHosts; i++) {
    args.push_back("--host-record=" + safeHostAt(i) + ",192.0.2.53");
  }
  for (int i = 0; i < kSafeNames; i++) args.push_back("--cname=" + safeAt(i) + "," + safeHostFor(i) + ",300");
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kDnsmasq, argv.data());
    _exit(127);
  }
  return std::make_unique<Server>(peer.name, pid, port);
}

// The stand-in and the servers, made once for every benchmark of the run: the servers are
// forked before the stand-in's thread starts. The answerer comes first, then the peers.
struct Rig {
  UpstreamStandIn upstream;
  std::vector<std::unique_ptr<Server>> servers;
  bool ok = false;
  Rig() {
    servers.push_back(startAnswerer(upstream.Addr()));
    for (const Peer* p : kPeers) servers.push_back(startDnsmasq(*p, upstream.Addr()));
    upstream.Serve();
    ok = std::all_of(servers.begin(), servers.end(), [](const auto& s) { return s->Ready(); });
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

enum class Kind { Resting, Safe, Repeating, New, Mix };

// The questions of one round, in the order they are sent. New names carry the round's and
// the server's tag, so no server has seen them before.
std::vector<std::vector<uint8_t>> questions(Kind kind, int count, const std::string& tag) {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(static_cast<size_t>(count));
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < count; i++) {
    Kind k = kind;
    if (kind == Kind::Mix) {
      uint64_t pick = next() % 100;
      k = pick < 70 ? Kind::Repeating : pick < 85 ? Kind::New : pick < 95 ? Kind::Safe : Kind::Resting;
    }
    int n = static_cast<int>(next() % 1000000);
    switch (k) {
      case Kind::Resting: out.push_back(query(restingAt(n % kNames))); break;
      case Kind::Safe: out.push_back(query(safeAt(n % kSafeNames))); break;
      case Kind::Repeating: out.push_back(query(repeatingAt(n % kNames))); break;
      default: out.push_back(query("n" + std::to_string(i) + "." + tag + ".new.example")); break;
    }
  }
  return out;
}

struct Figures {
  double qps = 0, p99ms = 0, cpuPerAnswerUs = 0;
};

// Sends the questions keeping kInFlight outstanding and times each answer. A question not
// answered within a second counts as lost and another is put in flight in its place.
Figures blast(const Server& server, std::vector<std::vector<uint8_t>> mix) {
  auto to = *base::ParseAddrPort(server.Addr());
  auto sock = std::move(*platform::BindUdp({base::Address::Loopback4(), 0}, 8 << 20));
  std::vector<Clock::time_point> sentAt(65536);
  std::vector<double> waits;
  waits.reserve(mix.size());
  std::vector<uint8_t> buf(4096);
  size_t sent = 0, outstanding = 0;
  auto send = [&] {
    std::vector<uint8_t>& q = mix[sent % mix.size()];
    uint16_t id = static_cast<uint16_t>(sent);
    q[0] = static_cast<uint8_t>(id >> 8);
    q[1] = static_cast<uint8_t>(id);
    sentAt[id] = Clock::now();
    (void)sock->SendTo(q, to);
    sent++;
    outstanding++;
  };
  double cpu0 = cpuSeconds(server.Pid());
  auto start = Clock::now();
  while (sent < static_cast<size_t>(kInFlight)) send();
  while (waits.size() < mix.size()) {
    sock->SetReadDeadline(base::seconds(1));
    auto got = sock->ReceiveFrom(buf);
    if (!got) {
      outstanding = 0;
      while (outstanding < static_cast<size_t>(kInFlight)) send();
      continue;
    }
    if (got->reset || got->size < 2) continue;
    uint16_t id = static_cast<uint16_t>(buf[0] << 8 | buf[1]);
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt[id]).count());
    if (outstanding > 0) outstanding--;
    if (sent < mix.size() + static_cast<size_t>(kInFlight)) send();
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = cpuSeconds(server.Pid()) - cpu0;
  // Late answers to the last questions are left to the next round's socket to ignore.
  std::sort(waits.begin(), waits.end());
  Figures f;
  f.qps = static_cast<double>(waits.size()) / secs;
  f.p99ms = waits[waits.size() * 99 / 100];
  f.cpuPerAnswerUs = cpu * 1e6 / static_cast<double>(waits.size());
  return f;
}

// One question in flight at a time: the answer times, sorted.
std::vector<double> oneByOne(const Server& server, std::vector<std::vector<uint8_t>> mix) {
  auto to = *base::ParseAddrPort(server.Addr());
  auto sock = std::move(*platform::BindUdp({base::Address::Loopback4(), 0}));
  std::vector<double> waits;
  waits.reserve(mix.size());
  std::vector<uint8_t> buf(4096);
  for (size_t i = 0; i < mix.size(); i++) {
    std::vector<uint8_t>& q = mix[i];
    auto id = static_cast<uint16_t>(i);
    q[0] = static_cast<uint8_t>(id >> 8);
    q[1] = static_cast<uint8_t>(id);
    auto sent = Clock::now();
    (void)sock->SendTo(q, to);
    for (;;) {
      sock->SetReadDeadline(base::seconds(1));
      auto got = sock->ReceiveFrom(buf);
      if (!got) break;  // lost: not counted
      if (got->reset || got->size < 2 || buf[0] != q[0] || buf[1] != q[1]) continue;
      waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      break;
    }
  }
  std::sort(waits.begin(), waits.end());
  return waits;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The rig with both servers answering, or none when the run is skipped (and says why).
Rig* readyRig(benchmark::State& state) {
  if (access(kDnsmasq, X_OK) != 0) {
    state.SkipWithError(
        "dnsmasq is not installed at /usr/sbin/dnsmasq (Debian: dnsmasq-base): no peer to compare with");
    return nullptr;
  }
  Rig& r = rig();
  if (!r.ok) {
    state.SkipWithError("the answerer or dnsmasq did not answer on loopback");
    return nullptr;
  }
  return &r;
}

// Each server's median of one figure as "<server>_<figure>" (left out when figure is empty),
// and the answerer's over each peer's as the ratio's name with the peer's suffix.
void report(benchmark::State& state, const Rig& r, const std::vector<std::vector<double>>& samples,
            const std::string& figure, const std::string& ratio, double scale = 1) {
  double ours = median(samples[0]);
  for (size_t i = 0; i < samples.size(); i++) {
    double theirs = median(samples[i]);
    if (!figure.empty()) state.counters[r.servers[i]->Name() + "_" + figure] = theirs * scale;
    if (i > 0) state.counters[ratio + kPeers[i - 1]->ratioSuffix] = theirs > 0 ? ours / theirs : 0;
  }
}

void compare(benchmark::State& state, Kind kind) {
  Rig* ready = readyRig(state);
  if (!ready) return;
  Rig& r = *ready;
  const size_t n = r.servers.size();
  static int run = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> qps(n), p99(n), cpu(n);
    for (int round = 0; round < kRounds; round++) {
      // A warm-up pass for the kinds that repeat, so every cache is filled alike; new names get
      // fresh tags and stay new.
      for (size_t turn = 0; turn < n; turn++) {
        size_t who = (static_cast<size_t>(round) + turn) % n;
        const Server& s = *r.servers[who];
        std::string tag = "r" + std::to_string(run++) + s.Name();
        if (kind != Kind::New) (void)blast(s, questions(kind, kInFlight * 4, tag + "w"));
        Figures f = blast(s, questions(kind, kQueries, tag));
        qps[who].push_back(f.qps);
        p99[who].push_back(f.p99ms);
        cpu[who].push_back(f.cpuPerAnswerUs);
      }
    }
    report(state, r, qps, "qps", "qps_ratio");
    report(state, r, p99, "p99_ms", "p99_ratio");
    report(state, r, cpu, "", "cpu_per_answer_ratio");
  }
}

const int kOneByOne = bench::Load(4000, 200);

void compareOneByOne(benchmark::State& state, Kind kind) {
  Rig* ready = readyRig(state);
  if (!ready) return;
  Rig& r = *ready;
  const size_t n = r.servers.size();
  static int run = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> p50(n), p99(n);
    for (int round = 0; round < kRounds; round++) {
      for (size_t turn = 0; turn < n; turn++) {
        size_t who = (static_cast<size_t>(round) + turn) % n;
        const Server& s = *r.servers[who];
        std::string tag = "o" + std::to_string(run++) + s.Name();
        if (kind != Kind::New) (void)oneByOne(s, questions(kind, kInFlight * 4, tag + "w"));
        auto waits = oneByOne(s, questions(kind, kOneByOne, tag));
        if (waits.empty()) continue;
        p50[who].push_back(waits[waits.size() / 2]);
        p99[who].push_back(waits[waits.size() * 99 / 100]);
      }
    }
    if (std::any_of(p50.begin(), p50.end(), [](const auto& v) { return v.empty(); })) {
      state.SkipWithError("no question was answered");
      return;
    }
    report(state, r, p50, "p50_us", "p50_ratio", 1000);
    report(state, r, p99, "p99_us", "p99_ratio", 1000);
  }
}

void BM_Resting(benchmark::State& s) { compare(s, Kind::Resting); }
void BM_SafeSearch(benchmark::State& s) { compare(s, Kind::Safe); }
void BM_ForwardedRepeating(benchmark::State& s) { compare(s, Kind::Repeating); }
void BM_ForwardedNew(benchmark::State& s) { compare(s, Kind::New); }
void BM_RealisticMix(benchmark::State& s) { compare(s, Kind::Mix); }
BENCHMARK(BM_Resting)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SafeSearch)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ForwardedRepeating)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ForwardedNew)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RealisticMix)->Unit(benchmark::kMillisecond)->Iterations(1);

// One question at a time: forwarded names never asked before, and names answered without a
// server (repeating ones from the cache, resting ones).
void BM_OneAtATimeNew(benchmark::State& s) { compareOneByOne(s, Kind::New); }
void BM_OneAtATimeRepeating(benchmark::State& s) { compareOneByOne(s, Kind::Repeating); }
void BM_OneAtATimeResting(benchmark::State& s) { compareOneByOne(s, Kind::Resting); }
BENCHMARK(BM_OneAtATimeNew)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneAtATimeRepeating)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneAtATimeResting)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
