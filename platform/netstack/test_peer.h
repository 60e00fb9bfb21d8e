#pragma once

// Test-only: a small TCP server end and an in-memory link that joins it to a Stack on a FakeClock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/netstack/ip_packet.h"
#include "platform/netstack/stack.h"
#include "platform/netstack/tcb.h"
#include "platform/netstack/tcp_segment.h"

namespace platform::netstack::testing {

// The server side of one connection, kept as plain as possible so that a fault in the stack shows up
// as a difference here rather than being mirrored. Each timer call resends its oldest unacknowledged segment.
class Peer {
 public:
  struct Config {
    Address address;
    uint16_t port = 443;
    bool silent = false;  // never answers
    bool refuse = false;  // answers a SYN with a RST
    uint16_t mss = 1460;  // 0: no MSS option
    uint16_t window = 65535;
    uint32_t iss = 0xfffff000;  // close to the wrap so the stack's receive side crosses it
    bool echo = false;
    bool finOnFin = true;          // answers the stack's FIN with its own
    size_t resetAfter = SIZE_MAX;  // sends a RST once this many bytes arrived
  };

  explicit Peer(Config c) : c_(c) {}

  void Receive(const IpPacket& ip, const Segment& s, Packets& out) {
    if (s.dstPort != c_.port || ip.dst != c_.address) return;
    if (s.Has(kSyn)) {
      ++syns;
      synMss = s.mss;
      if (c_.silent) return;
      if (c_.refuse) {
        reply(ip, s.srcPort, kRst | kAck, 0, s.seq + 1, {}, out);
        return;
      }
      client_ = ip.src;
      clientPort_ = s.srcPort;
      rcvNxt_ = s.seq + 1;
      edge_ = rcvNxt_;
      sndUna_ = sndNxt_ = c_.iss + 1;
      connected = true;
      reply(ip, s.srcPort, kSyn | kAck, c_.iss, rcvNxt_, {}, out, c_.mss);
      return;
    }
    if (!connected || s.srcPort != clientPort_) return;
    if (s.Has(kRst)) {
      gotRst = true;
      connected = false;
      return;
    }
    if (s.Has(kAck) && int32_t(s.ack - sndUna_) > 0 && int32_t(s.ack - sndNxt_) <= 0) sndUna_ = s.ack;
    clientWindow_ = s.window;
    if (!s.payload.empty()) {
      ++dataSegments;
      maxSegment = std::max(maxSegment, s.payload.size());
      int32_t past = int32_t(s.seq + uint32_t(s.payload.size()) - edge_);
      if (advertised() == 0) ++segmentsWhileShut;
      if (past <= 0) take(s.seq, s.payload);
    }
    if (s.Has(kFin) && s.seq + uint32_t(s.payload.size()) == rcvNxt_ && !gotFin) {
      gotFin = true;
      rcvNxt_ += 1;
      if (c_.finOnFin) finQueued_ = true;
    }
    if (received.size() >= c_.resetAfter) {
      reply(ip, clientPort_, kRst, sndNxt_, 0, {}, out);
      connected = false;
      return;
    }
    if (!s.payload.empty() || s.Has(kFin)) ack(out);
    send(out);
  }

  // Resends the oldest unacknowledged segment, as a retransmission timer would, and sends on.
  // (Resending the whole flight each time could fall into step with a fixed loss pattern and lose
  // the same segment forever.)
  void Timer(Packets& out) {
    if (!connected) return;
    if (sndNxt_ != sndUna_ && clientWindow_ > 0) {
      uint16_t mss = std::min<uint16_t>(1200, synMss == 0 ? 536 : synMss);
      size_t offset = sndUna_ - (c_.iss + 1);
      size_t n =
          std::min({sendBuf_.size() - std::min(offset, sendBuf_.size()), size_t(mss), size_t(sndNxt_ - sndUna_)});
      bool fin = finSent_ && sndUna_ + uint32_t(n) + 1 == sndNxt_;
      reply(IpPacket{client_, c_.address, kProtocolTcp, {}}, clientPort_, uint8_t(kAck | (fin ? kFin : 0)), sndUna_,
            rcvNxt_, std::string_view(sendBuf_).substr(std::min(offset, sendBuf_.size()), n), out);
    }
    send(out);
  }

