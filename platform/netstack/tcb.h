#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/netstack/address.h"
#include "platform/netstack/byte_queue.h"
#include "platform/netstack/flight.h"
#include "platform/netstack/queue_estimate.h"
#include "platform/netstack/rack.h"
#include "platform/netstack/scoreboard.h"
#include "platform/netstack/tcp_segment.h"

namespace platform::netstack {

enum class TcpState { SynSent, Established, FinWait1, FinWait2, Closing, TimeWait, CloseWait, LastAck, Closed };

// The two ends of one connection.
struct Ends {
  Address local;
  uint16_t localPort = 0;
  Address remote;
  uint16_t remotePort = 0;

  bool operator==(const Ends&) const = default;
};

// IP packets ready to go out, in order.
using Packets = std::vector<std::string>;

// One TCP connection of an active opener (RFC 9293), with RTT-based retransmission (RFC 6298),
// NewReno congestion control (RFC 5681, 6582) with limited transmit (RFC 3042), zero-window probes
// and an out-of-order queue. Where the peer agrees in its SYN-ACK, windows are scaled (RFC 7323) and
// both ends acknowledge selectively (RFC 2018): this end reports the out-of-order data it holds, and
// finds losses by time (RACK-TLP, RFC 8985): a hole counts as lost once data sent after it arrived
// and a reordering window has passed, a resent segment lost again is found the same way, and a
// probe after two round trips of silence brings the reports that find a lost tail. Only the holes
// are resent, paced by the estimate of the data in flight (RFC 6675) and reduced in proportion to
// what the peer takes (RFC 6937). When the peer reports every resent segment of a recovery as a
// duplicate (RFC 2883), the recovery was needless: the window is given back (RFC 3708) and the
// reordering window grows.
// It keeps no lock and reads no clock: the stack calls it under its own lock with the current time,
// and it appends the packets it wants sent to `out`.
class Tcb {
 public:
  // `ownMss` is the largest segment this end takes; with `synUntilDeadline` the SYN is repeated until the
  // caller gives up instead of a fixed number of times.
  Tcb(const Ends& ends, uint32_t iss, uint16_t ownMss, bool synUntilDeadline);

  void Open(base::Time now, Packets& out);
  void Receive(const Segment& s, base::Time now, Packets& out);
  // Runs the timers that are due.
  void Tick(base::Time now, Packets& out);
  // The earliest time a timer runs out; zero: none is running.
  base::Time NextDue() const;
  // Between these, segments that arrived together are taken: the acknowledgement a run of in-order
  // segments owes is held and sent once by ReleaseAcks, as a receiver that coalesces a burst does.
  // Out-of-order data, a hole filled and a FIN are still acknowledged at once.
  void HoldAcks();
  void ReleaseAcks(Packets& out);

  // The caller's side.
  size_t Readable() const { return recvBuf_.Size(); }
  size_t Read(std::span<char> into, Packets& out);
  size_t WriteRoom() const;
  void Write(std::string_view bytes, base::Time now, Packets& out);
  // Sends a FIN once the queued data is out; reading goes on.
  void CloseWrite(base::Time now, Packets& out);
  // Data that arrives from now on is acknowledged and dropped.
  void CloseRead(base::Time now);
  // Ends the connection at once, with a RST when the peer knows of it.
  void Abort(base::Error why, Packets& out);
  // Ends the connection at once without telling the peer.
  void Fail(base::Error why);

  TcpState State() const { return state_; }
  const Ends& Endpoints() const { return ends_; }
  // The handshake completed, even if the connection has ended since.
  bool Connected() const { return established_; }
  bool PeerClosed() const { return close_.peerFin; }
  bool ReadClosed() const { return close_.readClosed; }
  bool WriteClosed() const { return close_.finQueued; }
  const std::optional<base::Error>& Failure() const { return error_; }
  bool Done() const { return state_ == TcpState::Closed; }
  // The segment size used for sending, after the peer's MSS option.
  uint16_t SendMss() const { return mss_; }
  // The window shifts agreed in the handshake: applied to the peer's windows, and to this end's.
  uint8_t SendScale() const { return sndScale_; }
  uint8_t ReceiveScale() const { return rcvScale_; }
  bool SackAgreed() const { return sackOk_; }
  // The peer's window in bytes, after scaling.
  uint32_t SendWindow() const { return sndWnd_; }
  // The congestion window in bytes.
  uint32_t CongestionWindow() const { return cwnd_; }

