#include "platform/netstack/tcb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "platform/netstack/ip_packet.h"

namespace platform::netstack {
namespace tcb_test {

using namespace std::chrono_literals;
using Blocks = std::vector<SackBlock>;

constexpr uint32_t kIss = 1000;
constexpr uint32_t kPeerIss = 5000;
constexpr uint16_t kMss = 1000;

Address addr(std::string_view text) { return *base::ParseAddress(text); }

// One segment the connection sent, with its own copy of the payload.
struct Sent {
  Segment seg;
  std::string payload;
  Blocks sack;
};

// A connection driven segment by segment, the test playing the peer.
class Wire {
 public:
  Wire() : tcb_(Ends{addr("10.8.0.2"), 50000, addr("10.8.0.1"), 443}, kIss, kMss, false) {}

  // Opens the connection; the peer's SYN-ACK offers `scale` (-1: no option) and `sack`.
  // `rtt` passes between the SYN and the SYN-ACK, which gives the connection its first round trip.
  Sent Open(int8_t scale, bool sack, base::Duration rtt = {}) {
    Packets out;
    tcb_.Open(now_, out);
    syn_ = decode(out).at(0);
    now_ += rtt;
    Segment synAck = peer(kSyn | kAck, kPeerIss, kIss + 1, 65535);
    synAck.mss = kMss;
    synAck.windowScale = scale;
    synAck.sackPermitted = sack;
    tcb_.Receive(synAck, now_, out);
    return decode(out).at(0);
  }

  Segment peer(uint8_t flags, uint32_t seq, uint32_t ack, uint16_t window) const {
    Segment s;
    s.srcPort = 443;
    s.dstPort = 50000;
    s.seq = seq;
    s.ack = ack;
    s.flags = flags;
    s.window = window;
    return s;
  }

  std::vector<Sent> Feed(const Segment& s) {
    Packets out;
    tcb_.Receive(s, now_, out);
    return decode(out);
  }

  std::vector<Sent> decode(Packets& out) const {
    std::vector<Sent> all;
    for (const auto& p : out) {
      auto ip = ParseIp(p);
      EXPECT_TRUE(ip);
      auto seg = ParseSegment(ip->src, ip->dst, ip->payload);
      EXPECT_TRUE(seg);
      Sent s{*seg, std::string(seg->payload), Blocks(seg->sack.begin(), seg->sack.begin() + seg->sackCount)};
      s.seg.payload = {};
      all.push_back(std::move(s));
    }
    out.clear();
    return all;
  }

  Tcb& tcb() { return tcb_; }
  const Sent& Syn() const { return syn_; }
  base::Time& now() { return now_; }

