#include "platform/win32/wg_library.h"

#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// A function of the library as the pointer type it is declared with; the detour through the
// plain function type is how a looked-up address becomes a typed one.
template <typename F>
base::Result<> resolve(HMODULE module, const std::string& file, const char* name, F& into) {
  FARPROC p = ::GetProcAddress(module, name);
  if (!p) return base::Fail(LastError(file + ": " + name));
  into = reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
  return {};
}

}  // namespace

WgLibrary::~WgLibrary() {
  if (module) ::FreeLibrary(module);
}

base::Result<std::shared_ptr<const WgLibrary>> LoadWgLibrary(std::wstring_view file) {
  std::string name = Narrow(file);
  std::wstring path(file);
  // Only the program's own folder: a library of that name elsewhere on the search path (the
  // current folder, PATH) is never taken for the driver's.
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!module) return base::Fail(LastError(name));
  auto lib = std::make_shared<WgLibrary>();
  lib->module = module;
  for (auto r : {resolve(module, name, "WireGuardCreateAdapter", lib->createAdapter),
                 resolve(module, name, "WireGuardOpenAdapter", lib->openAdapter),
                 resolve(module, name, "WireGuardCloseAdapter", lib->closeAdapter),
                 resolve(module, name, "WireGuardGetAdapterLUID", lib->adapterLuid),
                 resolve(module, name, "WireGuardSetConfiguration", lib->setConfiguration),
                 resolve(module, name, "WireGuardGetConfiguration", lib->getConfiguration),
                 resolve(module, name, "WireGuardSetAdapterState", lib->setAdapterState),
                 resolve(module, name, "WireGuardSetAdapterLogging", lib->setAdapterLogging),
                 resolve(module, name, "WireGuardSetLogger", lib->setLogger)}) {
    if (!r) return base::Fail(r.error());
  }
  return std::shared_ptr<const WgLibrary>(std::move(lib));
}

}  // namespace platform::win32