  // Waiting callers sleep on this with the stack's lock and are woken when TakeChanged() or WakeDue() says so.
  std::condition_variable& Wake() { return wake_; }
  // Asks for a wake-up at the first tick on or after `deadline` (a zero time asks for none).
  void WakeAt(base::Time deadline);
  bool WakeDue(base::Time now);
  bool TakeChanged();

 private:
  // The frame (tcb.cpp): the segments it builds and the window it announces.
  uint32_t receiveWindow() const;
  uint16_t windowField(bool syn) const;
  void emit(uint8_t flags, uint32_t seq, std::string_view payload, Packets& out);
  void sendAck(Packets& out) { emit(kAck, sndNxt_, {}, out); }
  void maybeWindowUpdate(Packets& out);

  // Receiving (tcb_receive.cpp).
  void receiveSynSent(const Segment& s, base::Time now, Packets& out);
  bool receiveAck(const Segment& s, base::Time now, Packets& out);
  void ackProgress(uint32_t ack, base::Time now, Packets& out);
  void reportSack(Segment& s) const;
  void receiveData(const Segment& s, base::Time now);
  void deliver(std::string_view data);
  void storeOutOfOrder(uint64_t at, std::string_view data);
  void mergeOutOfOrder();
  void receiveFin(base::Time now);

  // Sending (tcb_send.cpp).
  int trySend(base::Time now, Packets& out);
  void sendNew(size_t n, base::Time now, Packets& out);
  uint32_t resend(uint32_t seq, uint32_t len, Packets& out);
  void retransmitFront(base::Time now, Packets& out);

  // Loss recovery (tcb_recovery.cpp).
  void duplicateAck(base::Time now, Packets& out);
  void enterRecovery(base::Time now, Packets& out);
  uint32_t lossThreshold(uint32_t flight) const;
  void startEpisode();
  bool takeSack(const Segment& s, base::Time now);
  void duplicateReported(const SackBlock& copy);
  void detectLoss(base::Time now, Packets& out);
  void reduceRate();
  uint32_t resendFirstLost(base::Time now, Packets& out);
  int sendLost(uint32_t& inFlight, base::Time now, Packets& out);
  void armProbe(base::Time now);
  void probe(base::Time now, Packets& out);

  // Timers (tcb_timers.cpp).
  void timeout(base::Time now, Packets& out);
  void delivered(const Flight::Record& r, base::Time now);
  void takeRttSample(base::Time now);
  void sampleRtt(base::Duration r);
  base::Duration baseRto() const;

  Ends ends_;
  TcpState state_ = TcpState::SynSent;
  bool established_ = false;
  bool synUntilDeadline_;
  uint16_t ownMss_;
  uint16_t mss_;
  uint16_t ipId_ = 0;

  // Agreed in the handshake.
  uint8_t sndScale_ = 0;
  uint8_t rcvScale_ = 0;
  bool sackOk_ = false;

  // Sending: sendBuf_ holds every data byte from sndUna_ on, sent or not.
  uint32_t iss_;
  uint32_t sndUna_;
  uint32_t sndNxt_;
  uint32_t sndWnd_ = 0;
  uint32_t sndWl1_ = 0;
  uint32_t sndWl2_ = 0;
  ByteQueue sendBuf_;