 private:
  Tcb tcb_;
  Sent syn_;
  base::Time now_ = base::Time::FromCivil(2026, 1, 5, 12, 0, 0);
};

TEST(Tcb, ScalesWindowsOnlyWhenBothEndsOfferIt) {
  struct Case {
    const char* name;
    int8_t peerScale;  // -1: the SYN-ACK carries no window scale option
    uint8_t sendScale;
    bool ownScaleApplies;
  } cases[] = {
      {"peer without the option", -1, 0, false},
      {"peer offering no shift", 0, 0, true},
      {"peer shifting by seven", 7, 7, true},
      {"peer shifting by the most allowed", 14, 14, true},
  };
  for (const auto& c : cases) {
    Wire w;
    Sent ack = w.Open(c.peerScale, false);
    // The SYN offers everything; its own window is never scaled.
    EXPECT_EQ(w.Syn().seg.mss, kMss) << c.name;
    EXPECT_TRUE(w.Syn().seg.sackPermitted) << c.name;
    ASSERT_GT(w.Syn().seg.windowScale, 0) << c.name;
    EXPECT_EQ(w.Syn().seg.window, 65535) << c.name;
    EXPECT_EQ(w.tcb().SendScale(), c.sendScale) << c.name;
    EXPECT_EQ(w.tcb().ReceiveScale(), c.ownScaleApplies ? uint8_t(w.Syn().seg.windowScale) : 0) << c.name;
    // The SYN-ACK's window is taken as it stands, every later one shifted.
    EXPECT_EQ(w.tcb().SendWindow(), 65535u) << c.name;
    w.Feed(w.peer(kAck, kPeerIss + 1, kIss + 1, 1000));
    EXPECT_EQ(w.tcb().SendWindow(), 1000u << c.sendScale) << c.name;
    // This end announces its whole buffer when scaling holds, 64 KiB less one byte when not.
    uint64_t announced = uint64_t(ack.seg.window) << w.tcb().ReceiveScale();
    if (c.ownScaleApplies) {
      EXPECT_GT(announced, 1u << 20) << c.name;
    } else {
      EXPECT_EQ(announced, 65535u) << c.name;
    }
    // No selective acknowledgement unless the peer permits it.
    EXPECT_FALSE(w.tcb().SackAgreed()) << c.name;
  }
}

// A RST tells the caller what it ended: a dial the peer refused, or a connection it reset. One
// that is in the window but not at the expected place ends nothing and draws an ACK (RFC 5961).
TEST(Tcb, ResetEndsTheConnectionWithAKindOfItsOwn) {
  struct Case {
    const char* name;
    bool beforeHandshake;
    bool closedWrite;  // the RST meets a FIN of this end's in flight
    uint32_t offset;   // from the sequence number expected next
    std::optional<base::ErrorKind> failure;
  } cases[] = {
      {"in answer to the SYN", true, false, 0, base::ErrorKind::Refused},
      {"on an open connection", false, false, 0, base::ErrorKind::Reset},
      {"while this end closes", false, true, 0, base::ErrorKind::Reset},
      {"off the expected place", false, false, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    Wire w;
    std::vector<Sent> sent;
    if (c.beforeHandshake) {
      Packets out;
      w.tcb().Open(w.now(), out);
      sent = w.Feed(w.peer(kRst | kAck, 0, kIss + 1, 0));
    } else {
      w.Open(-1, false);
      if (c.closedWrite) {
        Packets out;
        w.tcb().CloseWrite(w.now(), out);
        ASSERT_EQ(w.tcb().State(), TcpState::FinWait1) << c.name;
      }
      sent = w.Feed(w.peer(kRst, kPeerIss + 1 + c.offset, 0, 0));
    }
    ASSERT_EQ(w.tcb().Failure().has_value(), c.failure.has_value()) << c.name;
    if (c.failure) {
      EXPECT_EQ(w.tcb().Failure()->Kind(), *c.failure) << c.name;
      EXPECT_TRUE(w.tcb().Done()) << c.name;
      EXPECT_TRUE(sent.empty()) << c.name;
    } else {
      EXPECT_FALSE(w.tcb().Done()) << c.name;
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].seg.flags, kAck) << c.name;
    }
  }
}

TEST(Tcb, ScaledWindowLimitsTheDataInFlight) {
  Wire w;
  w.Open(4, false);
  // A window of 200 << 4 = 3200 bytes: three full segments and a 200-byte one may go.
  w.Feed(w.peer(kAck, kPeerIss + 1, kIss + 1, 200));
  Packets out;
  w.tcb().Write(std::string(10000, 'x'), w.now(), out);
  size_t sent = 0;
  for (const auto& s : w.decode(out)) sent += s.payload.size();
  EXPECT_EQ(sent, 3000u);  // the last 200 bytes wait for room for a full segment
}

TEST(Tcb, ReportsOutOfOrderDataInSelectiveAcknowledgements) {
  Wire w;
  w.Open(7, true);
  ASSERT_TRUE(w.tcb().SackAgreed());
  const uint32_t base = kPeerIss + 1;
  struct Step {
    uint32_t offset;
    uint32_t size;
    uint32_t ack;  // past base
    Blocks sack;   // past base, newest first
  } steps[] = {
      {1000, 1000, 0, {{1000, 2000}}},
      {3000, 1000, 0, {{3000, 4000}, {1000, 2000}}},
      {2000, 1000, 0, {{1000, 4000}}},
      {5000, 500, 0, {{5000, 5500}, {1000, 4000}}},
      {3500, 500, 0, {{1000, 4000}, {5000, 5500}}},  // a duplicate leads its block again
      {0, 1000, 4000, {{5000, 5500}}},
      {4000, 1000, 5500, {}},
  };
  std::string data(6000, 'd');
  for (const auto& st : steps) {
    Segment s = w.peer(kAck, base + st.offset, kIss + 1, 65535);
    s.payload = std::string_view(data).substr(st.offset, st.size);
    auto sent = w.Feed(s);
    ASSERT_EQ(sent.size(), 1u) << st.offset;
    EXPECT_EQ(sent[0].seg.ack, base + st.ack) << st.offset;
    Blocks want;
    for (const auto& b : st.sack) want.push_back({base + b.left, base + b.right});
    EXPECT_EQ(sent[0].sack, want) << st.offset;
  }
  EXPECT_EQ(w.tcb().Readable(), 5500u);
}

TEST(Tcb, ReportsNothingSelectivelyWithoutAgreement) {
  Wire w;
  w.Open(7, false);
  Segment s = w.peer(kAck, kPeerIss + 1001, kIss + 1, 65535);
  s.payload = "late";
  auto sent = w.Feed(s);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seg.ack, kPeerIss + 1);
  EXPECT_TRUE(sent[0].sack.empty());
}

