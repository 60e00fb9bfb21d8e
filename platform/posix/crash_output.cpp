#include "platform/posix/crash_output.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/socket.h"

namespace platform::posix {
namespace {

// The open crash file; -1 for none. Read by the signal handler, so it is a lock-free atomic.
std::atomic<int> crashFd{-1};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void writeAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

// Only async-signal-safe calls from here on: write, backtrace_symbols_fd (its buffer is
// allocated ahead by a call at set-up), raise.
void onFatal(int sig) {
  char line[64] = "fatal: signal ";
  size_t len = std::strlen(line);
  char digits[8];
  int n = 0;
  for (int v = sig; v > 0 && n < 7; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) line[len++] = digits[--n];
  line[len++] = '\n';
  void* frames[64];
  int depth = ::backtrace(frames, 64);
  for (int fd : {STDERR_FILENO, crashFd.load()}) {
    if (fd < 0) continue;
    writeAll(fd, line, len);
    ::backtrace_symbols_fd(frames, depth, fd);
  }
  // The handler was reset on entry, so the signal now ends the process as it would have.
  ::raise(sig);
}

void installHandlers() {
  void* warm[1];
  ::backtrace(warm, 1);  // loads the unwinder now, not inside the handler
  struct sigaction sa {};
  sa.sa_handler = onFatal;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

base::Result<> PosixCrashOutput::AppendTo(std::string_view path) {
  auto host = pc_.HostPath(path);
  if (!host) return base::Fail(host.error());
  int fd = ::open(host->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::Wrap("crash output " + std::string(path), ErrnoError(errno)));
  int old = crashFd.exchange(fd);
  if (old >= 0) ::close(old);
  installHandlers();
  return {};
}

}  // namespace platform::posix
