#include "windows/svc/pipe_server.h"

#include <algorithm>
#include <optional>
#include <vector>
#include <system_error>

#include "windows/svc/pipe_line.h"

namespace windows::svc {
namespace {

base::Result<> writeAll(platform::Conn& conn, std::string_view bytes) {
  return conn.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The loop of one connection: each request line made into its work, which `run` carries out
// into the reply, or refuses (the connection closed meanwhile), which ends the connection.
template <typename Run>
void serveLines(platform::Conn& conn, const LineHandler& handle, const ServeLimits& limits, Run run) {
  LineReader reader(conn, kMaxRequestLine, kMaxRequestLine);
  std::string reply;
  for (;;) {
    conn.SetReadDeadline(limits.read);
    auto line = reader.Next();
    if (!line) break;
    auto work = handle(*line);
    if (!work) break;
    reply.clear();
    if (!run(*work, reply)) break;
    reply.push_back('\n');
    conn.SetWriteDeadline(limits.write);
    if (!writeAll(conn, reply)) break;
  }
  conn.Close();
}

}  // namespace

LineHandler EveryLine(std::function<void(std::string_view line, std::string& reply)> answer) {
  auto answers = std::make_shared<const decltype(answer)>(std::move(answer));
  return [answers](std::string_view line) -> base::Result<LineWork> {
    return LineWork{Pace::Quick, [answers, line = std::string(line)](std::string& reply) { (*answers)(line, reply); }};
  };
}

void Serve(platform::Conn& conn, const LineHandler& handle, const ServeLimits& limits) {
  serveLines(conn, handle, limits, [](LineWork& work, std::string& reply) {
    work.answer(reply);
    return true;
  });
}

base::Result<std::unique_ptr<platform::PipeListener>> ListenPipe(platform::Pipes& pipes) {
  platform::PipeSpec spec{std::string(kPipeName), std::string(kPipeSecurity), kPipeInBuffer, kPipeOutBuffer};
  auto listener = pipes.Listen(spec);
  if (!listener) return base::Fail(base::Wrap("listen on " + spec.name, listener.error()));
  return listener;
}

// A served connection that a stop closes at once while it waits for a request, and otherwise
// as soon as the reply under way is written and the next wait would begin. It tells what it
// does, so that a full pipe can choose who gives way, and counts its writes, so that the stall
// watch can tell a reply its client does not take from the next one.
class PipeServer::Served final : public platform::Conn {
 public:
  Served(std::unique_ptr<platform::Conn> conn, platform::PipeClient client)
      : conn_(std::move(conn)), client_(std::move(client)) {}

  base::Result<size_t> Read(std::span<uint8_t> into) override {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return base::Fail(platform::ClosedError());
      reading_ = true;
    }
    auto n = conn_->Read(into);
    std::lock_guard lock(mu_);
    reading_ = false;
    return n;
  }
  base::Result<> Write(std::span<const uint8_t> data) override {
    {
      std::lock_guard lock(mu_);
      writing_ = true;
      ++write_;
    }
    auto done = conn_->Write(data);
    std::lock_guard lock(mu_);
    writing_ = false;
    return done;
  }
  void SetReadDeadline(base::Duration fromNow) override { conn_->SetReadDeadline(fromNow); }
  void SetWriteDeadline(base::Duration fromNow) override { conn_->SetWriteDeadline(fromNow); }
  void ClearDeadlines() override { conn_->ClearDeadlines(); }
  base::Result<> CloseWrite() override { return conn_->CloseWrite(); }
  void Close() override { conn_->Close(); }

  const platform::PipeClient& Client() const { return client_; }

  void CloseWhenIdle() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (reading_) conn_->Close();
  }

  void SetQueued(bool queued) {
    std::lock_guard lock(mu_);
    queued_ = queued;
  }
  // Woken when its request is given its turn, when it closes, and at the stop; waited on with
  // the server's lock.
  std::condition_variable turn;
  bool Closing() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  // What it does now; nothing once it is closing.
  std::optional<Doing> Now() {
    std::lock_guard lock(mu_);
    if (stopping_) return std::nullopt;
    if (reading_) return Doing::Waiting;
    if (queued_) return Doing::Queued;
    if (writing_) return stalled_ == write_ ? Doing::Stalled : Doing::Writing;
    return Doing::Handling;
  }

