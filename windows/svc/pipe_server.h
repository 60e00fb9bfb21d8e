#pragma once

// The service side of the named pipe: the listener on \\.\pipe\corvane and, per connection,
// the loop that reads one request line, has it handled and writes the reply line, again and
// again until the connection ends. Each connection is served in a task of its own; a request
// is read only after the previous reply was written.

#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/pipe.h"
#include "windows/svc/pipe_room.h"
#include "windows/svc/pipe_turns.h"

namespace windows::svc {

inline constexpr std::string_view kPipeName = "\\\\.\\pipe\\corvane";
// All rights to the system account and administrators; read and write to interactive users.
inline constexpr std::string_view kPipeSecurity = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";
inline constexpr size_t kPipeInBuffer = 65536;
inline constexpr size_t kPipeOutBuffer = 1048576;
// The longest request line, its line feed included.
inline constexpr size_t kMaxRequestLine = 65536;

struct ServeLimits {
  base::Duration read = base::seconds(600);  // waiting for a request, from the start of the wait
  base::Duration write = base::seconds(60);  // writing its reply
  // Connections served at once, so that a flood of clients can take neither every open file
  // nor the service's stop, shared among the clients as MakeRoom (pipe_room.h) tells: the
  // newcomer to a full pipe takes the place of a connection of a client that holds more, or is
  // closed at once. A connection can take two descriptors, so this many stay well inside the
  // common limit of 1,024 open files.
  ConnectionBound bound{};
  // Requests of one account, and of one process, handled at once (pipe_turns.h): a client that
  // keeps many requests in hand waits for its own turns and not everyone else.
  TurnLimits turns{};
  // A reply that its client leaves untaken this long (half of it at least) counts as stalled:
  // once the bound is reached, its connection is the first to go, long before the write limit.
  base::Duration stall = base::seconds(1);
  // After a failed accept (too many open files), the pause before the next try.
  base::Duration acceptPause = base::milliseconds(100);
  // How long Stop waits for the requests under way once their connections are closed.
  base::Duration stopWait = base::seconds(2);
};

// One request read from its line: its pace, which tells the share of turns it waits for, and
// the work that answers it. The work writes the reply's text (without the line feed) into
// `reply`, which arrives empty: the connection's own buffer, kept from request to request so
// that large replies do not allocate afresh each time.
struct LineWork {
  Pace pace = Pace::Quick;
  std::function<void(std::string& reply)> answer;
};

// What the service makes of one request line: the work that answers it, or a failure when the
// line is not a request, which ends the connection without a reply. Called before the request
// waits for its turn, so it only reads the line.
using LineHandler = std::function<base::Result<LineWork>(std::string_view line)>;

// A handler that takes every line as a quick request and answers it with `answer`.
LineHandler EveryLine(std::function<void(std::string_view line, std::string& reply)> answer);

// Serves one connection until it ends, then closes it.
void Serve(platform::Conn& conn, const LineHandler& handle, const ServeLimits& limits = {});

// Opens the service's pipe with its name, security and buffers.
base::Result<std::unique_ptr<platform::PipeListener>> ListenPipe(platform::Pipes& pipes);

// Accepts connections on a listener and serves each in a task of its own until Stop.
class PipeServer {
 public:
  PipeServer(std::unique_ptr<platform::PipeListener> listener, LineHandler handle, ServeLimits limits = {});
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Starts the accepting task.
  void Start();
  // Closes the listener and every connection that waits for a request or for its turn; a
  // connection whose request is under way closes once its reply is written, or after
  // limits.stopWait at the latest, when its request keeps running on its own and its reply goes
  // nowhere. No connection is accepted afterwards. Safe to call more than once.
  void Stop();

 private:
  class Served;
  using Open = std::list<std::shared_ptr<Served>>;
  // What the connection tasks share with the server; a task that outlives Stop keeps it.
  struct Shared {
    LineHandler handle;
    ServeLimits limits;
    std::mutex mu;
    std::condition_variable changed;  // a connection ended, or the server began to stop
    Open open;
    Turns turns;
    std::map<Turns::Ticket, Served*> queued;  // requests waiting for their turn, each woken alone
    size_t waiting = 0;                       // newcomers waiting for room
    bool stopping = false;
  };
  void acceptLoop();
  // Tells the replies that stay untaken from those under way, every half of limits.stall.
  void stallWatch();
  enum class Admission { Admitted, Soon, Refused };
  // Whether the newcomer is served (then the connection that gives way to it is closed), may be
  // once a reply under way stalls, or is not. Under s.mu.
  static Admission makeRoom(Shared& s, const platform::PipeClient& newcomer);
  // Waits up to limits.stall for room for a newcomer that makeRoom told Soon: its place among
  // the open connections, or nothing when it was closed.
  static std::optional<Open::iterator> awaitRoom(Shared& s, const std::shared_ptr<Served>& served);
  // Waits for the turn of a request read on the connection; false when the connection closed
  // or the server stops first.
  static bool takeTurn(Shared& s, Served& served, Pace pace);
  // Wakes the requests that were given their turns. Under s.mu.
  static void wake(Shared& s, const std::vector<Turns::Ticket>& given);
  static void serveOne(const std::shared_ptr<Shared>& shared, Open::iterator at);

  std::unique_ptr<platform::PipeListener> listener_;
  std::shared_ptr<Shared> shared_;
  std::thread acceptor_;
  std::thread watch_;
};

}  // namespace windows::svc