TEST(Tcb, AcknowledgesEverySecondFullSegmentAndALoneOneAfterADelay) {
  Wire w;
  w.Open(7, true);
  const uint32_t base = kPeerIss + 1;
  std::string data(10 * kMss, 'd');
  struct Step {
    const char* name;
    uint32_t offset;
    uint32_t size;
    base::Duration later;  // clock moved on, with a tick, before the segment
    size_t acks;           // acknowledgements sent in answer
  } steps[] = {
      {"first full segment waits", 0, kMss, {}, 0},
      {"second full segment is acknowledged", kMss, kMss, {}, 1},
      {"a lone full segment waits", 2 * kMss, kMss, {}, 0},
      {"short segment at once", 3 * kMss, 100, {}, 1},
      {"full segment after a short one waits", 3 * kMss + 100, kMss, {}, 0},
      {"out of order at once", 5 * kMss, kMss, 10ms, 1},
      {"the one filling the hole at once", 4 * kMss + 100, 900, {}, 1},
  };
  for (const auto& st : steps) {
    if (st.later != base::Duration{}) {
      w.now() += st.later;
      Packets out;
      w.tcb().Tick(w.now(), out);
      EXPECT_TRUE(out.empty()) << st.name << ": the delay had not run out";
    }
    Segment s = w.peer(kAck, base + st.offset, kIss + 1, 65535);
    s.payload = std::string_view(data).substr(st.offset, st.size);
    EXPECT_EQ(w.Feed(s).size(), st.acks) << st.name;
  }
  // A lone full segment is acknowledged by the timer.
  Segment s = w.peer(kAck, base + 6 * kMss, kIss + 1, 65535);
  s.payload = std::string_view(data).substr(6 * kMss, kMss);
  EXPECT_TRUE(w.Feed(s).empty());
  w.now() += 50ms;
  Packets out;
  w.tcb().Tick(w.now(), out);
  auto sent = w.decode(out);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seg.ack, base + 7 * kMss);
}

