#include "platform/model/owner.h"

#ifdef _WIN32
#include "base/windows_api.h"

#include "platform/win32/handle.h"
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::model {
namespace {

#ifdef _WIN32

// The process's creation time (100 ns since 1601), 0 when it does not run: an ended process
// whose handles are still open has ended (its handle is signalled).
uint64_t startOf(uint64_t pid) {
  platform::win32::Handle h(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!h || WaitForSingleObject(h.Get(), 0) != WAIT_TIMEOUT) return 0;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(h.Get(), &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

uint64_t ownPid() { return GetCurrentProcessId(); }

// This process as it was first asked for; Windows makes no child by forking.
const ProcessOwner& self() {
  static const ProcessOwner me{ownPid(), startOf(ownPid())};
  return me;
}

bool stillSelf() { return true; }

#else

// The start of the process in clock ticks since boot (field 22 of its stat line), 0 when it
// does not run. A process that has ended but whose parent has not yet collected it (a zombie)
// has ended, as Windows sees an ended process whose handles are still open. Read with one
// system call into a buffer: models ask this on every call of theirs.
uint64_t startOf(uint64_t pid) {
  std::string file = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char line[1024];
  ssize_t n;
  do n = ::read(fd, line, sizeof line - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  line[n] = 0;
  const char* close = std::strrchr(line, ')');
  if (close == nullptr || close + 2 >= line + n) return 0;
  const char* at = close + 2;
  if (*at == 'Z' || *at == 'X') return 0;
  // The fields after the name begin with the third (the state); the start is the 22nd.
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at, ' ');
    if (at == nullptr) return 0;
    ++at;
  }
  char* end = nullptr;
  uint64_t start = std::strtoull(at, &end, 10);
  return end == at ? 0 : start;
}

uint64_t ownPid() { return static_cast<uint64_t>(::getpid()); }

// Set in a child forked after this process was first asked for: from then on its number is
// asked again, since the first answer was its parent's.
std::atomic<bool> forked = false;

// This process as it was first asked for: it runs while it asks. A child forked later has a
// number of its own and is looked up as any other process.
const ProcessOwner& self() {
  static const ProcessOwner me = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forked.store(true, std::memory_order_relaxed); });
    return ProcessOwner{ownPid(), startOf(ownPid())};
  }();
  return me;
}

// Whether `self()` is this process, without a system call in the process it was made in.
bool stillSelf() {
  const ProcessOwner& me = self();
  return !forked.load(std::memory_order_relaxed) || me.pid == ownPid();
}

#endif

}  // namespace

ProcessOwner ProcessOwner::Self() {
  if (stillSelf()) return self();
  return Of(ownPid());
}

ProcessOwner ProcessOwner::Of(uint64_t pid) { return ProcessOwner{pid, startOf(pid)}; }

bool ProcessOwner::Alive() const {
  if (started == 0) return false;
  const ProcessOwner& me = self();
  if (pid == me.pid && stillSelf()) return started == me.started;
  return startOf(pid) == started;
}

bool ProcessRuns(uint64_t pid) { return pid != 0 && startOf(pid) != 0; }

}  // namespace platform::model