  // Receiving: rcvPos_ counts the data bytes taken in order, so out-of-order pieces are keyed without wrap-around.
  uint32_t rcvNxt_ = 0;
  uint64_t rcvPos_ = 0;
  uint32_t advertisedEdge_ = 0;
  size_t rcvMss_ = 0;  // the largest segment the peer sent
  // The acknowledgement this end owes.
  struct AckOwed {
    int unacked = 0;       // full segments taken since the last acknowledgement
    base::Time at;         // a delayed acknowledgement is due; zero: none owed
    bool holding = false;  // inside a burst: see HoldAcks
    bool held = false;     // an acknowledgement is owed at the end of the burst
  };
  AckOwed ack_;
  ByteQueue recvBuf_;
  struct Piece {
    std::string data;
    uint64_t arrival = 0;  // newest highest, so reports can lead with the latest block
  };
  std::map<uint64_t, Piece> outOfOrder_;
  uint64_t arrivals_ = 0;
  size_t outOfOrderBytes_ = 0;

  // How far each direction has closed.
  struct Closing {
    bool finQueued = false;  // the caller closed writing: a FIN follows the queued data
    bool finSent = false;
    std::optional<uint32_t> peerFinAt;  // where the peer's FIN sits, once one arrived inside the window
    bool peerFin = false;               // the peer's FIN was taken in order
    bool readClosed = false;            // the caller closed reading: data is acknowledged and dropped
    base::Time at;                      // end of TIME-WAIT or of an abandoned FIN-WAIT-2; zero: not running
  };
  Closing close_;

  // Timers and round-trip estimate.
  base::Time synAt_;
  base::Time rtoAt_;  // zero: not running
  base::Duration rto_;
  int retries_ = 0;
  struct RttEstimate {
    base::Duration srtt{};
    base::Duration rttvar{};
    bool have = false;  // a first sample was taken
    // The latest-sent segment the acknowledgement being read newly delivered: the sample it gives,
    // unless it delivered a resent segment too.
    bool fresh = false;
    bool resentDelivered = false;
    uint64_t freshNumber = 0;
    base::Time freshSentAt;
  };
  RttEstimate rtt_;

  // Congestion control.
  uint32_t cwnd_ = 0;
  uint32_t ssthresh_ = 0;
  int dupAcks_ = 0;
  uint32_t limitedOut_ = 0;  // sent by limited transmit since the last new acknowledgement
  uint32_t delivered_ = 0;   // by the acknowledgement being read

  // Selective acknowledgement, sending side: what the peer holds, every segment in flight with its
  // sending time, and the tail probe.
  Scoreboard scoreboard_;
  Flight flight_;
  Rack rack_;
  QueueEstimate queue_;   // read at a loss, to tell the link's losses from a full queue's
  base::Time reorderAt_;  // a hole falls due for the loss check; zero: none waiting
  struct TailProbe {
    base::Time at;     // due; zero: not armed
    int sent = 0;      // probes sent since the last acknowledgement past the latest one
    uint32_t end = 0;  // sndNxt_ when the latest went out
    SackBlock copied;  // the segment the latest probe sent again, if it sent one; empty: none
  };
  TailProbe tailProbe_;

  // A recovery, begun by the loss check, duplicate acknowledgements or a time-out, and what it may
  // give back.
  struct Recovery {
    bool active = false;
    uint32_t end = 0;      // it ends once everything sent before this is acknowledged
    bool allLost = false;  // a time-out marked everything unreported as lost
    // Undoing a needless recovery: the window before it, and the resent segments of the recovery
    // not yet reported as duplicates (-1: nothing to undo).
    uint32_t priorCwnd = 0;
    uint32_t priorSsthresh = 0;
    int undoRetrans = -1;
    bool undone = false;
    // Proportional rate reduction (RFC 6937): what the peer took and what was sent since it began,
    // against the data in flight when it began.
    uint32_t prrDelivered = 0;
    uint32_t prrOut = 0;
    uint32_t recoverFs = 0;
  };
  Recovery recovery_;

  std::optional<base::Error> error_;
  bool changed_ = false;
  base::Time wakeAt_;
  std::condition_variable wake_;
};

}  // namespace platform::netstack