TEST(Tcb, HeldBurstIsAcknowledgedOnceAtItsEnd) {
  struct Seg {
    uint32_t offset;
    uint32_t size;
  };
  struct Case {
    const char* name;
    std::vector<Seg> burst;
    size_t acksDuring;  // sent while the burst is taken
    size_t acksAtEnd;   // sent by ReleaseAcks
    uint32_t lastAck;   // past the peer's first byte, in the last acknowledgement sent
  } cases[] = {
      {"six full segments in order",
       {{0, kMss}, {kMss, kMss}, {2 * kMss, kMss}, {3 * kMss, kMss}, {4 * kMss, kMss}, {5 * kMss, kMss}},
       0,
       1,
       6 * kMss},
      {"a short segment at the end", {{0, kMss}, {kMss, 100}}, 0, 1, kMss + 100},
      {"out of order data at once, and nothing more owed", {{0, kMss}, {kMss, kMss}, {3 * kMss, kMss}}, 1, 0, 2 * kMss},
      {"a lone full segment keeps its delay", {{0, kMss}}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Wire w;
    w.Open(7, true);
    const uint32_t base = kPeerIss + 1;
    std::string data(10 * kMss, 'd');
    std::vector<Sent> sent;
    w.tcb().HoldAcks();
    for (const auto& g : c.burst) {
      Segment s = w.peer(kAck, base + g.offset, kIss + 1, 65535);
      s.payload = std::string_view(data).substr(g.offset, g.size);
      for (auto& a : w.Feed(s)) sent.push_back(std::move(a));
    }
    EXPECT_EQ(sent.size(), c.acksDuring) << c.name;
    Packets out;
    w.tcb().ReleaseAcks(out);
    auto atEnd = w.decode(out);
    EXPECT_EQ(atEnd.size(), c.acksAtEnd) << c.name;
    for (auto& a : atEnd) sent.push_back(std::move(a));
    if (!sent.empty()) {
      EXPECT_EQ(sent.back().seg.ack, base + c.lastAck) << c.name;
    }
    // Out of the burst, the usual rule holds again: every second full segment.
    uint32_t next = c.burst.back().offset + c.burst.back().size;
    if (next + 2 * kMss > data.size() || c.acksDuring > 0) continue;
    size_t after = 0;
    for (int i = 0; i < 2; ++i) {
      Segment s = w.peer(kAck, base + next + uint32_t(i) * kMss, kIss + 1, 65535);
      s.payload = std::string_view(data).substr(next + uint32_t(i) * kMss, kMss);
      after += w.Feed(s).size();
    }
    EXPECT_GE(after, 1u) << c.name;
  }
}

// The receiving end of a bulk transfer: acknowledges every segment, reporting what it holds
// beyond the first gap as selective acknowledgement blocks.
class Sink {
 public:
  explicit Sink(size_t size) : data_(size, '\0'), got_(size, false) {}

  Segment Take(const Sent& s, const Wire& w) {
    uint32_t at = s.seg.seq - (kIss + 1);
    for (size_t i = 0; i < s.payload.size(); ++i) {
      data_[at + i] = s.payload[i];
      got_[at + i] = true;
    }
    while (next_ < got_.size() && got_[next_]) ++next_;
    Segment ack = w.peer(kAck, kPeerIss + 1, kIss + 1 + uint32_t(next_), 65535);
    size_t i = next_;
    while (i < got_.size() && ack.sackCount < kMaxSackBlocks) {
      while (i < got_.size() && !got_[i]) ++i;
      if (i == got_.size()) break;
      size_t start = i;
      while (i < got_.size() && got_[i]) ++i;
      ack.sack[ack.sackCount++] = {kIss + 1 + uint32_t(start), kIss + 1 + uint32_t(i)};
    }
    return ack;
  }

  bool Complete() const { return next_ == got_.size(); }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  std::vector<bool> got_;
  size_t next_ = 0;
};

// A bulk transfer over a wire that loses or reorders chosen segments, in round trips: each round the
// peer takes every segment in flight and acknowledges each, and what the connection sends in answer
// travels in the next round. With selective acknowledgement only the holes are sent again, and holes
// the peer reports together are filled in the same round trip or the next, rather than one per round trip.
TEST(Tcb, LossResendsOnlyTheHoles) {
  constexpr size_t kSize = 40 * kMss;
  struct Case {
    const char* name;
    std::set<uint32_t> dropped;  // offsets whose first sending is lost
    std::set<uint32_t> delayed;  // offsets whose first sending arrives after the next segment
    std::set<uint32_t> resent;
    size_t rounds;  // round trips the resending spreads over at most
  } cases[] = {
      {"no loss", {}, {}, {}, 0},
      {"one hole", {3000}, {}, {3000}, 1},
      // The second hole waits a round trip for room: limited transmit put two more segments in flight.
      {"two holes", {2000, 5000}, {}, {2000, 5000}, 2},
      {"a run of three", {4000, 5000, 6000}, {}, {4000, 5000, 6000}, 2},
      {"reordered, not lost", {}, {2000, 7000}, {}, 0},
      {"a hole while reordered", {6000}, {2000}, {6000}, 1},
      {"the last segment, found by the timer", {39000}, {}, {39000}, 1},
      {"holes and the last segment", {1000, 20000, 39000}, {}, {1000, 20000, 39000}, 3},
  };
  std::mt19937 rng(3);
  std::string data(kSize, '\0');
  for (auto& ch : data) ch = char(rng());
  for (const auto& c : cases) {
    Wire w;
    w.Open(7, true);
    Sink sink(kSize);
    Packets out;
    w.tcb().Write(data, w.now(), out);
    std::vector<Sent> flight = w.decode(out);
    std::map<uint32_t, int> sends;
    std::set<int> resendRounds;
    for (int round = 0; round < 1000 && !sink.Complete(); ++round) {
      if (flight.empty()) {
        // Nothing in the network: only the retransmission timer moves things on.
        w.now() += 2s;
        w.tcb().Tick(w.now(), out);
        flight = w.decode(out);
        continue;
      }
      std::vector<Sent> next;
      std::optional<Sent> held;
      auto arrive = [&](const Sent& s) {
        for (auto& r : w.Feed(sink.Take(s, w))) next.push_back(std::move(r));
      };
      for (auto& s : flight) {
        if (s.payload.empty()) continue;
        uint32_t at = s.seg.seq - (kIss + 1);
        int n = ++sends[at];
        if (n > 1) resendRounds.insert(round);
        if (n == 1 && c.dropped.count(at)) continue;
        if (n == 1 && c.delayed.count(at)) {
          held = std::move(s);
          continue;
        }
        arrive(s);
        if (held) arrive(*held);
        held.reset();
      }
      if (held) arrive(*held);
      w.now() += 10ms;
      flight = std::move(next);
    }
    ASSERT_TRUE(sink.Complete()) << c.name;
    EXPECT_EQ(sink.Data(), data) << c.name;
    std::set<uint32_t> resent;
    for (const auto& [at, n] : sends) {
      if (n > 1) resent.insert(at);
      EXPECT_LE(n, 2) << c.name << " offset " << at;
    }
    EXPECT_EQ(resent, c.resent) << c.name;
    EXPECT_LE(resendRounds.size(), c.rounds) << c.name;
  }
}

// A sender's side scripted segment by segment: the connection sends `segments` full segments, and
// the test acknowledges them as a peer would, with the round trip set by the handshake.
class Sender {
 public:
  static constexpr base::Duration kRtt = 10ms;

  explicit Sender(bool sack, size_t segments, base::Duration rtt = kRtt) {
    w.Open(0, sack, rtt);
    Packets out;
    w.tcb().Write(std::string(segments * kMss, 'u'), w.now(), out);
    sent = offsets(w.decode(out));
  }

  // Offsets of the data segments among `packets`.
  static std::vector<uint32_t> offsets(const std::vector<Sent>& packets) {
    std::vector<uint32_t> at;
    for (const auto& p : packets) {
      if (!p.payload.empty()) at.push_back(p.seg.seq - (kIss + 1));
    }
    return at;
  }

  // The peer acknowledges up to `ack` holding `held` (offsets, each a whole segment) beyond it.
  std::vector<uint32_t> Ack(uint32_t ack, const std::vector<uint32_t>& held = {},
                            std::optional<SackBlock> duplicate = {}) {
    Segment s = w.peer(kAck, kPeerIss + 1, kIss + 1 + ack, 65535);
    if (duplicate) s.sack[s.sackCount++] = {kIss + 1 + duplicate->left, kIss + 1 + duplicate->right};
    // Held segments that touch are reported as one block, as a receiver does.
    std::vector<uint32_t> sorted = held;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size() && s.sackCount < kMaxSackBlocks;) {
      size_t j = i + 1;
      while (j < sorted.size() && sorted[j] == sorted[j - 1] + kMss) ++j;
      s.sack[s.sackCount++] = {kIss + 1 + sorted[i], kIss + 1 + sorted[j - 1] + kMss};
      i = j;
    }
    return offsets(w.Feed(s));
  }

  std::vector<uint32_t> After(base::Duration d) {
    w.now() += d;
    Packets out;
    w.tcb().Tick(w.now(), out);
    return offsets(w.decode(out));
  }

  Wire w;
  std::vector<uint32_t> sent;  // offsets of the first flight
};