  // Closes it to make room, if it still waits for a request or its turn, or still stalls in
  // the same write as when it was looked at; whether it did.
  bool GiveWay(Doing seen) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    bool still = seen == Doing::Waiting  ? reading_
                 : seen == Doing::Queued ? queued_
                                         : seen == Doing::Stalled && writing_ && stalled_ == write_;
    if (!still) return false;
    stopping_ = true;
    conn_->Close();
    return true;
  }

  // The stall watch's look: a write that was under way at the last look too is stalled.
  // Whether it was found stalled just now.
  bool Watch() {
    std::lock_guard lock(mu_);
    if (!writing_) {
      seen_ = 0;
    } else if (seen_ == write_) {
      if (stalled_ == write_) return false;
      stalled_ = write_;
      return true;
    } else {
      seen_ = write_;
    }
    return false;
  }

 private:
  std::unique_ptr<platform::Conn> conn_;
  const platform::PipeClient client_;
  std::mutex mu_;
  bool reading_ = false;
  bool queued_ = false;
  bool writing_ = false;
  bool stopping_ = false;
  uint64_t write_ = 0;    // the writes begun, the one under way included; the first is 1
  uint64_t seen_ = 0;     // the write under way at the watch's last look, 0 for none
  uint64_t stalled_ = 0;  // the write found stalled, 0 for none
};

PipeServer::PipeServer(std::unique_ptr<platform::PipeListener> listener, LineHandler handle, ServeLimits limits)
    : listener_(std::move(listener)), shared_(std::make_shared<Shared>()) {
  shared_->handle = std::move(handle);
  shared_->limits = limits;
  shared_->turns = Turns(limits.turns);
}

PipeServer::~PipeServer() { Stop(); }

void PipeServer::Start() {
  acceptor_ = std::thread([this] { acceptLoop(); });
  watch_ = std::thread([this] { stallWatch(); });
}

// A failed accept never ends the loop: only Close of the listener does. Running out of open
// files leaves the client in the listener's queue until a pause later, when some may be free.
void PipeServer::acceptLoop() {
  Shared& s = *shared_;
  for (;;) {
    auto conn = listener_->Accept();
    std::unique_lock lock(s.mu);
    if (s.stopping) {
      if (conn) conn->conn->Close();
      return;
    }
    if (!conn) {
      if (conn.error().IsClosed()) return;
      s.changed.wait_for(lock, s.limits.acceptPause, [&s] { return s.stopping; });
      continue;
    }
    Admission admission = makeRoom(s, conn->client);
    // A few newcomers wait, each in its own task, for a reply under way to stall; the rest of a
    // flood is turned away at once, so that accepting never waits.
    bool waits = admission == Admission::Soon && s.waiting < s.limits.bound.room;
    if (admission != Admission::Admitted && !waits) {
      lock.unlock();
      conn->conn->Close();
      continue;
    }
    auto served = std::make_shared<Served>(std::move(conn->conn), std::move(conn->client));
    std::optional<Open::iterator> at;
    if (waits) {
      ++s.waiting;
    } else {
      at = s.open.insert(s.open.end(), served);
    }
    lock.unlock();
    try {
      std::thread([shared = shared_, served, at] {
        if (at) {
          serveOne(shared, *at);
        } else if (auto admitted = awaitRoom(*shared, served)) {
          serveOne(shared, *admitted);
        }
      }).detach();
    } catch (const std::system_error&) {
      // No task could be made for it: the client is turned away, the others stay served.
      lock.lock();
      if (at) s.open.erase(*at);
      if (waits) --s.waiting;
      lock.unlock();
      served->Close();
    }
  }
}

