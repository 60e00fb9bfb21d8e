#include "platform/win32/socket.h"

#include <array>
#include <chrono>
#include <cstring>

#include "platform/net.h"
#include "platform/win32/win_error.h"
#include "platform/win32/winsock_start.h"

namespace platform::win32 {
namespace {

std::atomic<int> liveSockets{0};

int64_t steadyNowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

base::Result<Handle> newEvent() {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return base::Fail(LastError("create event"));
  return event;
}

// The longest single wait; a longer deadline is waited for in several.
constexpr int64_t kLongestWait = 24 * 60 * 60 * 1000;

enum class Ended { Finished, Closed, DeadlinePassed, WaitFailed };

}  // namespace

base::Error WsaError(std::string_view what, int code) { return Win32Error(what, static_cast<uint32_t>(code)); }

base::Error LastWsaError(std::string_view what) { return WsaError(what, WSAGetLastError()); }

int64_t DeadlineFrom(base::Duration fromNow) {
  int64_t now = steadyNowNanos();
  int64_t add = fromNow.count();
  if (add > 0 && now > kNoDeadline - add) return kNoDeadline - 1;
  return now + add;
}

int64_t MillisecondsLeft(int64_t deadline, int64_t cap) {
  if (deadline == kNoDeadline) return cap;
  int64_t left = deadline - steadyNowNanos();
  if (left <= 0) return 0;
  int64_t ms = left / 1000000 + (left % 1000000 != 0 ? 1 : 0);
  return ms > cap ? cap : ms;
}

base::Result<std::unique_ptr<Socket>> Socket::Open(int family, int type, int protocol) {
  if (auto started = StartWinsock(); !started) return base::Fail(started.error());
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return base::Fail(LastWsaError("socket"));
  std::array<Handle, 3> events;
  for (auto& event : events) {
    auto made = newEvent();
    if (!made) {
      closesocket(s);
      return base::Fail(made.error());
    }
    event = std::move(*made);
  }
  return std::unique_ptr<Socket>(new Socket(s, std::move(events[0]), std::move(events[1]), std::move(events[2])));
}

Socket::Socket(SOCKET s, Handle closed, Handle read, Handle write)
    : s_(s), closedEvent_(std::move(closed)), readEvent_(std::move(read)), writeEvent_(std::move(write)) {
  liveSockets.fetch_add(1);
}

Socket::~Socket() {
  closesocket(s_);
  liveSockets.fetch_sub(1);
}

void Socket::ClearDeadlines() {
  readDeadline_.store(kNoDeadline);
  writeDeadline_.store(kNoDeadline);
}

void Socket::Close() {
  if (closed_.exchange(true)) return;
  SetEvent(closedEvent_.Get());
  shutdown(s_, SD_BOTH);  // fails harmlessly on sockets that are not connected
}

HANDLE Socket::prepare(Direction d) {
  HANDLE event = (d == Direction::Read ? readEvent_ : writeEvent_).Get();
  ResetEvent(event);
  return event;
}

base::Result<Finished> Socket::finish(Direction d, OVERLAPPED& ov, int started) {
  if (started != 0 && started != WSA_IO_PENDING) return Finished{0, 0, started};
  Ended ended = Ended::Finished;
  DWORD waitError = 0;
  if (started == WSA_IO_PENDING) {
    const auto& deadline = d == Direction::Read ? readDeadline_ : writeDeadline_;
    HANDLE waits[2] = {ov.hEvent, closedEvent_.Get()};
    for (;;) {
      int64_t ms = MillisecondsLeft(deadline.load(), kLongestWait);
      if (ms == 0) {
        ended = Ended::DeadlinePassed;
        break;
      }
      DWORD w = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(ms));
      if (w == WAIT_OBJECT_0) break;
      if (w == WAIT_OBJECT_0 + 1) {
        ended = Ended::Closed;
        break;
      }
      // A timed wait may end a little before its time: the loop looks at the clock again.
      if (w != WAIT_TIMEOUT) {
        waitError = GetLastError();
        ended = Ended::WaitFailed;
        break;
      }
    }
    if (ended != Ended::Finished) CancelIoEx(reinterpret_cast<HANDLE>(s_), &ov);
  }
  // Waits for the call's end, which after a cancel may still be its success.
  Finished done;
  if (!WSAGetOverlappedResult(s_, &ov, &done.bytes, TRUE, &done.flags)) done.error = WSAGetLastError();
  if (done.error == WSA_OPERATION_ABORTED || (done.error != 0 && Closed())) {
    if (ended == Ended::DeadlinePassed) return base::Fail(TimedOutError());
    if (ended == Ended::WaitFailed) return base::Fail(Win32Error("wait", waitError));
    return base::Fail(ClosedError());
  }
  return done;
}

AddrPort Socket::LocalAddr() const {
  sockaddr_storage s{};
  int len = sizeof s;
  if (getsockname(s_, reinterpret_cast<sockaddr*>(&s), &len) != 0) return {};
  return FromSockaddr(s);
}

AddrPort Socket::RemoteAddr() const {
  sockaddr_storage s{};
  int len = sizeof s;
  if (getpeername(s_, reinterpret_cast<sockaddr*>(&s), &len) != 0) return {};
  return FromSockaddr(s);
}

base::Result<size_t> StreamRead(Socket& s, std::span<uint8_t> into) {
  WSABUF buf{static_cast<ULONG>(std::min<size_t>(into.size(), ULONG_MAX)), reinterpret_cast<char*>(into.data())};
  DWORD flags = 0;
  auto done =
      s.Run(Direction::Read, [&](OVERLAPPED* ov) { return WSARecv(s.Raw(), &buf, 1, nullptr, &flags, ov, nullptr); });
  if (!done) return base::Fail(done.error());
  if (done->error != 0) return base::Fail(WsaError("recv", done->error));
  // Our own Close shuts the socket down, which reads as an end: say closed instead.
  if (done->bytes == 0 && s.Closed()) return base::Fail(ClosedError());
  return static_cast<size_t>(done->bytes);
}

base::Result<> StreamWrite(Socket& s, std::span<const uint8_t> data) {
  size_t sent = 0;
  while (sent < data.size()) {
    std::span<const uint8_t> rest = data.subspan(sent);
    WSABUF buf{static_cast<ULONG>(std::min<size_t>(rest.size(), ULONG_MAX)),
               const_cast<char*>(reinterpret_cast<const char*>(rest.data()))};
    auto done =
        s.Run(Direction::Write, [&](OVERLAPPED* ov) { return WSASend(s.Raw(), &buf, 1, nullptr, 0, ov, nullptr); });
    if (!done) return base::Fail(done.error());
    if (done->error != 0) return base::Fail(WsaError("send", done->error));
    sent += done->bytes;
  }
  return {};
}

base::Result<> StreamCloseWrite(Socket& s) {
  if (s.Closed()) return base::Fail(ClosedError());
  if (shutdown(s.Raw(), SD_SEND) != 0) return base::Fail(LastWsaError("shutdown"));
  return {};
}

}  // namespace platform::win32

namespace platform {

int OpenSockets() { return win32::liveSockets.load(); }

}  // namespace platform