  void Send(std::string_view data) { sendBuf_ += data; }
  void Finish() { finQueued_ = true; }
  // From now on received bytes stay unread, so the window fills up and closes.
  void Shut() {
    shut = true;
    unread_ = 0;
  }
  // Reads everything, opening the window again, and tells the stack.
  void Open(Packets& out) {
    shut = false;
    unread_ = 0;
    ack(out);
  }
  void Kick(Packets& out) { send(out); }
  uint32_t NextSeq() const { return sndNxt_; }
  // Everything sent, FIN included, was acknowledged.
  bool FinAcked() const { return finSent_ && sndUna_ == sndNxt_; }
  uint32_t Acked() const { return rcvNxt_; }

  std::string received;
  bool connected = false;
  bool gotFin = false;
  bool gotRst = false;
  bool shut = false;
  int syns = 0;
  uint16_t synMss = 0;
  int dataSegments = 0;
  int segmentsWhileShut = 0;
  size_t maxSegment = 0;

 private:
  uint16_t advertised() const { return uint16_t(c_.window - std::min<size_t>(unread_, c_.window)); }

  // Keeps a piece by its place in the stream and moves every piece that now follows on into `received`.
  void take(uint32_t seq, std::string_view data) {
    int64_t rel = int32_t(seq - rcvNxt_);
    if (rel < 0) {
      if (size_t(-rel) >= data.size()) return;
      data.remove_prefix(size_t(-rel));
      rel = 0;
    }
    auto& piece = pieces_[received.size() + uint64_t(rel)];
    if (piece.size() < data.size()) piece = std::string(data);
    while (!pieces_.empty() && pieces_.begin()->first <= received.size()) {
      auto it = pieces_.begin();
      size_t skip = received.size() - size_t(it->first);
      if (skip < it->second.size()) {
        std::string_view fresh = std::string_view(it->second).substr(skip);
        received += fresh;
        rcvNxt_ += uint32_t(fresh.size());
        if (shut) unread_ += fresh.size();
        if (c_.echo) sendBuf_ += fresh;
      }
      pieces_.erase(it);
    }
  }

  void ack(Packets& out) {
    reply(IpPacket{client_, c_.address, kProtocolTcp, {}}, clientPort_, kAck, sndNxt_, rcvNxt_, {}, out);
  }

  void send(Packets& out) {
    if (!connected) return;
    uint16_t mss = std::min<uint16_t>(1200, synMss == 0 ? 536 : synMss);
    while (true) {
      size_t offset = sndNxt_ - (c_.iss + 1);
      size_t unsent = sendBuf_.size() > offset ? sendBuf_.size() - offset : 0;
      size_t inFlight = sndNxt_ - sndUna_;
      size_t room = clientWindow_ > inFlight ? clientWindow_ - inFlight : 0;
      size_t n = std::min({unsent, room, size_t(mss)});
      if (n == 0) break;
      reply(IpPacket{client_, c_.address, kProtocolTcp, {}}, clientPort_, kAck, sndNxt_, rcvNxt_,
            std::string_view(sendBuf_).substr(offset, n), out);
      sndNxt_ += uint32_t(n);
    }
    size_t offset = sndNxt_ - (c_.iss + 1);
    if (finQueued_ && !finSent_ && offset == sendBuf_.size()) {
      reply(IpPacket{client_, c_.address, kProtocolTcp, {}}, clientPort_, kAck | kFin, sndNxt_, rcvNxt_, {}, out);
      sndNxt_ += 1;
      finSent_ = true;
    }
  }