PipeServer::Admission PipeServer::makeRoom(Shared& s, const platform::PipeClient& newcomer) {
  // A connection may begin another step between the look and the close: then look again.
  for (int look = 0; look < 3; ++look) {
    std::vector<Held> held;
    std::vector<Served*> served;
    held.reserve(s.open.size());
    served.reserve(s.open.size());
    for (const auto& c : s.open) {
      if (auto now = c->Now()) {
        held.push_back({&c->Client(), *now});
        served.push_back(c.get());
      }
    }
    Room room = MakeRoom(held, newcomer, s.limits.bound);
    if (!room.admit) return room.soon ? Admission::Soon : Admission::Refused;
    if (!room.closing) return Admission::Admitted;
    if (served[*room.closing]->GiveWay(held[*room.closing].doing)) {
      served[*room.closing]->turn.notify_all();  // a request that waited for its turn leaves the queue
      return Admission::Admitted;
    }
  }
  return Admission::Refused;
}

std::optional<PipeServer::Open::iterator> PipeServer::awaitRoom(Shared& s, const std::shared_ptr<Served>& served) {
  std::unique_lock lock(s.mu);
  Admission admission = Admission::Soon;
  // Each look of the stall watch, and each end of a connection, may have made room.
  s.changed.wait_for(lock, s.limits.stall,
                     [&] { return s.stopping || (admission = makeRoom(s, served->Client())) != Admission::Soon; });
  --s.waiting;
  if (s.stopping || admission != Admission::Admitted) {
    lock.unlock();
    served->Close();
    return std::nullopt;
  }
  return s.open.insert(s.open.end(), served);
}

void PipeServer::stallWatch() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  while (!s.changed.wait_for(lock, s.limits.stall / 2, [&s] { return s.stopping; })) {
    bool stalled = false;
    for (const auto& c : s.open) stalled = c->Watch() || stalled;
    if (stalled) s.changed.notify_all();
  }
}

bool PipeServer::takeTurn(Shared& s, Served& served, Pace pace) {
  std::unique_lock lock(s.mu);
  if (s.turns.TryTake(served.Client(), pace)) return true;
  Turns::Ticket ticket = s.turns.Queue(served.Client(), pace);
  s.queued[ticket] = &served;
  served.SetQueued(true);
  bool mine = false;
  served.turn.wait(lock, [&] { return (mine = s.turns.Claim(ticket)) || s.stopping || served.Closing(); });
  served.SetQueued(false);
  s.queued.erase(ticket);
  if (!mine) wake(s, s.turns.Forget(ticket));
  return mine;
}

void PipeServer::wake(Shared& s, const std::vector<Turns::Ticket>& given) {
  for (Turns::Ticket t : given) {
    if (auto at = s.queued.find(t); at != s.queued.end()) at->second->turn.notify_all();
  }
}

void PipeServer::serveOne(const std::shared_ptr<Shared>& shared, Open::iterator at) {
  std::shared_ptr<Served> conn = *at;
  Shared& s = *shared;
  serveLines(*conn, s.handle, s.limits, [&s, &conn](LineWork& work, std::string& reply) {
    if (!takeTurn(s, *conn, work.pace)) return false;
    work.answer(reply);
    std::lock_guard lock(s.mu);
    wake(s, s.turns.Give(conn->Client(), work.pace));
    return true;
  });
  std::lock_guard lock(shared->mu);
  shared->open.erase(at);
  shared->changed.notify_all();
}

void PipeServer::Stop() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
    s.changed.notify_all();
    for (auto& [ticket, served] : s.queued) served->turn.notify_all();
  }
  listener_->Close();
  if (acceptor_.joinable()) acceptor_.join();
  if (watch_.joinable()) watch_.join();
  // Letting go of the listener also turns away clients still waiting to be accepted.
  listener_.reset();
  std::unique_lock lock(s.mu);
  for (auto& c : s.open) c->CloseWhenIdle();
  if (!s.changed.wait_for(lock, s.limits.stopWait, [&s] { return s.open.empty(); })) {
    for (auto& c : s.open) c->Close();
  }
}

}  // namespace windows::svc
