#pragma once

// The tests' side of the peer programs: start one beside the test program, wait for its ready
// event or its end, and never leave it running.

#include "base/windows_api.h"

#include <atomic>
#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform::win32::peers {

// How long a test waits for a peer at most before it counts the peer as hung.
inline constexpr DWORD kPeerGuard = 60'000;

// A program that sits beside the running test program.
inline std::wstring BesideMe(std::wstring_view exe) {
  wchar_t self[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + std::wstring(exe);
}

// A name no other test, of this run or of another program, uses: "<stem>-<process>-<n>".
inline std::string UniqueName(std::string_view stem) {
  static std::atomic<int> next{0};
  return std::string(stem) + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next++);
}

// An event the peer sets once it is ready, by name.
struct ReadyEvent {
  std::string name = UniqueName("Local\\corvane-ready");
  Handle event{CreateEventW(nullptr, TRUE, FALSE, Widen(name).value().c_str())};
};

class PeerProcess {
 public:
  PeerProcess(std::wstring_view exe, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + BesideMe(exe) + L"\"";
    for (const auto& a : args) line += L" \"" + Widen(a).value() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Under wine a start can fail for a moment while many test programs start theirs at once;
    // the peer is the test's tool, not what it tests, so it is tried again a few times.
    for (int tries = 0; tries < 5; ++tries) {
      if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        process_ = Handle(pi.hProcess);
        CloseHandle(pi.hThread);
        return;
      }
      startError_ = GetLastError();
      Sleep(200);
    }
  }
  ~PeerProcess() {
    if (process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.Get(), 99);
      WaitForSingleObject(process_.Get(), INFINITE);
    }
  }

  bool Started() const { return static_cast<bool>(process_); }
  // Windows' error code of the last failed start, or 0.
  DWORD StartError() const { return startError_; }
  // True once the event is set; false when the peer ended first.
  bool AwaitReady(const ReadyEvent& ready) const {
    HANDLE both[] = {ready.event.Get(), process_.Get()};
    return WaitForMultipleObjects(2, both, FALSE, kPeerGuard) == WAIT_OBJECT_0;
  }
  // The peer's exit code once it ended; STILL_ACTIVE when it hangs.
  DWORD Wait() const {
    WaitForSingleObject(process_.Get(), kPeerGuard);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.Get(), &code);
    return code;
  }

 private:
  Handle process_;
  DWORD startError_ = 0;
};

}  // namespace platform::win32::peers
