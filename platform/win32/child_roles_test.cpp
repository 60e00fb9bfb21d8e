// The roles the test program plays when it starts itself as a child (test_child.h): support
// of the tests, kept in the test program; it holds no cases of its own.

#include <gtest/gtest.h>
#include "base/windows_api.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/processes.h"
#include "platform/win32/test_child.h"
#include "platform/win32/wide.h"

namespace child_roles_test {

using platform::win32::Narrow;

void write(DWORD which, const std::string& text) {
  DWORD n = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

// Starts the test program again as a sleeper; its handle (the caller ends with it).
PROCESS_INFORMATION startSleeper(bool inherit) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --as-child sleep";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, inherit, CREATE_NO_WINDOW, nullptr, nullptr, &info, &pi)) {
    ExitProcess(90);
  }
  CloseHandle(pi.hThread);
  return pi;
}

[[noreturn]] void play(const std::vector<std::string>& a) {
  const std::string& role = a[0];
  if (role == "streams") {
    write(STD_OUTPUT_HANDLE, "out\n");
    write(STD_ERROR_HANDLE, "err\n");
    write(STD_OUTPUT_HANDLE, "more\n");
    ExitProcess(static_cast<UINT>(std::atoi(a.at(1).c_str())));
  }
  if (role == "args") {
    for (size_t i = 1; i < a.size(); ++i) write(STD_OUTPUT_HANDLE, "[" + a[i] + "]\n");
    ExitProcess(0);
  }
  if (role == "stdin") {
    char c;
    DWORD n = 0;
    bool read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0;
    write(STD_OUTPUT_HANDLE, read ? "read\n" : "nothing\n");
    ExitProcess(0);
  }
  if (role == "priority") {
    write(STD_OUTPUT_HANDLE, std::to_string(GetPriorityClass(GetCurrentProcess())) + "\n");
    ExitProcess(0);
  }
  if (role == "tree") {
    PROCESS_INFORMATION child = startSleeper(false);
    write(STD_OUTPUT_HANDLE, std::to_string(GetCurrentProcessId()) + " " + std::to_string(child.dwProcessId) + "\n");
    WaitForSingleObject(child.hProcess, 120000);
    ExitProcess(0);
  }
  if (role == "leave") {
    PROCESS_INFORMATION child = startSleeper(true);
    write(STD_OUTPUT_HANDLE, std::to_string(child.dwProcessId) + "\n");
    ExitProcess(0);
  }
  if (role == "sleep") {
    Sleep(120000);
    ExitProcess(0);
  }
  if (role == "mark") {
    std::string text;
    for (size_t i = 2; i < a.size(); ++i) text += a[i] + "\n";
    auto path = platform::win32::Widen(a.at(1));
    std::wstring temp = *path + L".new";
    HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
    MoveFileExW(temp.c_str(), path->c_str(), MOVEFILE_REPLACE_EXISTING);
    ExitProcess(0);
  }
  ExitProcess(91);
}

// Runs before the tests are registered: a child plays its role and never reaches them.
int playWhenAsked() {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (argv == nullptr || n < 3 || std::wstring(argv[1]) != L"--as-child") {
    if (argv != nullptr) LocalFree(argv);
    return 0;
  }
  std::vector<std::string> args;
  for (int i = 2; i < n; ++i) args.push_back(Narrow(argv[i]));
  LocalFree(argv);
  play(args);
}

[[maybe_unused]] const int kPlayed = playWhenAsked();

}  // namespace child_roles_test

namespace test_child {

std::string Self() { return *platform::win32::OwnExecutablePath(); }

}  // namespace test_child
