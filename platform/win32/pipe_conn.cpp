// One connected pipe handle, either end. Every read and write is overlapped and waits on three
// events: its own completion, the connection's close, and a move of its deadline. A close or a
// passed deadline cancels the transfer (CancelIoEx) and waits for the cancel to land, so no
// transfer outlives the call that started it.

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <shared_mutex>

#include "platform/win32/pipes.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

constexpr int64_t kNoDeadline = INT64_MAX;
constexpr size_t kMostPerCall = size_t{1} << 30;
enum class Way { Read, Write };

const char* nameOf(Way way) { return way == Way::Read ? "read" : "write"; }

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Handle newEvent(bool manualReset) { return Handle(CreateEventW(nullptr, manualReset, FALSE, nullptr)); }

// The other end closed its handle: for a read, the end of the stream.
bool endedByPeer(DWORD err) { return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED; }

enum class Stop { Completed, Closed, Deadline, Failed };

struct Direction {
  Handle done = newEvent(true);    // the transfer under way completed
  Handle moved = newEvent(false);  // the deadline changed while a transfer waits
  std::atomic<int64_t> deadline{kNoDeadline};
  std::mutex one;  // one read (or one write) at a time

  bool Ready() const { return done && moved; }
};

class PipeConn final : public Conn {
 public:
  explicit PipeConn(Handle pipe) : pipe_(std::move(pipe)) {}
  ~PipeConn() override { Close(); }

  bool Ready() const { return closed_ && read_.Ready() && write_.Ready(); }

  base::Result<size_t> Read(std::span<uint8_t> into) override {
    std::lock_guard one(read_.one);
    std::shared_lock use(inUse_);
    for (;;) {
      DWORD want = static_cast<DWORD>(std::min(into.size(), kMostPerCall));
      auto n = transfer(read_, Way::Read,
                        [&](OVERLAPPED* ov) { return ReadFile(pipe_.Get(), into.data(), want, nullptr, ov); });
      if (!n && n.error().IsEndOfStream()) return 0;
      if (!n) return base::Fail(n.error());
      // In byte mode an empty write of the other side carries nothing: wait for bytes.
      if (*n > 0 || into.empty()) return static_cast<size_t>(*n);
    }
  }

  base::Result<> Write(std::span<const uint8_t> data) override {
    std::lock_guard one(write_.one);
    std::shared_lock use(inUse_);
    while (!data.empty()) {
      DWORD give = static_cast<DWORD>(std::min(data.size(), kMostPerCall));
      auto n = transfer(write_, Way::Write,
                        [&](OVERLAPPED* ov) { return WriteFile(pipe_.Get(), data.data(), give, nullptr, ov); });
      if (!n) return base::Fail(n.error());
      if (*n == 0) return base::Fail("pipe: write: the pipe took nothing");
      data = data.subspan(*n);
    }
    return {};
  }

  void SetReadDeadline(base::Duration fromNow) override { setDeadline(read_, deadlineFrom(fromNow)); }
  void SetWriteDeadline(base::Duration fromNow) override { setDeadline(write_, deadlineFrom(fromNow)); }
  void ClearDeadlines() override {
    setDeadline(read_, kNoDeadline);
    setDeadline(write_, kNoDeadline);
  }

  // A byte-mode pipe has no half-close: its ends close whole, and an empty write carries no
  // end. Nothing waits to be flushed either: every Write returns only once the pipe has taken
  // all its bytes. So the connection stays as it was and the caller learns why.
  base::Result<> CloseWrite() override {
    if (isClosed_.load()) return base::Fail(ClosedError());
    return base::Fail(base::Wrap("pipe", NoHalfCloseError()));
  }

  void Close() override {
    if (isClosed_.exchange(true)) return;
    SetEvent(closed_.Get());
    std::unique_lock alone(inUse_);
    pipe_.Reset();
  }

 private:
  static int64_t deadlineFrom(base::Duration fromNow) {
    int64_t now = steadyNanos(), add = fromNow.count();
    if (add > 0 && now > kNoDeadline - 1 - add) return kNoDeadline - 1;
    return now + add;
  }

  static void setDeadline(Direction& d, int64_t at) {
    d.deadline.store(at);
    SetEvent(d.moved.Get());
  }

  // Milliseconds to wait before the deadline: INFINITE for none, 0 once passed.
  static DWORD waitLeft(const Direction& d) {
    int64_t at = d.deadline.load();
    if (at == kNoDeadline) return INFINITE;
    int64_t left = at - steadyNanos();
    if (left <= 0) return 0;
    int64_t ms = (left + 999999) / 1000000;
    return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  }

  // Waits until the transfer completes, the connection closes or the deadline passes.
  Stop waitFor(Direction& d) {
    HANDLE events[] = {d.done.Get(), closed_.Get(), d.moved.Get()};
    for (;;) {
      DWORD left = waitLeft(d);
      if (left == 0) return Stop::Deadline;
      DWORD w = WaitForMultipleObjects(3, events, FALSE, left);
      if (w == WAIT_OBJECT_0) return Stop::Completed;
      if (w == WAIT_OBJECT_0 + 1) return Stop::Closed;
      if (w != WAIT_OBJECT_0 + 2 && w != WAIT_TIMEOUT) return Stop::Failed;
    }
  }

  // Runs one overlapped transfer to its end: the bytes it moved, or why it moved none (for a
  // read, EndOfStreamError once the other end has closed).
  template <typename Start>
  base::Result<DWORD> transfer(Direction& d, Way way, Start start) {
    if (isClosed_.load()) return base::Fail(ClosedError());
    if (waitLeft(d) == 0) return base::Fail(TimedOutError());
    OVERLAPPED ov{};
    ov.hEvent = d.done.Get();
    ResetEvent(ov.hEvent);
    Stop stop = Stop::Completed;
    if (!start(&ov)) {
      DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) return failure(way, err);
      stop = waitFor(d);
      if (stop != Stop::Completed) CancelIoEx(pipe_.Get(), &ov);
    }
    DWORD n = 0;
    // Bytes that moved before a cancel landed are kept: they are in the caller's buffer or
    // with the other side already.
    if (GetOverlappedResult(pipe_.Get(), &ov, &n, TRUE)) return n;
    DWORD err = GetLastError();
    if (err == ERROR_OPERATION_ABORTED && stop == Stop::Closed) return base::Fail(ClosedError());
    if (err == ERROR_OPERATION_ABORTED && stop == Stop::Deadline) return base::Fail(TimedOutError());
    return failure(way, err);
  }

  base::Result<DWORD> failure(Way way, DWORD err) const {
    if (isClosed_.load()) return base::Fail(ClosedError());
    if (endedByPeer(err) && way == Way::Read) return base::Fail(EndOfStreamError());
    return base::Fail(Win32Error(std::string("pipe: ") + nameOf(way), err));
  }

  Handle pipe_;
  Handle closed_ = newEvent(true);  // set once, by Close
  std::atomic<bool> isClosed_{false};
  // Transfers hold it shared; Close takes it alone before it lets go of the handle, so that no
  // call ever meets a handle number the system has given to something else meanwhile.
  std::shared_mutex inUse_;
  Direction read_, write_;
};

}  // namespace

base::Result<std::unique_ptr<Conn>> PipeConnection(Handle pipe) {
  auto conn = std::make_unique<PipeConn>(std::move(pipe));
  if (!conn->Ready()) return base::Fail(LastError("pipe: make the connection's events"));
  return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace platform::win32
