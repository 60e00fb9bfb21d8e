#include "platform/win32/crash_output.h"

#include "base/windows_api.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/win32/file_handles.h"
#include "platform/win32/file_paths.h"
#include "platform/win32/owner_only.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// The open crash file, or null. Read at the moment of a crash, so a lock-free atomic.
std::atomic<HANDLE> crashFile{nullptr};

constexpr int kMaxFrames = 24;

// A line built in place: nothing at the moment of a crash may allocate.
class Line {
 public:
  void Text(const char* text) {
    while (*text != '\0' && size_ < sizeof buf_) buf_[size_++] = *text++;
  }
  void Hex(uint64_t value) {
    Text("0x");
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0 && n < 16);
    while (n > 0 && size_ < sizeof buf_) buf_[size_++] = digits[--n];
  }
  // "0x7ff6... (corvane-svc.exe+0x1234)"
  void Address(DWORD64 at) {
    Hex(at);
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(at), &module)) {
      return;
    }
    char file[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, file, sizeof file);
    if (n == 0 || n >= sizeof file) return;
    file[n] = '\0';
    const char* name = std::strrchr(file, '\\');
    Text(" (");
    Text(name != nullptr ? name + 1 : file);
    Text("+");
    Hex(at - reinterpret_cast<DWORD64>(module));
    Text(")");
  }
  void Send() const {
    for (HANDLE h : {GetStdHandle(STD_ERROR_HANDLE), crashFile.load()}) {
      DWORD wrote = 0;
      if (h != nullptr && h != INVALID_HANDLE_VALUE) WriteFile(h, buf_, static_cast<DWORD>(size_), &wrote, nullptr);
    }
  }

 private:
  char buf_[512];
  size_t size_ = 0;
};

// The frames from the context on, unwound through each function's own unwind data.
void writeFrames(CONTEXT context) {
  for (int i = 0; i < kMaxFrames && context.Rip != 0; ++i) {
    Line line;
    line.Text("  at ");
    line.Address(context.Rip);
    line.Text("\n");
    line.Send();
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
    if (function == nullptr) {
      // A leaf function: its return address is on top of the stack.
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
      continue;
    }
    void* handlerData = nullptr;
    DWORD64 frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, function, &context, &handlerData, &frame, nullptr);
  }
}

LONG WINAPI onUnhandled(EXCEPTION_POINTERS* info) {
  Line line;
  line.Text("fatal: exception ");
  line.Hex(info->ExceptionRecord->ExceptionCode);
  line.Text(" at ");
  line.Address(reinterpret_cast<DWORD64>(info->ExceptionRecord->ExceptionAddress));
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      info->ExceptionRecord->NumberParameters >= 2) {
    line.Text(info->ExceptionRecord->ExceptionInformation[0] == 0 ? ", reading " : ", writing ");
    line.Hex(info->ExceptionRecord->ExceptionInformation[1]);
  }
  line.Text("\n");
  line.Send();
  // A stack overflow leaves too little stack to unwind on.
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) writeFrames(*info->ContextRecord);
  // The system's own handling follows: the process ends with the exception's code.
  return EXCEPTION_CONTINUE_SEARCH;
}

// abort() (std::terminate's end) raises SIGABRT and then ends the process itself.
void onAbort(int) {
  Line line;
  line.Text("fatal: abort\n");
  line.Send();
  CONTEXT context;
  RtlCaptureContext(&context);
  writeFrames(context);
}

}  // namespace

base::Result<> Win32CrashOutput::AppendTo(std::string_view path) {
  std::string what = "crash output " + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  auto owner = MakeOwnerOnly(OwnerOnlyFor::File);
  if (!owner) return base::Fail(base::Wrap(what, owner.error()));
  OpenSpec spec;
  spec.access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  spec.disposition = OPEN_ALWAYS;
  spec.security = &owner->attributes;
  spec.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  auto h = OpenPath(p->full, spec, what);
  if (!h) return base::Fail(h.error());
  auto tag = AttributesOf(h->Get(), what);
  if (!tag) return base::Fail(tag.error());
  if (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::Fail(LinkError(what));
  if (tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return base::Fail(TypeError(what, "it is a folder"));
  HANDLE old = crashFile.exchange(h->Release());
  if (old != nullptr) CloseHandle(old);
  SetUnhandledExceptionFilter(onUnhandled);
  std::signal(SIGABRT, onAbort);
  return {};
}

}  // namespace platform::win32
