#include "platform/win32/processes.h"

#include "base/windows_api.h"
#include <tlhelp32.h>

#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/process_start.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/winpath.h"

namespace platform::win32 {
namespace {

// The system answers "invalid parameter" for a process id that names no process.
base::Error processError(std::string_view what, uint32_t pid, DWORD code) {
  if (code == ERROR_INVALID_PARAMETER) return base::NotFound("processes: no process " + std::to_string(pid));
  return Win32Error("processes: " + std::string(what) + " " + std::to_string(pid), code);
}

// The process, opened with the right to query limited information. A process that has ended
// but is still held open by someone counts as gone.
base::Result<Handle> openRunning(uint32_t pid, std::string_view what) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return base::Fail(processError(what, pid, GetLastError()));
  DWORD code = 0;
  if (GetExitCodeProcess(process.Get(), &code) && code != STILL_ACTIVE) {
    return base::Fail(processError(what, pid, ERROR_INVALID_PARAMETER));
  }
  return process;
}

// Long paths reach 32767 characters; most fit the first buffer.
constexpr DWORD kLongestPath = 32768;

}  // namespace

base::Result<std::vector<ProcessEntry>> Win32Processes::Snapshot() const {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return base::Fail(LastError("processes: snapshot"));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<ProcessEntry> out;
  if (!Process32FirstW(snap.Get(), &entry)) {
    if (GetLastError() == ERROR_NO_MORE_FILES) return out;
    return base::Fail(LastError("processes: snapshot"));
  }
  do {
    out.push_back({static_cast<uint32_t>(entry.th32ProcessID), Narrow(entry.szExeFile)});
  } while (Process32NextW(snap.Get(), &entry));
  return out;
}

base::Result<uint32_t> Win32Processes::SessionOf(uint32_t pid) const {
  auto process = openRunning(pid, "session of");
  // A process closed to this caller still has a session the system tells.
  if (!process && !process.error().IsAccessDenied()) return base::Fail(process.error());
  DWORD session = 0;
  if (!ProcessIdToSessionId(pid, &session)) return base::Fail(processError("session of", pid, GetLastError()));
  return static_cast<uint32_t>(session);
}

base::Result<std::string> Win32Processes::ImagePath(uint32_t pid) const {
  auto process = openRunning(pid, "open");
  if (!process) return base::Fail(process.error());
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process->Get(), 0, path.data(), &size)) {
      path.resize(size);
      return Narrow(path);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= kLongestPath) {
      return base::Fail(processError("image path of", pid, GetLastError()));
    }
    path.resize(kLongestPath);
  }
}

base::Result<uint32_t> Win32Processes::StartDetached(std::string_view program, const std::vector<std::string>& args,
                                                     bool breakAway) {
  std::string what = "processes: start " + std::string(program);
  if (program.find('\0') != std::string_view::npos || !winpath::IsAbs(program)) {
    return base::Fail(what + ": the program needs a full path");
  }
  auto path = Widen(program);
  if (!path) return base::Fail(base::Wrap(what, path.error()));
  std::vector<std::wstring> wideArgs;
  for (const auto& arg : args) {
    auto wide = Widen(arg);
    if (!wide || arg.find('\0') != std::string::npos) return base::Fail(what + ": an argument is not valid text");
    wideArgs.push_back(std::move(*wide));
  }
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | (breakAway ? CREATE_BREAKAWAY_FROM_JOB : 0);
  auto started = CreateProgram(what, *path, CommandLine(*path, wideArgs), flags);
  if (!started) return base::Fail(started.error());
  return started->pid;
}

uint32_t Win32Processes::OwnPid() const { return static_cast<uint32_t>(GetCurrentProcessId()); }

base::Result<std::string> Win32Processes::OwnExecutable() const { return OwnExecutablePath(); }

base::Result<std::string> OwnExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return base::Fail(LastError("the own executable"));
    if (n < path.size()) {
      path.resize(n);
      return Narrow(path);
    }
    if (path.size() >= kLongestPath) return base::Fail("the own executable: its path is too long");
    path.resize(kLongestPath);
  }
}

}  // namespace platform::win32
