// uninstall.exe, the command the list of apps names for removing Corvane: it runs the
// installer's own uninstaller (remove.exe beside it) and ends when that has ended, with its exit
// code (0, 3010 when a file goes only at the next restart, 1 when a step failed), so that a
// person or a deployment tool that waits for this command waits for the whole removal. Its
// arguments (/S: no questions) are handed on.
//
// The uninstaller cannot run from the program folder it removes, as it holds its own file open
// while it runs; started alone it runs from a copy of itself in the temporary folder, and the
// process its caller started ends at once. So this program makes that copy itself, starts it
// on the program folder (_?=) and waits for it; it then removes the copy. Its own file is held
// only as a running program, which the uninstaller can move out of the program folder.

#include "base/windows_api.h"

#include <sddl.h>

#include <string>

namespace {

constexpr int kFailed = 1;  // the uninstaller's own code for a removal that failed

std::wstring ownPath() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The arguments as they were given: the command line after the program's own name.
std::wstring givenArguments() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// A folder of its own in the temporary folder, for the copy, which only the local system and
// the administrators may change: the system's temporary folder lets every user add files, and
// the copy runs with an administrator's rights. A folder of that name made by someone else is
// passed over.
std::wstring makeCopyFolder() {
  std::wstring temp(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (length == 0 || length >= temp.size()) return {};
  temp.resize(length);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return {};
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  std::wstring made;
  for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
    std::wstring folder =
        temp + L"corvane-remove-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    if (CreateDirectoryW(folder.c_str(), &attributes)) {
      made = folder;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  LocalFree(descriptor);
  return made;
}

int runAndWait(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return kFailed;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kFailed;
  if (!GetExitCodeProcess(process.hProcess, &code)) code = kFailed;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

// A window program: no console flashes up when the list of apps starts it.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring programFolder = folderOf(ownPath());
  std::wstring uninstaller = programFolder + L"\\remove.exe";
  std::wstring copyFolder = makeCopyFolder();
  if (copyFolder.empty()) return kFailed;
  std::wstring copy = copyFolder + L"\\remove.exe";
  int code = kFailed;
  if (CopyFileW(uninstaller.c_str(), copy.c_str(), TRUE)) {
    // _?= ends the command line: the folder follows unquoted, blanks and all.
    std::wstring arguments = givenArguments();
    code = runAndWait(L"\"" + copy + L"\" " + arguments + (arguments.empty() ? L"" : L" ") + L"_?=" + programFolder);
  }
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(copyFolder.c_str());
  return code;
}
