// The server: Listen makes the first instance; each Accept hands out the waiting instance once
// a client has met it and makes the next one at once, already waiting for its client, so that
// clients rarely find every instance busy and the name is never free for another program while
// the listener lives.

#include "base/windows_api.h"
#include <sddl.h>

#include <algorithm>
#include <mutex>

#include "platform/win32/pipe_identity.h"
#include "platform/win32/pipes.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

constexpr DWORD kMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

DWORD bufferSize(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, MAXDWORD)); }

// The client behind a connected instance: its process as the pipe names it, and that process's
// account. A client that ended already, or whose process this one may not open, has none.
PipeClient clientOf(HANDLE instance) {
  PipeClient client;
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(instance, &pid) || pid == 0) return client;
  client.process = static_cast<uint32_t>(pid);
  if (auto account = ProcessAccount(pid)) client.account = std::move(*account);
  return client;
}

struct Instances {
  std::wstring path;
  std::string name;
  LocalMemory security;  // the descriptor the SDDL text made
  DWORD inBuffer = 0, outBuffer = 0;

  base::Result<Handle> Make(bool first) const {
    SECURITY_ATTRIBUTES sa{sizeof sa, security.Get(), FALSE};
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    Handle h(CreateNamedPipeW(path.c_str(), open, kMode, PIPE_UNLIMITED_INSTANCES, outBuffer, inBuffer, 0, &sa));
    if (h) return h;
    DWORD err = GetLastError();
    // The first instance fails so when the name exists already: another server holds it.
    if (first && (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY)) {
      return base::Fail(base::Wrap("pipe: " + name + " is served already", Win32Error("create", err)));
    }
    return base::Fail(Win32Error("pipe: create " + name, err));
  }
};

class Listener final : public PipeListener {
 public:
  Listener(Instances instances, Handle closed, Handle connected)
      : instances_(std::move(instances)), closed_(std::move(closed)), connected_(std::move(connected)) {}
  ~Listener() override { Close(); }

  // Makes the first instance and starts waiting on it for a client.
  base::Result<> Open() {
    std::lock_guard one(mu_);
    auto first = instances_.Make(true);
    if (!first) return base::Fail(first.error());
    waiting_ = std::move(*first);
    return listen();
  }

  base::Result<AcceptedPipe> Accept() override {
    std::lock_guard one(mu_);
    for (;;) {
      if (WaitForSingleObject(closed_.Get(), 0) == WAIT_OBJECT_0) return base::Fail(ClosedError());
      if (!waiting_) {
        auto next = instances_.Make(false);
        if (!next) return base::Fail(next.error());
        waiting_ = std::move(*next);
        if (auto l = listen(); !l) return base::Fail(l.error());
      }
      auto met = meet();
      if (!met) return base::Fail(met.error());
      if (!*met) continue;
      Handle client = std::move(waiting_);
      // The next instance waits at once; when it cannot be made, the next Accept tries again.
      if (auto next = instances_.Make(false)) {
        waiting_ = std::move(*next);
        if (!listen()) waiting_.Reset();
      }
      PipeClient who = clientOf(client.Get());
      auto conn = PipeConnection(std::move(client));
      if (!conn) return base::Fail(conn.error());
      return AcceptedPipe{std::move(*conn), std::move(who)};
    }
  }

  void Close() override {
    SetEvent(closed_.Get());
    std::lock_guard one(mu_);  // an Accept under way sees the event and lets go
    stopListening();
    waiting_.Reset();
  }

 private:
  enum class Listening { No, Pending, Met };

  // Starts the wait for a client on the waiting instance. It starts as soon as the instance is
  // made: a client that comes and goes before it would leave an instance that, under wine,
  // never completes a later wait and keeps every other client out as busy.
  base::Result<> listen() {
    ov_ = OVERLAPPED{};
    ov_.hEvent = connected_.Get();
    ResetEvent(ov_.hEvent);
    if (ConnectNamedPipe(waiting_.Get(), &ov_)) {
      state_ = Listening::Met;
      return {};
    }
    DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
      state_ = Listening::Pending;
    } else if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) {
      state_ = Listening::Met;  // a client came already (and may have gone: its reads end at once)
    } else {
      state_ = Listening::No;
      return base::Fail(Win32Error("pipe: wait for a client", err));
    }
    return {};
  }

  // Waits until a client meets the waiting instance: true then, false when the instance is
  // spent without a client (it is dropped, the caller makes another).
  base::Result<bool> meet() {
    if (state_ == Listening::Met) {
      state_ = Listening::No;
      return true;
    }
    HANDLE events[] = {connected_.Get(), closed_.Get()};
    DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    DWORD waitErr = GetLastError();
    if (w != WAIT_OBJECT_0) {
      stopListening();
      if (w == WAIT_OBJECT_0 + 1) return base::Fail(ClosedError());
      return base::Fail(Win32Error("pipe: wait for a client", waitErr));
    }
    state_ = Listening::No;
    DWORD n = 0;
    if (GetOverlappedResult(waiting_.Get(), &ov_, &n, TRUE)) return true;
    DWORD err = GetLastError();
    if (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE) {
      waiting_.Reset();
      return false;
    }
    return base::Fail(Win32Error("pipe: wait for a client", err));
  }

  // Cancels a wait for a client under way and lets it land before the instance goes.
  void stopListening() {
    if (state_ != Listening::Pending) return;
    CancelIoEx(waiting_.Get(), &ov_);
    DWORD n = 0;
    GetOverlappedResult(waiting_.Get(), &ov_, &n, TRUE);
    state_ = Listening::No;
  }

  const Instances instances_;
  std::mutex mu_;    // one Accept at a time; Close waits for it to let go
  Handle waiting_;   // the instance the next client meets
  OVERLAPPED ov_{};  // the wait for a client on it, under way while state_ is Pending
  Listening state_ = Listening::No;
  Handle closed_;  // manual reset, set by Close
  Handle connected_;
};

}  // namespace

base::Result<std::unique_ptr<PipeListener>> Win32Pipes::Listen(const PipeSpec& spec) {
  auto path = PipePath(spec.name);
  if (!path) return base::Fail(path.error());
  if (auto r = RequireServer(GetCurrentProcessId(), rule_, "pipe: this process"); !r) return base::Fail(r.error());
  if (spec.security.empty()) return base::Fail("pipe: " + spec.name + " has no security");
  auto sddl = Widen(spec.security);
  if (!sddl) return base::Fail(base::Wrap("pipe: the security", sddl.error()));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return base::Fail(LastError("pipe: the security \"" + spec.security + "\""));
  }
  Instances instances{*path, spec.name, LocalMemory(descriptor), bufferSize(spec.inBuffer), bufferSize(spec.outBuffer)};
  Handle closed(CreateEventW(nullptr, TRUE, FALSE, nullptr)), connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!closed || !connected) return base::Fail(LastError("pipe: make the listener's events"));
  auto listener = std::make_unique<Listener>(std::move(instances), std::move(closed), std::move(connected));
  if (auto opened = listener->Open(); !opened) return base::Fail(opened.error());
  return std::unique_ptr<PipeListener>(std::move(listener));
}

}  // namespace platform::win32