// One lost segment is resent on the third duplicate acknowledgement, long before the 200 ms timer,
// with or without selective acknowledgement; a second lost one of the same window follows it.
TEST(TcbRecovery, ThirdDuplicateAcknowledgementResendsTheLostSegment) {
  for (bool sack : {false, true}) {
    Sender s(sack, 6);
    ASSERT_EQ(s.sent.size(), 6u);
    s.w.now() += Sender::kRtt;
    EXPECT_TRUE(s.Ack(0, {1000}).empty()) << sack;
    EXPECT_TRUE(s.Ack(0, {1000, 2000}).empty()) << sack;
    EXPECT_EQ(s.Ack(0, {1000, 2000, 3000}), std::vector<uint32_t>{0}) << sack;
    // The resent segment arrives a round trip later and fills the hole: no timer was needed.
    s.w.now() += Sender::kRtt;
    EXPECT_TRUE(s.Ack(6000).empty()) << sack;
    EXPECT_TRUE(s.After(1s).empty()) << sack << ": nothing left for the timer";
  }
}

// Limited transmit: with the window full, each of the first two duplicate acknowledgements lets one
// new segment out, so that a small flight still brings the third.
TEST(TcbRecovery, FirstTwoDuplicatesEachLetANewSegmentOut) {
  for (bool sack : {false, true}) {
    Sender s(sack, 14);
    ASSERT_EQ(s.sent.size(), 10u) << "the first window is ten segments";
    s.w.now() += Sender::kRtt;
    EXPECT_EQ(s.Ack(0, {1000}), std::vector<uint32_t>{10000}) << sack;
    EXPECT_EQ(s.Ack(0, {1000, 2000}), std::vector<uint32_t>{11000}) << sack;
    // The third starts the recovery and sends the hole, not new data.
    EXPECT_EQ(s.Ack(0, {1000, 2000, 3000}), std::vector<uint32_t>{0}) << sack;
  }
}

// With only two segments out a lost first one never brings three duplicates: the one report of
// the second sends it once a quarter of the round trip has passed for reordering, not at 200 ms.
TEST(TcbRecovery, ShortFlightResendsAfterTheReorderingWindow) {
  Sender s(true, 2);
  s.w.now() += Sender::kRtt;
  EXPECT_TRUE(s.Ack(0, {1000}).empty()) << "it could still be reordered";
  EXPECT_TRUE(s.After(1ms).empty());
  EXPECT_EQ(s.After(2ms), std::vector<uint32_t>{0});
}

