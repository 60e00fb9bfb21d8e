#include "platform/threads.h"

#include "base/windows_api.h"
#include <tlhelp32.h>

#include "platform/win32/handle.h"

namespace platform {

int RunningThreads() {
  // The snapshot lists the threads of every process; this process's are counted.
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return 0;
  DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int n = 0;
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry)) {
    n += entry.th32OwnerProcessID == self;
  }
  return n;
}

}  // namespace platform
