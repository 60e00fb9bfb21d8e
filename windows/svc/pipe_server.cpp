#include "windows/svc/pipe_server.h"

#include <algorithm>
#include <system_error>

#include "windows/svc/pipe_line.h"

namespace windows::svc {
namespace {

base::Result<> writeAll(platform::Conn& conn, std::string_view bytes) {
  return conn.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

void Serve(platform::Conn& conn, const LineHandler& handle, const ServeLimits& limits) {
  LineReader reader(conn, kMaxRequestLine, kMaxRequestLine);
  std::string reply;
  for (;;) {
    conn.SetReadDeadline(limits.read);
    auto line = reader.Next();
    if (!line) break;
    reply.clear();
    if (!handle(*line, reply)) break;
    reply.push_back('\n');
    conn.SetWriteDeadline(limits.write);
    if (!writeAll(conn, reply)) break;
  }
  conn.Close();
}

base::Result<std::unique_ptr<platform::PipeListener>> ListenPipe(platform::Pipes& pipes) {
  platform::PipeSpec spec{std::string(kPipeName), std::string(kPipeSecurity), kPipeInBuffer, kPipeOutBuffer};
  auto listener = pipes.Listen(spec);
  if (!listener) return base::Fail(base::Wrap("listen on " + spec.name, listener.error()));
  return listener;
}

// A served connection that a stop closes at once while it waits for a request, and otherwise
// as soon as the reply under way is written and the next wait would begin.
class PipeServer::Served final : public platform::Conn {
 public:
  explicit Served(std::unique_ptr<platform::Conn> conn) : conn_(std::move(conn)) {}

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
  base::Result<> Write(std::span<const uint8_t> data) override { return conn_->Write(data); }
  void SetReadDeadline(base::Duration fromNow) override { conn_->SetReadDeadline(fromNow); }
  void SetWriteDeadline(base::Duration fromNow) override { conn_->SetWriteDeadline(fromNow); }
  void ClearDeadlines() override { conn_->ClearDeadlines(); }
  base::Result<> CloseWrite() override { return conn_->CloseWrite(); }
  void Close() override { conn_->Close(); }

  void CloseWhenIdle() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (reading_) conn_->Close();
  }

  // Closes the connection if it waits for a request; whether it did.
  bool CloseIfIdle() {
    std::lock_guard lock(mu_);
    if (!reading_ || stopping_) return false;
    stopping_ = true;
    conn_->Close();
    return true;
  }

 private:
  std::unique_ptr<platform::Conn> conn_;
  std::mutex mu_;
  bool reading_ = false;
  bool stopping_ = false;
};

PipeServer::PipeServer(std::unique_ptr<platform::PipeListener> listener, LineHandler handle, ServeLimits limits)
    : listener_(std::move(listener)), shared_(std::make_shared<Shared>()) {
  shared_->handle = std::move(handle);
  shared_->limits = limits;
}

PipeServer::~PipeServer() { Stop(); }

void PipeServer::Start() { acceptor_ = std::thread([this] { acceptLoop(); }); }

// A failed accept never ends the loop: only Close of the listener does. Running out of open
// files leaves the client in the listener's queue until a pause later, when some may be free.
void PipeServer::acceptLoop() {
  Shared& s = *shared_;
  for (;;) {
    auto conn = listener_->Accept();
    std::unique_lock lock(s.mu);
    if (s.stopping) {
      if (conn) (*conn)->Close();
      return;
    }
    if (!conn) {
      if (conn.error().IsClosed()) return;
      s.changed.wait_for(lock, s.limits.acceptPause, [&s] { return s.stopping; });
      continue;
    }
    // At the bound the oldest connection that waits for a request makes room, so that a
    // flood of idle clients cannot shut a new one out; with none idle, the new one is closed.
    if (s.open.size() >= s.limits.connections &&
        std::none_of(s.open.begin(), s.open.end(), [](const auto& c) { return c->CloseIfIdle(); })) {
      lock.unlock();
      (*conn)->Close();
      continue;
    }
    auto at = s.open.insert(s.open.end(), std::make_shared<Served>(std::move(*conn)));
    lock.unlock();
    try {
      std::thread([shared = shared_, at] { serveOne(shared, at); }).detach();
    } catch (const std::system_error&) {
      // No task could be made for it: the client is turned away, the others stay served.
      lock.lock();
      std::shared_ptr<Served> c = std::move(*at);
      s.open.erase(at);
      lock.unlock();
      c->Close();
    }
  }
}

void PipeServer::serveOne(const std::shared_ptr<Shared>& shared, Open::iterator at) {
  std::shared_ptr<Served> conn = *at;
  Serve(*conn, shared->handle, shared->limits);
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
  }
  listener_->Close();
  if (acceptor_.joinable()) acceptor_.join();
  // Letting go of the listener also turns away clients still waiting to be accepted.
  listener_.reset();
  std::unique_lock lock(s.mu);
  for (auto& c : s.open) c->CloseWhenIdle();
  if (!s.changed.wait_for(lock, s.limits.stopWait, [&s] { return s.open.empty(); })) {
    for (auto& c : s.open) c->Close();
  }
}

}  // namespace windows::svc