// A resent segment lost again is found by data sent after it arriving, not by the timer.
TEST(TcbRecovery, LostResendIsResentAgainWithoutTheTimer) {
  Sender s(true, 30);
  s.w.now() += Sender::kRtt;
  std::vector<uint32_t> newer;  // data sent after the resend
  auto keep = [&](const std::vector<uint32_t>& sent) {
    for (uint32_t at : sent) {
      if (at != 0) newer.push_back(at);
    }
  };
  keep(s.Ack(0, {1000}));
  keep(s.Ack(0, {1000, 2000}));
  std::vector<uint32_t> third = s.Ack(0, {1000, 2000, 3000});
  ASSERT_FALSE(third.empty());
  ASSERT_EQ(third[0], 0u);
  newer.clear();  // limited transmit went out before the resend
  // The resend is lost; the rest of the first window arrives a round trip later.
  s.w.now() += Sender::kRtt;
  std::vector<uint32_t> held{1000, 2000, 3000};
  for (uint32_t at = 4000; at < 12000; at += kMss) {
    held.push_back(at);
    keep(s.Ack(0, held));
  }
  ASSERT_FALSE(newer.empty()) << "the recovery sends new data as the peer takes segments";
  // What was sent after the resend arrives: the resend is overdue and goes once more.
  s.w.now() += Sender::kRtt;
  std::vector<uint32_t> again;
  for (uint32_t at : newer) {
    held.push_back(at);
    for (uint32_t r : s.Ack(0, held)) again.push_back(r);
  }
  EXPECT_EQ(std::count(again.begin(), again.end(), 0u), 1) << "resent once more, well before 200 ms";
}

// A lost tail brings no acknowledgement at all: a probe two round trips later, before the timer,
// brings the report that finds it.
TEST(TcbRecovery, TailProbeFindsALostTail) {
  Sender s(true, 4);
  s.w.now() += Sender::kRtt;
  EXPECT_TRUE(s.Ack(2000).empty());  // the last two segments are lost
  std::vector<uint32_t> probe = s.After(25ms);
  ASSERT_EQ(probe, std::vector<uint32_t>{3000}) << "the last segment again, as the probe";
  // The probe arrives: the peer holds the last segment, so the one before it is lost.
  s.w.now() += Sender::kRtt;
  EXPECT_EQ(s.Ack(2000, {3000}), std::vector<uint32_t>{2000});
  EXPECT_TRUE(s.Ack(4000).empty());
}

// Every acknowledgement of a flight is lost. The probe two round trips later carries two new
// segments where data waits, so that a peer acknowledging every second segment answers it at once
// rather than after its delayed-acknowledgement wait; with nothing new it is the last segment again.
TEST(TcbRecovery, ProbeOfSilenceIsTwoNewSegmentsWhereDataWaits) {
  struct Case {
    size_t segments;  // the first window is ten
    std::vector<uint32_t> probe;
  } cases[] = {
      {30, {10000, 11000}},
      {11, {10000}},
      {10, {9000}},
  };
  for (const auto& c : cases) {
    Sender s(true, c.segments);
    EXPECT_TRUE(s.After(2 * Sender::kRtt - 1ms).empty()) << c.segments;
    EXPECT_EQ(s.After(1ms), c.probe) << c.segments;
  }
}

// The probe waits two round trips however short they are, not a fixed ten milliseconds: on a path
// of a millisecond that would be ten round trips of silence after each lost acknowledgement.
TEST(TcbRecovery, ProbeWaitFollowsAShortRoundTrip) {
  Sender s(true, 30, 1ms);
  EXPECT_TRUE(s.After(1ms).empty());
  EXPECT_EQ(s.After(1ms), (std::vector<uint32_t>{10000, 11000}));
  // Unanswered, the next waits twice as long.
  EXPECT_TRUE(s.After(3ms).empty());
  EXPECT_EQ(s.After(1ms), (std::vector<uint32_t>{12000, 13000}));
}