  void reply(const IpPacket& to, uint16_t port, uint8_t flags, uint32_t seq, uint32_t ackNo, std::string_view data,
             Packets& out, uint16_t mss = 0) {
    Segment r;
    r.srcPort = c_.port;
    r.dstPort = port;
    r.seq = seq;
    r.ack = ackNo;
    r.flags = flags;
    r.window = advertised();
    if ((flags & kAck) != 0 && int32_t(ackNo + r.window - edge_) > 0) edge_ = ackNo + r.window;
    r.mss = mss;
    r.payload = data;
    out.push_back(BuildIp(c_.address, to.src, kProtocolTcp, BuildSegment(c_.address, to.src, r), 0));
  }

  Config c_;
  Address client_;
  uint16_t clientPort_ = 0;
  uint32_t rcvNxt_ = 0;
  uint32_t sndUna_ = 0;
  uint32_t sndNxt_ = 0;
  uint32_t clientWindow_ = 0;
  bool finQueued_ = false;
  bool finSent_ = false;
  size_t unread_ = 0;
  uint32_t edge_ = 0;  // the right edge of the window announced last
  std::map<uint64_t, std::string> pieces_;
  std::string sendBuf_;
};

// What the link does to packets: drop every Nth in a direction (0: none), and in the peer-to-stack
// direction hold back every Mth packet until the next one has gone by (0: never).
struct LinkFaults {
  int dropToPeer = 0;
  int dropToStack = 0;
  int swapToStack = 0;
  bool bursts = false;  // what the peer sent reaches the stack together, through InputBurst
};

// Joins a Stack to a Peer through an in-memory link on a FakeClock. One thread carries the packets
// both ways and, whenever the link is quiet, moves the clock on by `step` and runs both ends' timers.
class Net {
 public:
  Net(Peer::Config peer, std::vector<Address> addresses, LinkFaults faults = {}, int mtu = 1280,
      base::Duration step = std::chrono::milliseconds(50))
      : peer_(peer), faults_(faults), step_(step) {
    Options o;
    o.addresses = std::move(addresses);
    o.mtu = mtu;
    o.clock = &clock_;
    o.tickEvery = base::Duration::zero();
    auto made = Stack::Make(o, [this](std::string_view p) {
      std::lock_guard lock(mu_);
      checkWindow(p);
      toPeer_.emplace_back(p);
    });
    EXPECT_TRUE(made) << made.error().What();
    stack_ = std::move(*made);
    loop_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  ~Net() {
    Stop();
    stack_.reset();
  }

  // Stops the link thread; the peer may then be read without the lock.
  void Stop() {
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
  }

  Stack& stack() { return *stack_; }
  base::FakeClock& clock() { return clock_; }
  base::Time Later(base::Duration d) { return clock_.Now() + d; }

  // Runs f on the peer under the link's lock; packets it appends are delivered to the stack.
  template <typename F>
  auto WithPeer(F f) {
    std::lock_guard lock(mu_);
    return f(peer_, fromPeer_);
  }

  // Waits (in real time, as a guard against hanging only) until the predicate holds on the peer.
  // The limit is read on the steady clock, not counted in sleeps: on Windows a sleep shorter
  // than a millisecond returns at once.
  bool WaitFor(const std::function<bool(const Peer&)>& pred) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
      {
        std::lock_guard lock(mu_);
        if (pred(peer_)) return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::lock_guard lock(mu_);
    return pred(peer_);
  }

  // Whether the stack ever sent data past the window edge that the peer had shown it, beyond a
  // one-byte probe of a closed window.
  bool WindowViolated() {
    std::lock_guard lock(mu_);
    return windowViolated_;
  }

  // The clock times at which the peer saw each SYN.
  std::vector<base::Time> SynTimes() {
    std::lock_guard lock(mu_);
    return synTimes_;
  }

 private:
  void run(std::stop_token stop) {
    auto lastMoved = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      Packets toStack;
      bool moved = false;
      {
        std::lock_guard lock(mu_);
        while (!toPeer_.empty()) {
          std::string p = std::move(toPeer_.front());
          toPeer_.pop_front();
          moved = true;
          if (faults_.dropToPeer && ++sentToPeer_ % faults_.dropToPeer == 0) continue;
          auto ip = ParseIp(p);
          if (!ip || ip->protocol != kProtocolTcp) continue;
          auto s = ParseSegment(ip->src, ip->dst, ip->payload);
          if (!s) {
            ADD_FAILURE() << "stack sent a segment that does not parse";
            continue;
          }
          if (s->Has(kSyn)) synTimes_.push_back(clock_.Now());
          peer_.Receive(*ip, *s, fromPeer_);
        }
        toStack.swap(fromPeer_);
      }
      std::vector<std::string> burst;
      auto give = [&](std::string& p) {
        noteEdge(p);
        if (faults_.bursts) {
          burst.push_back(std::move(p));
        } else {
          stack_->Input(p);
        }
      };
      for (auto& p : toStack) {
        moved = true;
        if (faults_.dropToStack && ++sentToStack_ % faults_.dropToStack == 0) continue;
        if (faults_.swapToStack && ++countToStack_ % faults_.swapToStack == 0 && held_.empty()) {
          held_ = std::move(p);
          continue;
        }
        give(p);
        if (!held_.empty()) {
          give(held_);
          held_.clear();
        }
      }
      if (!burst.empty()) {
        std::vector<std::string_view> views(burst.begin(), burst.end());
        stack_->InputBurst(views);
      }
      if (moved) {
        lastMoved = std::chrono::steady_clock::now();
        continue;
      }
      if (!held_.empty()) {
        noteEdge(held_);
        stack_->Input(held_);
        held_.clear();
        continue;
      }
      // Let the callers' threads run before deciding that the link is really quiet: nothing
      // moved for 200 microseconds of real time, however short the system's sleeps are.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      auto now = std::chrono::steady_clock::now();
      if (now - lastMoved < std::chrono::microseconds(200)) continue;
      lastMoved = now;
      clock_.Advance(step_);
      stack_->Tick();
      std::lock_guard lock(mu_);
      peer_.Timer(fromPeer_);
    }
  }

