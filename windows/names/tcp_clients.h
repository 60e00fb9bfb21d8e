#pragma once

// The open TCP connections of one run of the answerer, and who makes room when there are too
// many. A connection is fresh from its accept until its first question is read, busy while an
// answer is made (which may take seconds when the upstream servers are slow), and idle while
// it waits for its next question. One client may hold only so many, and all together only so
// many:
// - at its own client's share, the oldest idle connection of its address goes, else one of its
//   own: a client that fills its share only ever pushes itself out;
// - at the whole bound, one of the client holding the most goes, never the only one of a
//   client: when every client holds one, the newcomer is turned away.
// Of a client's connections an idle one goes first, the oldest, then the longest busy one, and
// a fresh one last: a newcomer has the time to send its first question, however many others
// its client's flood brings.
// A client is an address, and on loopback, where every local program shares the address, also
// the program's process, looked up in the system's table of connections. A look costs
// milliseconds and a flood brings newcomers faster than that, so those of an address are told
// apart a batch at a time: once the address holds more than a client's share and
// TellApartAfter of its connections are not known yet, and at the whole bound before its
// unknown ones would be taken for one client while it holds more than a share. A program past its share then pushes out
// its own; until then it may hold up to a batch more. Below the share, for idle connections, and while none of the
// address waits for an answer, the address alone counts: an idle connection costs its program nothing to lose, and of a
// silent crowd the oldest had the longest time to ask.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <functional>
#include <span>
#include <vector>

#include "base/address.h"
#include "base/stop.h"
#include "platform/net.h"
#include "platform/socket_owner.h"

namespace windows::names {

// Who is at the other end of a connection: its address, and its process where known (0 when
// not).
struct TcpClient {
  base::Address address;
  uint32_t process = 0;
  bool operator==(const TcpClient&) const = default;
};

class TcpClients {
 public:
  // The processes at the far end of connections, 0 where unknown (platform::LocalPeerProcesses).
  // `likely` names processes to look at first.
  using Owners =
      std::function<std::vector<uint32_t>(std::span<const platform::TcpEnds> ends, std::span<const uint32_t> likely)>;

  // Newcomers of a loopback address past its share told apart with one look.
  static constexpr size_t TellApartAfter = 8;

  // Without `owners` a client is its address alone.
  TcpClients(size_t total, size_t perClient, Owners owners = {})
      : total_(total), perClient_(perClient), owners_(std::move(owners)) {}

  // Takes a new connection in, fresh, closing another to make room when a bound is reached.
  // False after CloseAll, and at the whole bound when no client holds more than one: the caller
  // closes the connection.
  // `closed` is stopped whenever the connection is closed here, so that its work ends too.
  bool Admit(const std::shared_ptr<platform::TcpConn>& conn, base::StopSource closed = {});
  // The connection has read a whole question, or has written its answer and waits again.
  void Busy(const platform::Conn& conn);
  void Idle(const platform::Conn& conn);
  // The connection has ended; nothing when it was closed to make room.
  void Remove(const platform::Conn& conn);
  // Closes every connection and refuses all later ones.
  void CloseAll();

 private:
  // What a connection does, in the order in which its client's connections give way.
  enum class Doing { Idle, Busy, Fresh };
  struct Entry {
    std::shared_ptr<platform::TcpConn> conn;
    TcpClient from;
    Doing doing = Doing::Fresh;
    uint64_t since = 0;   // order of its accept, or of becoming idle or busy; smaller is older
    bool looked = false;  // its process was looked for
    base::StopSource closed;
  };
  using Entries = std::map<const platform::Conn*, Entry>;

  // Closes the first to give way among the connections `pick` selects that do no later than
  // `last`; false when there is none.
  template <typename Pick>
  bool closeFirst(Pick pick, Doing last);
  // The client holding the most connections.
  TcpClient largest() const;
  // Whether the address's programs are told apart by their processes.
  bool local(const base::Address& address) const;
  // Whether the address has connections whose process was not looked for yet.
  bool unknownOf(const base::Address& address) const;
  // Whether a connection of the address waits for its answer: only then does it matter whose
  // its connections are.
  bool asking(const base::Address& address) const;
  // Looks up the processes of those connections, with one look, and has each program past its
  // share push out its own.
  void tellApart(const base::Address& address);
  size_t count(const std::function<bool(const Entry&)>& pick) const;

  const size_t total_, perClient_;
  const Owners owners_;
  std::mutex mu_;
  Entries open_;
  uint64_t order_ = 0;
  bool closed_ = false;
};

}  // namespace windows::names