// The path's round trip drops from the handshake's 10 ms to 1 ms. Every acknowledgement of data sent
// once measures it, a selective one in a recovery too, so the probe wait follows within a window's
// acknowledgements instead of one sample a round trip, and none at all while recovering.
TEST(TcbRecovery, RoundTripIsMeasuredByEveryAcknowledgement) {
  struct Case {
    const char* name;
    bool recovering;
  } cases[] = {{"cumulative", false}, {"selective, in a recovery", true}};
  for (const auto& c : cases) {
    Sender s(true, 40);
    s.w.now() += 1ms;
    std::vector<uint32_t> held;
    for (uint32_t at = 1000; at < 10000; at += kMss) {
      if (c.recovering) {
        held.push_back(at);
        s.Ack(0, held);
      } else {
        s.Ack(at);
      }
    }
    // Two round trips of the old estimate would be 20 ms.
    EXPECT_FALSE(s.After(9ms).empty()) << c.name;
  }
}

// A segment sent in a recovery is found lost while the window has room only for the resend before
// it; the acknowledgement that ends the recovery must not leave it for the timer: it starts the
// next recovery and goes at once.
TEST(TcbRecovery, LostSegmentLeftWhenARecoveryEndsIsResentAtOnce) {
  Sender s(true, 6);
  s.w.now() += Sender::kRtt;
  std::vector<uint32_t> held{1000, 2000};
  s.Ack(0, {1000});
  s.Ack(0, held);
  held.push_back(3000);
  ASSERT_EQ(s.Ack(0, held), std::vector<uint32_t>{0});
  Packets out;
  s.w.tcb().Write(std::string(20 * kMss, 'v'), s.w.now(), out);
  held.push_back(4000);
  ASSERT_EQ(s.Ack(0, held), std::vector<uint32_t>{6000});
  held.push_back(5000);
  ASSERT_EQ(s.Ack(0, held), std::vector<uint32_t>{7000});
  // The resend and 6000 are lost, and so is the report of 7000: the probe puts two more out.
  ASSERT_TRUE(s.After(2 * Sender::kRtt - 1ms).empty());
  ASSERT_EQ(s.After(1ms), (std::vector<uint32_t>{8000, 9000}));
  // The report of 7000 finds both lost; with two segments still out there is room for one.
  s.w.now() += 5ms;
  held.push_back(7000);
  ASSERT_EQ(s.Ack(0, held), std::vector<uint32_t>{0});
  // The second resend arrives: the recovery is over, and 6000 still missing.
  s.w.now() += Sender::kRtt;
  std::vector<uint32_t> sent = s.Ack(6000, {7000, 8000, 9000});
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], 6000u);
}

// A probe goes unanswered until the acknowledgement of its first segment, which leaves one segment
// in flight and lets new data out. The probe timer is armed for what is then in flight, rather than
// left off because a lone segment's probe would wait past the retransmission timer.
TEST(TcbRecovery, NewDataAfterAPartlyAnsweredProbeIsProbed) {
  Sender s(true, 40);
  ASSERT_TRUE(s.After(2 * Sender::kRtt - 1ms).empty());
  ASSERT_EQ(s.After(1ms), (std::vector<uint32_t>{10000, 11000}));
  s.w.now() += Sender::kRtt;
  ASSERT_FALSE(s.Ack(11000).empty()) << "new data goes out";
  // Everything in flight is lost: a probe comes long before the 200 ms timer.
  std::vector<uint32_t> probe;
  for (int i = 0; i < 100 && probe.empty(); ++i) probe = s.After(1ms);
  EXPECT_FALSE(probe.empty());
  EXPECT_GT(s.w.tcb().CongestionWindow(), uint32_t(kMss)) << "a probe, not the retransmission timer";
}

// A segment held up on the way is taken for lost and resent; when the peer reports the resend as a
// duplicate, the window the recovery took is given back, and later reordering of the same depth
// waits out the reordering window instead of being resent at once.
TEST(TcbRecovery, NeedlessResendIsUndoneAndReorderingIsThenAllowedFor) {
  Sender s(true, 30);
  s.w.now() += Sender::kRtt;
  // Acknowledgements of the first two segments open the window (slow start).
  s.Ack(1000);
  s.Ack(2000);
  uint32_t before = s.w.tcb().CongestionWindow();
  // The third segment is late: three held above it make it look lost.
  s.Ack(2000, {3000});
  s.Ack(2000, {3000, 4000});
  ASSERT_EQ(s.Ack(2000, {3000, 4000, 5000}), std::vector<uint32_t>{2000});
  EXPECT_LT(s.w.tcb().CongestionWindow(), before);
  // The late original fills the hole, then the resend arrives and is reported as a duplicate.
  s.Ack(6000);
  s.Ack(6000, {}, SackBlock{2000, 3000});
  EXPECT_GE(s.w.tcb().CongestionWindow(), before) << "the window is given back";
  // The same again: now the link is known to reorder, so the hole is not resent at once.
  std::vector<uint32_t> sent;
  for (const auto& held : std::vector<std::vector<uint32_t>>{{7000}, {7000, 8000}, {7000, 8000, 9000}}) {
    for (uint32_t at : s.Ack(6000, held)) sent.push_back(at);
  }
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 6000u), 0) << "reordering within the window is allowed for";
  s.w.now() += 1ms;
  for (uint32_t at : s.Ack(10000)) sent.push_back(at);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 6000u), 0) << "the late segment arrived in time";
}