  // Called before the stack sees a packet from the peer, so the edge is never behind what the stack knows.
  void noteEdge(std::string_view p) {
    auto ip = ParseIp(p);
    if (!ip) return;
    auto s = ParseSegment(ip->src, ip->dst, ip->payload);
    if (!s || !s->Has(kAck) || s->Has(kRst)) return;
    std::lock_guard lock(mu_);
    uint32_t edge = s->ack + s->window;
    if (!haveEdge_ || int32_t(edge - edge_) > 0) edge_ = edge;
    haveEdge_ = true;
  }

  // Called with mu_ held.
  void checkWindow(std::string_view p) {
    auto ip = ParseIp(p);
    if (!ip) return;
    auto s = ParseSegment(ip->src, ip->dst, ip->payload);
    if (!s || s->payload.empty() || !haveEdge_) return;
    int32_t past = int32_t(s->seq + uint32_t(s->payload.size()) - edge_);
    if (past > 1 || (past == 1 && s->payload.size() > 1)) windowViolated_ = true;
  }

  base::FakeClock clock_;
  std::unique_ptr<Stack> stack_;
  std::mutex mu_;
  Peer peer_;
  LinkFaults faults_;
  base::Duration step_;
  std::deque<std::string> toPeer_;
  Packets fromPeer_;
  std::vector<base::Time> synTimes_;
  std::string held_;
  bool haveEdge_ = false;
  uint32_t edge_ = 0;
  bool windowViolated_ = false;
  uint64_t sentToPeer_ = 0, sentToStack_ = 0, countToStack_ = 0;
  std::jthread loop_;
};

}  // namespace platform::netstack::testing
