#include "platform/win32/output_pipe.h"

#include <atomic>
#include <string>

#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// Pipe names need only be unique in this process: its id is in them.
std::atomic<uint64_t> serial{0};

}  // namespace

OutputPipe::~OutputPipe() {
  if (pending_) {
    CancelIoEx(read_.Get(), &ov_);
    DWORD n = 0;
    GetOverlappedResult(read_.Get(), &ov_, &n, TRUE);
  }
}

base::Result<> OutputPipe::Make() {
  std::wstring name = L"\\\\.\\pipe\\corvane-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(serial.fetch_add(1));
  read_ = Handle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, sizeof buffer_, 0, nullptr));
  if (!read_) return base::Fail(LastError("pipe"));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  write_ = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!write_) return base::Fail(LastError("pipe"));
  event_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event_) return base::Fail(LastError("pipe"));
  open_ = true;
  return {};
}

bool OutputPipe::finish(bool wait) {
  DWORD n = 0;
  if (GetOverlappedResult(read_.Get(), &ov_, &n, wait ? TRUE : FALSE)) {
    text_.append(buffer_, n);
  } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
    return false;
  } else {
    open_ = false;  // broken: every writer has closed its end
  }
  pending_ = false;
  return true;
}

void OutputPipe::Read() {
  if (pending_ && !finish(false)) return;
  while (open_) {
    ov_ = OVERLAPPED{};
    ov_.hEvent = event_.Get();
    ResetEvent(event_.Get());
    pending_ = true;
    if (ReadFile(read_.Get(), buffer_, sizeof buffer_, nullptr, &ov_)) {
      finish(true);  // data at once: take it and read on
      continue;
    }
    if (GetLastError() == ERROR_IO_PENDING) return;
    // Refused at once (the pipe broken): nothing was started, so there is no outcome to take.
    pending_ = false;
    open_ = false;
  }
}

void OutputPipe::Drain(DWORD waitMs) {
  while (open_) {
    Read();
    if (!pending_) continue;
    if (WaitForSingleObject(event_.Get(), waitMs) == WAIT_OBJECT_0) {
      finish(true);
      continue;
    }
    CancelIoEx(read_.Get(), &ov_);
    finish(true);
    open_ = false;
  }
}

}  // namespace platform::win32
