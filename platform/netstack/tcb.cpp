// The connection block's frame: the first SYN, every segment it builds (emit: the window this
// end announces, and the selective reports receiving keeps), the caller's reads and writes with
// the window update a read may owe, and the two ways a connection ends at once (Abort with a RST,
// Fail without). Receiving, sending, loss recovery and the timers each have a file beside this one.

#include "platform/netstack/tcb.h"

#include <algorithm>
#include <cstring>

#include "platform/netstack/ip_packet.h"
#include "platform/netstack/tcb_common.h"

namespace platform::netstack {

using namespace tcb_common;

namespace {

// As much as the receive side holds.
constexpr size_t kSendCapacity = 4u << 20;

}  // namespace

Tcb::Tcb(const Ends& ends, uint32_t iss, uint16_t ownMss, bool synUntilDeadline)
    : ends_(ends),
      synUntilDeadline_(synUntilDeadline),
      ownMss_(ownMss),
      mss_(ownMss),
      iss_(iss),
      sndUna_(iss),
      sndNxt_(iss),
      rto_(kInitialRto) {}

void Tcb::Open(base::Time now, Packets& out) {
  synAt_ = now;
  emit(kSyn, iss_, {}, out);
  sndNxt_ = iss_ + 1;
  rtoAt_ = now + rto_;
}

uint32_t Tcb::receiveWindow() const {
  return kRecvCapacity - uint32_t(std::min<size_t>(recvBuf_.Size(), kRecvCapacity));
}

// The window as written in a segment: a SYN's is never scaled, every later one is shifted down.
uint16_t Tcb::windowField(bool syn) const {
  uint32_t room = receiveWindow();
  return uint16_t(std::min(syn ? room : room >> rcvScale_, kMaxWindowField));
}

void Tcb::emit(uint8_t flags, uint32_t seq, std::string_view payload, Packets& out) {
  Segment s;
  s.srcPort = ends_.localPort;
  s.dstPort = ends_.remotePort;
  s.seq = seq;
  s.flags = flags;
  bool syn = (flags & kSyn) != 0;
  if ((flags & kRst) == 0) {
    s.window = windowField(syn);
    if ((flags & kAck) != 0) advertisedEdge_ = rcvNxt_ + (uint32_t(s.window) << (syn ? 0 : rcvScale_));
  }
  if ((flags & kAck) != 0) {
    s.ack = rcvNxt_;
    ack_.unacked = 0;
    ack_.at = {};
  }
  if (syn) {
    // Offered in the SYN only; they hold once the SYN-ACK agrees.
    s.mss = ownMss_;
    s.windowScale = int8_t(kOwnScale);
    s.sackPermitted = true;
  } else if ((flags & kAck) != 0 && (flags & kRst) == 0) {
    reportSack(s);
  }
  s.payload = payload;
  out.push_back(BuildIp(ends_.local, ends_.remote, kProtocolTcp, BuildSegment(ends_.local, ends_.remote, s), ipId_++));
}

size_t Tcb::Read(std::span<char> into, Packets& out) {
  size_t n = std::min(into.size(), recvBuf_.Size());
  if (n == 0) return 0;
  std::memcpy(into.data(), recvBuf_.View(0, n).data(), n);
  recvBuf_.Drop(n);
  maybeWindowUpdate(out);
  return n;
}

void Tcb::maybeWindowUpdate(Packets& out) {
  if (state_ != TcpState::Established && state_ != TcpState::FinWait1 && state_ != TcpState::FinWait2) return;
  // Receiver-side silly-window avoidance (RFC 1122 4.2.3.3): announce only a worthwhile opening, and
  // only while the window the peer knows of has shrunk below half of what could be announced; a
  // peer sending steadily learns of the rest from the acknowledgements of its data.
  uint32_t most = std::min(kRecvCapacity, kMaxWindowField << rcvScale_);
  uint32_t known = uint32_t(std::max(0, seqDiff(advertisedEdge_, rcvNxt_)));
  uint32_t open = uint32_t(windowField(false)) << rcvScale_;
  if (known < most / 2 && open > known && open - known >= std::min<uint32_t>(most / 2, ownMss_)) sendAck(out);
}

size_t Tcb::WriteRoom() const { return sendBuf_.Size() >= kSendCapacity ? 0 : kSendCapacity - sendBuf_.Size(); }

void Tcb::Write(std::string_view bytes, base::Time now, Packets& out) {
  sendBuf_.Append(bytes);
  trySend(now, out);
}

void Tcb::CloseWrite(base::Time now, Packets& out) {
  if (close_.finQueued) return;
  close_.finQueued = true;
  changed_ = true;
  trySend(now, out);
}

void Tcb::CloseRead(base::Time now) {
  if (close_.readClosed) return;
  close_.readClosed = true;
  changed_ = true;
  recvBuf_.Drop(recvBuf_.Size());
  if (state_ == TcpState::FinWait2) close_.at = now + kAbandonedFinWait;
}

void Tcb::Abort(base::Error why, Packets& out) {
  if (state_ != TcpState::SynSent && state_ != TcpState::Closed && state_ != TcpState::TimeWait)
    emit(kRst | kAck, sndNxt_, {}, out);
  Fail(std::move(why));
}

void Tcb::Fail(base::Error why) {
  if (state_ == TcpState::Closed) return;
  if (!error_) error_ = std::move(why);
  state_ = TcpState::Closed;
  rtoAt_ = {};
  changed_ = true;
}

void Tcb::WakeAt(base::Time deadline) {
  if (deadline == base::Time{}) return;
  if (wakeAt_ == base::Time{} || deadline < wakeAt_) wakeAt_ = deadline;
}

bool Tcb::WakeDue(base::Time now) {
  if (wakeAt_ == base::Time{} || now < wakeAt_) return false;
  wakeAt_ = {};
  return true;
}

bool Tcb::TakeChanged() {
  bool c = changed_;
  changed_ = false;
  return c;
}

}  // namespace platform::netstack
