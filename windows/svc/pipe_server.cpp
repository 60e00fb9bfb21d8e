#include "windows/svc/pipe_server.h"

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

PipeServer::PipeServer(std::unique_ptr<platform::PipeListener> listener, LineHandler handle, ServeLimits limits)
    : listener_(std::move(listener)), handle_(std::move(handle)), limits_(limits) {}

PipeServer::~PipeServer() { Stop(); }

void PipeServer::Start() { acceptor_ = std::thread([this] { acceptLoop(); }); }

void PipeServer::acceptLoop() {
  for (;;) {
    auto conn = listener_->Accept();
    if (!conn) return;
    std::lock_guard lock(mu_);
    if (stopping_) {
      (*conn)->Close();
      return;
    }
    reapDone();
    auto& c = connections_.emplace_back();
    c.conn = std::move(*conn);
    c.task = std::thread([this, &c] {
      Serve(*c.conn, handle_, limits_);
      std::lock_guard done(mu_);
      c.done = true;
    });
  }
}

// Joins the tasks of connections that have ended; called with mu_ held.
void PipeServer::reapDone() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      it->task.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void PipeServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  listener_->Close();
  if (acceptor_.joinable()) acceptor_.join();
  // Letting go of the listener also turns away clients still waiting to be accepted.
  listener_.reset();
  std::list<Connection> open;
  {
    std::lock_guard lock(mu_);
    for (auto& c : connections_) c.conn->Close();
    open.swap(connections_);
  }
  for (auto& c : open) c.task.join();
}

}  // namespace windows::svc
