#include "platform/win32/process_start.h"

#include <vector>

#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// The attribute list naming the only handles a child inherits, so that a run on another
// thread never hands its own pipes to this child.
class HandleList {
 public:
  base::Result<> Make(HANDLE* handles, size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return base::Fail(LastError("handle list"));
    list_ = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      return base::Fail(LastError("handle list"));
    }
    return {};
  }
  ~HandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

base::Result<StartedProcess> CreateProgram(std::string_view what, std::wstring_view program, std::wstring commandLine,
                                           DWORD flags, const StandardHandles* standard) {
  std::wstring path(program);
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  HandleList inherited;
  HANDLE handles[3] = {};
  BOOL inherit = FALSE;
  if (standard != nullptr) {
    handles[0] = standard->input;
    handles[1] = standard->output;
    handles[2] = standard->error;
    if (auto made = inherited.Make(handles, 3); !made) return base::Fail(base::Wrap(what, made.error()));
    info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = standard->input;
    info.StartupInfo.hStdOutput = standard->output;
    info.StartupInfo.hStdError = standard->error;
    info.lpAttributeList = inherited.Get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  } else {
    info.StartupInfo.cb = sizeof(STARTUPINFOW);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, inherit,
                      flags, nullptr, nullptr, &info.StartupInfo, &pi)) {
    return base::Fail(LastError(what));
  }
  StartedProcess started;
  started.process = Handle(pi.hProcess);
  started.thread = Handle(pi.hThread);
  started.pid = pi.dwProcessId;
  return started;
}

}  // namespace platform::win32
