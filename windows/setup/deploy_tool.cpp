// The installer test's stand-in for a deployment tool and for another program, for tests only
// and never shipped:
//   run <value>            reads the value of Corvane's entry in the list of apps (a command line),
//                          starts that command line as it stands, waits for the process to end and
//                          ends with its exit code, as a deployment tool runs an uninstall
//                          command; prints how long it waited and the code.
//   hold <file> <seconds>  opens the file for reading, sharing it for reading only, so that it can
//                          be neither renamed nor deleted while held; prints "held" once it is
//                          and holds it until the time is up or the process is ended.

#include "base/windows_api.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kEntryKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";

int runEntryCommand(const wchar_t* value) {
  wchar_t command[4096];
  DWORD size = sizeof command;
  LSTATUS read = RegGetValueW(HKEY_LOCAL_MACHINE, kEntryKey, value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                              command, &size);
  if (read != ERROR_SUCCESS) {
    std::fprintf(stderr, "deploy-tool: the entry has no %ls (error %ld)\n", value, static_cast<long>(read));
    return 90;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ULONGLONG started = GetTickCount64();
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "deploy-tool: %ls did not start (error %lu)\n", command, GetLastError());
    return 91;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("waited %llu ms for %ls: exit code %lu\n", GetTickCount64() - started, command, code);
  return static_cast<int>(code);
}

int holdFile(const wchar_t* file, const wchar_t* seconds) {
  HANDLE held = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "deploy-tool: %ls could not be opened (error %lu)\n", file, GetLastError());
    return 92;
  }
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::wcstoul(seconds, nullptr, 10)) * 1000);
  CloseHandle(held);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"run") return runEntryCommand(argv[2]);
  if (argc == 4 && std::wstring(argv[1]) == L"hold") return holdFile(argv[2], argv[3]);
  std::fprintf(stderr, "usage: deploy-tool run <value> | hold <file> <seconds>\n");
  return 2;
}
