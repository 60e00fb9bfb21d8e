#include "platform/netstack/stack.h"

#include <algorithm>
#include <condition_variable>

#include "platform/netstack/ip_packet.h"
#include "platform/netstack/stack_core.h"

namespace platform::netstack {
namespace {

constexpr uint16_t kFirstEphemeralPort = 49152;
// The shortest wait of the timer thread between ticks.
constexpr base::Duration kFinestTick = std::chrono::milliseconds(1);
constexpr int kMinMtu = 576;
constexpr int kMinMtuV6 = 1280;
constexpr int kMaxMtu = 65535;

}  // namespace

StackCore::StackCore(Options options, Stack::Output output)
    : options_(std::move(options)), output_(std::move(output)), clock_(options_.clock) {}

bool StackCore::isLocal(const Address& a) const {
  return std::find(options_.addresses.begin(), options_.addresses.end(), a) != options_.addresses.end();
}

std::shared_ptr<Tcb> StackCore::find(const Ends& ends) const {
  for (const auto& t : tcbs_)
    if (t->Endpoints() == ends) return t;
  return nullptr;
}

uint16_t StackCore::ownMss(const Address& local) const { return uint16_t(options_.mtu - (local.IsV4() ? 40 : 60)); }

void StackCore::Flush() {
  std::unique_lock lock(mu_);
  // Whoever is draining already (perhaps this very thread, further up, when Output fed a reply
  // straight back into Input) sends these too.
  if (draining_) return;
  draining_ = true;
  while (!pending_.empty() && !outputEnded_) {
    Packets batch;
    batch.swap(pending_);
    lock.unlock();
    for (const auto& p : batch) output_(p);
    lock.lock();
  }
  draining_ = false;
  drained_.notify_all();
}

void StackCore::Settle(const std::shared_ptr<Tcb>& tcb, base::Time now) {
  bool changed = tcb->TakeChanged();
  if (tcb->WakeDue(now) || changed) tcb->Wake().notify_all();
  if (tcb->Done()) std::erase(tcbs_, tcb);
}

void StackCore::resetUnknown(const Address& src, const Address& dst, const Segment& s) {
  Segment r;
  r.srcPort = s.dstPort;
  r.dstPort = s.srcPort;
  if (s.Has(kAck)) {
    r.seq = s.ack;
    r.flags = kRst;
  } else {
    r.ack = s.seq + s.Length();
    r.flags = kRst | kAck;
  }
  pending_.push_back(BuildIp(dst, src, kProtocolTcp, BuildSegment(dst, src, r), ipId_++));
}

void StackCore::Input(std::string_view packet) { InputBurst(std::span<const std::string_view>(&packet, 1)); }

void StackCore::InputBurst(std::span<const std::string_view> packets) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    base::Time now = Now();
    // Each connection the burst reached, in the order first reached.
    std::vector<std::shared_ptr<Tcb>> reached;
    for (std::string_view packet : packets) {
      auto ip = ParseIp(packet);
      if (!ip || ip->protocol != kProtocolTcp || !isLocal(ip->dst)) continue;
      auto seg = ParseSegment(ip->src, ip->dst, ip->payload);
      if (!seg) continue;
      auto tcb = find(Ends{ip->dst, seg->dstPort, ip->src, seg->srcPort});
      if (tcb) {
        if (std::find(reached.begin(), reached.end(), tcb) == reached.end()) {
          reached.push_back(tcb);
          if (packets.size() > 1) tcb->HoldAcks();
        }
        tcb->Receive(*seg, now, pending_);
      } else if (!seg->Has(kRst)) {
        resetUnknown(ip->src, ip->dst, *seg);
      }
    }
    for (const auto& tcb : reached) {
      tcb->ReleaseAcks(pending_);
      Settle(tcb, now);
    }
  }
  Flush();
}

base::Duration StackCore::Tick() {
  base::Duration next = base::Duration::max();
  {
    std::lock_guard lock(mu_);
    if (closed_) return next;
    base::Time now = Now();
    auto all = tcbs_;
    for (const auto& t : all) {
      t->Tick(now, pending_);
      Settle(t, now);
      if (base::Time due = t->NextDue(); due != base::Time{}) next = std::min(next, due - now);
    }
  }
  Flush();
  return next;
}

