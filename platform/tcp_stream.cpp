#include "platform/tcp_stream.h"

#include <atomic>

namespace platform {
namespace {

class TcpStream final : public Stream {
 public:
  TcpStream(const base::Clock& clock, std::unique_ptr<TcpConn> conn) : clock_(clock), conn_(std::move(conn)) {}
  ~TcpStream() override { Close(); }

  base::Result<size_t> Read(std::span<char> into) override {
    if (closed_) return base::Fail(base::Closed("tcp: closed"));
    if (passed()) return base::Fail(base::TimedOut("tcp: read: timed out"));
    if (into.empty()) return 0;
    arm();
    auto n = conn_->Read({reinterpret_cast<uint8_t*>(into.data()), into.size()});
    if (!n) return base::Fail(base::Wrap("tcp: read", n.error()));
    return *n;
  }

  base::Result<void> Write(std::string_view bytes) override {
    if (closed_) return base::Fail(base::Closed("tcp: closed"));
    if (passed()) return base::Fail(base::TimedOut("tcp: write: timed out"));
    arm();
    auto w = conn_->Write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (!w) return base::Fail(base::Wrap("tcp: write", w.error()));
    return {};
  }

  void SetDeadline(base::Time deadline) override { deadline_ = deadline; }

  void Close() override {
    closed_ = true;
    conn_->Close();
  }

 private:
  // Checked before every call too: a peer that always has data ready must not outlast the deadline.
  bool passed() const { return !deadline_.IsZero() && clock_.Now() >= deadline_; }

  void arm() {
    if (deadline_.IsZero()) {
      conn_->ClearDeadlines();
      return;
    }
    base::Duration left = deadline_ - clock_.Now();
    conn_->SetReadDeadline(left);
    conn_->SetWriteDeadline(left);
  }

  const base::Clock& clock_;
  std::unique_ptr<TcpConn> conn_;
  base::Time deadline_;
  std::atomic<bool> closed_ = false;
};

}  // namespace

std::unique_ptr<Stream> TcpStreamOver(const base::Clock& clock, std::unique_ptr<TcpConn> conn, base::Time deadline) {
  auto stream = std::make_unique<TcpStream>(clock, std::move(conn));
  stream->SetDeadline(deadline);
  return stream;
}

base::Duration DialLimit(const base::Clock& clock, base::Time deadline) {
  if (deadline.IsZero()) return base::Duration::max();
  return deadline - clock.Now();
}

}  // namespace platform
