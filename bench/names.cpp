// Queries per second of the local name answerer beside dnsmasq, both on loopback, with the
// same query mix: 200 names that both answer at once with NXDOMAIN (the answerer because the
// names rest, dnsmasq from its configured local answers, as cached), asked by one client with
// 64 questions in flight. The last benchmark runs both in one go and reports the ratio.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/load.h"
#include "platform/net.h"
#include "windows/names/answerer.h"
#include "windows/names/message.h"

namespace {

using namespace windows::names;

constexpr int kNames = 200;
const int kQueries = bench::Load(20000, 1000);
constexpr int kInFlight = 64;

std::string nameAt(int i) { return "site" + std::to_string(i) + ".example"; }

std::vector<std::vector<uint8_t>> queryMix() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kNames; i++) {
    Header h;
    h.flags = 0x0100;
    Builder b(h);
    b.Add(Question{nameAt(i), TypeA, ClassIN});
    out.push_back(*b.Finish());
  }
  return out;
}

// Sends kQueries questions keeping kInFlight outstanding; answers the queries per second.
double blast(const std::string& server) {
  auto to = *base::ParseAddrPort(server);
  auto sock = std::move(*platform::BindUdp({base::Address::Loopback4(), 0}));
  sock->SetReadDeadline(base::seconds(2));
  auto mix = queryMix();
  std::vector<uint8_t> buf(4096);
  int sent = 0, answered = 0;
  auto send = [&] {
    std::vector<uint8_t>& q = mix[static_cast<size_t>(sent) % mix.size()];
    q[0] = static_cast<uint8_t>(sent >> 8);
    q[1] = static_cast<uint8_t>(sent);
    (void)sock->SendTo(q, to);
    sent++;
  };
  auto start = std::chrono::steady_clock::now();
  while (sent < kInFlight) send();
  while (answered < kQueries) {
    auto got = sock->ReceiveFrom(buf);
    if (!got) {
      // A lost datagram: put another question in flight instead.
      sock->SetReadDeadline(base::seconds(2));
      send();
      continue;
    }
    if (got->reset) continue;
    answered++;
    if (sent < kQueries + kInFlight) send();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kQueries / secs;
}

// The answerer with a core-like callback: one lock, one set lookup.
struct Ours {
  std::mutex mu;
  std::set<std::string, std::less<>> resting;
  Answerer answerer{[this](std::string_view n) {
                      std::lock_guard lk(mu);
                      return resting.contains(n);
                    },
                    [] { return std::vector<std::string>{}; }, [](std::string_view) { return std::string(); }};
  Ours() {
    for (int i = 0; i < kNames; i++) resting.insert(nameAt(i));
    if (!answerer.Start("127.0.0.1:0")) std::abort();
  }
  std::string addr() { return answerer.Addr(); }
};

// dnsmasq on a loopback port of its own, answering the mix from its local answers.
class Dnsmasq {
 public:
  Dnsmasq() {
    auto probe = std::move(*platform::BindUdp({base::Address::Loopback4(), 0}));
    port_ = probe->LocalAddr().port;
    probe->Close();
    probe.reset();
    std::vector<std::string> args{"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
                                  "--listen-address=127.0.0.1", "--port=" + std::to_string(port_), "--user=root",
                                  "--cache-size=10000", "--dns-forward-max=1000"};
    for (int i = 0; i < kNames; i++) args.push_back("--address=/" + nameAt(i) + "/");
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("dnsmasq", argv.data());
      _exit(127);
    }
    // Ready once it answers.
    for (int i = 0; i < 100; i++) {
      auto q = queryMix()[0];
      if (Ask(q, addr(), Transport::Udp)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Dnsmasq() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

void BM_Answerer(benchmark::State& state) {
  Ours ours;
  for (auto _ : state) state.counters["qps"] = blast(ours.addr());
}
BENCHMARK(BM_Answerer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Dnsmasq(benchmark::State& state) {
  Dnsmasq peer;
  for (auto _ : state) state.counters["qps"] = blast(peer.addr());
}
BENCHMARK(BM_Dnsmasq)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both in one run: above 1 means the answerer answered more questions per second.
void BM_Ratio(benchmark::State& state) {
  Ours ours;
  Dnsmasq peer;
  for (auto _ : state) {
    double a = blast(ours.addr());
    double d = blast(peer.addr());
    state.counters["answerer_qps"] = a;
    state.counters["dnsmasq_qps"] = d;
    state.counters["answerer_over_dnsmasq"] = a / d;
  }
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