base::Result<uint16_t> StackCore::pickPort(const Address& local) {
  auto taken = [&](uint16_t port) {
    return std::any_of(tcbs_.begin(), tcbs_.end(), [&](const auto& t) {
      return t->Endpoints().localPort == port && t->Endpoints().local == local;
    });
  };
  constexpr uint32_t range = 65536 - kFirstEphemeralPort;
  uint32_t start = random_() % range;
  for (uint32_t i = 0; i < range; ++i) {
    // Random tries first; a scan from a random start only when the range is nearly full.
    uint32_t pick = i < 32 ? random_() % range : (start + i) % range;
    uint16_t port = uint16_t(kFirstEphemeralPort + pick);
    if (!taken(port)) return port;
  }
  return base::Fail("netstack: no free local port");
}

base::Result<std::unique_ptr<Conn>> StackCore::Dial(const Address& remote, uint16_t port, base::Time deadline) {
  if (port == 0) return base::Fail("netstack: port 0");
  std::shared_ptr<Tcb> tcb;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(base::Closed("netstack: stack closed"));
    auto local = std::find_if(options_.addresses.begin(), options_.addresses.end(),
                              [&](const Address& a) { return a.IsV4() == remote.IsV4(); });
    if (local == options_.addresses.end()) return base::Fail("netstack: no local address for that family");
    auto localPort = pickPort(*local);
    if (!localPort) return base::Fail(localPort.error());
    uint32_t iss = random_();
    tcb = std::make_shared<Tcb>(Ends{*local, *localPort, remote, port}, iss, ownMss(*local), deadline != base::Time{});
    tcbs_.push_back(tcb);
    tcb->Open(Now(), pending_);
  }
  Flush();
  auto lock = Lock();
  while (true) {
    if (tcb->Connected()) return std::unique_ptr<Conn>(new Conn(shared_from_this(), tcb));
    if (tcb->Failure()) return base::Fail(*tcb->Failure());
    if (deadline != base::Time{} && Now() >= deadline) {
      tcb->Fail(base::TimedOut("netstack: timed out"));
      std::erase(tcbs_, tcb);
      return base::Fail(*tcb->Failure());
    }
    tcb->WakeAt(deadline);
    tcb->Wake().wait(lock);
  }
}

void StackCore::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (const auto& t : tcbs_) {
      t->Abort(base::Closed("netstack: stack closed"), pending_);
      t->Wake().notify_all();
    }
    tcbs_.clear();
  }
  Flush();
  std::unique_lock lock(mu_);
  drained_.wait(lock, [this] { return !draining_; });
  outputEnded_ = true;
  pending_.clear();
}

Stack::Stack(std::shared_ptr<StackCore> core) : core_(std::move(core)) {}

base::Result<std::unique_ptr<Stack>> Stack::Make(Options options, Output output) {
  if (options.clock == nullptr) return base::Fail("netstack: no clock");
  if (!output) return base::Fail("netstack: no packet output");
  if (options.addresses.empty()) return base::Fail("netstack: no address");
  bool anyV6 =
      std::any_of(options.addresses.begin(), options.addresses.end(), [](const Address& a) { return a.IsV6(); });
  if (options.mtu < (anyV6 ? kMinMtuV6 : kMinMtu) || options.mtu > kMaxMtu)
    return base::Fail("netstack: packet size out of range");
  base::Duration every = options.tickEvery;
  auto stack = std::unique_ptr<Stack>(new Stack(std::make_shared<StackCore>(std::move(options), std::move(output))));
  if (every > base::Duration::zero()) {
    stack->timer_ = std::thread([core = stack->core_.get(), stop = stack->timerStop_.Token(), every] {
      // A recovery's timers are a few round trips long, often far below the usual pace: the next
      // tick comes when the first of them runs out, though never sooner than kFinestTick.
      base::Duration wait = every;
      while (!stop.WaitFor(wait)) wait = std::clamp(core->Tick(), kFinestTick, every);
    });
  }
  return stack;
}

Stack::~Stack() { Close(); }

void Stack::Input(std::string_view packet) { core_->Input(packet); }

void Stack::InputBurst(std::span<const std::string_view> packets) { core_->InputBurst(packets); }

base::Result<std::unique_ptr<Conn>> Stack::Dial(const Address& remote, uint16_t port, base::Time deadline) {
  return core_->Dial(remote, port, deadline);
}

void Stack::Tick() { core_->Tick(); }

void Stack::Close() {
  timerStop_.RequestStop();
  if (timer_.joinable()) timer_.join();
  core_->Close();
}

}  // namespace platform::netstack
