#include "platform/win32/etw_api.h"

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

template <typename F>
void bind(HMODULE module, const char* name, F& into, std::string& missing) {
  FARPROC p = ::GetProcAddress(module, name);
  if (!p) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return;
  }
  into = reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

base::Result<std::shared_ptr<const EtwApi>> bindAll(HMODULE module, const std::string& where) {
  auto api = std::make_shared<EtwApi>();
  api->module = module;
  std::string missing;
  bind(module, "StartTraceW", api->startTrace, missing);
  bind(module, "ControlTraceW", api->controlTrace, missing);
  bind(module, "EnableTraceEx2", api->enableTraceEx2, missing);
  bind(module, "OpenTraceW", api->openTrace, missing);
  bind(module, "ProcessTrace", api->processTrace, missing);
  bind(module, "CloseTrace", api->closeTrace, missing);
  // The api owns the module now and frees it on this return as on every other.
  if (!missing.empty())
    return base::Fail(base::Error("trace: " + where + " lacks " + missing, base::ErrorKind::NotFound));
  return std::shared_ptr<const EtwApi>(std::move(api));
}

}  // namespace

EtwApi::~EtwApi() {
  if (module) ::FreeLibrary(module);
}

base::Result<std::shared_ptr<const EtwApi>> EtwApi::LoadSystem() {
  HMODULE module = ::LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return base::Fail(LastError("trace: load advapi32.dll"));
  return bindAll(module, "advapi32.dll");
}

base::Result<std::shared_ptr<const EtwApi>> EtwApi::LoadFrom(const std::string& path) {
  auto wide = Widen(path);
  if (!wide) return base::Fail(base::Wrap("trace: load " + path, wide.error()));
  HMODULE module = ::LoadLibraryExW(wide->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return base::Fail(LastError("trace: load " + path));
  return bindAll(module, path);
}

}  // namespace platform::win32