// A recovery's resend is lost as well, and the probe two round trips later sends the last segment
// again, which the peer already held. Its report as a duplicate shows that probe needless, not the
// recovery: the window the loss took stays taken.
TEST(TcbRecovery, NeedlessProbeDoesNotUndoARealLoss) {
  Sender s(true, 4);
  s.w.now() += Sender::kRtt;
  uint32_t before = s.w.tcb().CongestionWindow();
  s.Ack(0, {1000});
  s.Ack(0, {1000, 2000});
  ASSERT_EQ(s.Ack(0, {1000, 2000, 3000}), std::vector<uint32_t>{0});
  ASSERT_EQ(s.After(25ms), std::vector<uint32_t>{3000}) << "the probe";
  s.w.now() += Sender::kRtt;
  s.Ack(0, {1000, 2000, 3000}, SackBlock{3000, 4000});
  EXPECT_LT(s.w.tcb().CongestionWindow(), before) << "nothing given back";
}

// Every acknowledgement of a flight is lost, and the probe sends its last segment again. The peer
// reports that copy as a duplicate: the probe was needless, but nothing arrived out of order, so a
// later hole with three segments held above it is still resent at once, not after a reordering
// window.
TEST(TcbRecovery, NeedlessProbeIsNotTakenForReordering) {
  Sender s(true, 4);
  ASSERT_EQ(s.After(25ms), std::vector<uint32_t>{3000}) << "the probe";
  s.w.now() += Sender::kRtt;
  s.Ack(4000, {}, SackBlock{3000, 4000});
  Packets out;
  s.w.tcb().Write(std::string(6 * kMss, 'v'), s.w.now(), out);
  ASSERT_EQ(Sender::offsets(s.w.decode(out)).size(), 6u);
  s.w.now() += Sender::kRtt;
  s.Ack(4000, {5000});
  s.Ack(4000, {5000, 6000});
  std::vector<uint32_t> sent = s.Ack(4000, {5000, 6000, 7000});
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 4000u), 1) << "the hole goes at the third report";
}

// A loss cuts the window to four fifths of the flight where its round trip stood at the path's own
// (a lossy link), and halves it where the round trip grew with the window (a queue filling), or
// where no round trip was measured yet. The peer acknowledges each segment a round trip after the
// round began; then the first segment of the next flight is lost, the reports of three above it
// start the recovery, and once the resend arrives the window is what the loss left.
TEST(TcbRecovery, LossCutsTheWindowByWhetherTheRoundTripGrew) {
  struct Case {
    const char* name;
    std::vector<base::Duration> rounds;  // the round trip of each full round before the loss
    bool linkLoss;                       // four fifths kept, else half
  } cases[] = {
      {"round trips steady", {10ms, 10ms}, true},
      {"round trip tripled", {10ms, 30ms}, false},
      {"in the first flight", {}, false},
  };
  for (const auto& c : cases) {
    Sender s(true, 200);
    std::vector<uint32_t> out = s.sent;
    uint32_t highest = out.back();
    for (base::Duration rtt : c.rounds) {
      s.w.now() += rtt;
      std::vector<uint32_t> next;
      for (uint32_t at : out) {
        for (uint32_t sent : s.Ack(at + kMss)) {
          next.push_back(sent);
          highest = std::max(highest, sent);
        }
      }
      out = next;
    }
    uint32_t flight = uint32_t(out.size()) * kMss;
    uint32_t lost = out.front();
    s.w.now() += c.rounds.empty() ? Sender::kRtt : c.rounds.back();
    std::vector<uint32_t> held;
    std::vector<uint32_t> resent;
    for (int i = 1; i <= 3; ++i) {
      held.push_back(lost + i * kMss);
      for (uint32_t sent : s.Ack(lost, held)) {
        if (sent == lost) resent.push_back(sent);
        highest = std::max(highest, sent);
      }
    }
    ASSERT_EQ(resent.size(), 1u) << c.name;
    s.Ack(highest + kMss);
    uint32_t expected = c.linkLoss ? flight / 5 * 4 : flight / 2;
    EXPECT_EQ(s.w.tcb().CongestionWindow(), expected) << c.name << ", of a flight of " << flight;
  }
}

}  // namespace tcb_test
}  // namespace platform::netstack
