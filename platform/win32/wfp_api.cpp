#include "platform/win32/wfp_api.h"

#include "platform/wfp/wfp_errors.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

template <typename F>
bool bind(HMODULE module, const char* name, F& into, std::string& missing) {
  FARPROC p = ::GetProcAddress(module, name);
  if (!p) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return false;
  }
  into = reinterpret_cast<F>(reinterpret_cast<void*>(p));
  return true;
}

base::Result<std::shared_ptr<const WfpApi>> bindAll(HMODULE module, const std::string& where) {
  auto api = std::make_shared<WfpApi>();
  api->module = module;
  std::string missing;
  bind(module, "FwpmEngineOpen0", api->engineOpen, missing);
  bind(module, "FwpmEngineClose0", api->engineClose, missing);
  bind(module, "FwpmTransactionBegin0", api->transactionBegin, missing);
  bind(module, "FwpmTransactionCommit0", api->transactionCommit, missing);
  bind(module, "FwpmTransactionAbort0", api->transactionAbort, missing);
  bind(module, "FwpmProviderAdd0", api->providerAdd, missing);
  bind(module, "FwpmProviderDeleteByKey0", api->providerDeleteByKey, missing);
  bind(module, "FwpmSubLayerAdd0", api->subLayerAdd, missing);
  bind(module, "FwpmSubLayerDeleteByKey0", api->subLayerDeleteByKey, missing);
  bind(module, "FwpmSubLayerCreateEnumHandle0", api->subLayerCreateEnumHandle, missing);
  bind(module, "FwpmSubLayerEnum0", api->subLayerEnum, missing);
  bind(module, "FwpmSubLayerDestroyEnumHandle0", api->subLayerDestroyEnumHandle, missing);
  bind(module, "FwpmFilterAdd0", api->filterAdd, missing);
  bind(module, "FwpmFilterDeleteByKey0", api->filterDeleteByKey, missing);
  bind(module, "FwpmFilterGetByKey0", api->filterGetByKey, missing);
  bind(module, "FwpmNetEventCreateEnumHandle0", api->netEventCreateEnumHandle, missing);
  bind(module, "FwpmNetEventEnum0", api->netEventEnum, missing);
  bind(module, "FwpmNetEventDestroyEnumHandle0", api->netEventDestroyEnumHandle, missing);
  bind(module, "FwpmGetAppIdFromFileName0", api->getAppIdFromFileName, missing);
  bind(module, "FwpmFreeMemory0", api->freeMemory, missing);
  // The api now owns the module and frees it on this return as on every other.
  if (!missing.empty()) return base::Fail("filtering: " + where + " lacks " + missing);
  return std::shared_ptr<const WfpApi>(std::move(api));
}

}  // namespace

WfpApi::~WfpApi() {
  if (module) ::FreeLibrary(module);
}

base::Result<std::shared_ptr<const WfpApi>> WfpApi::LoadSystem() {
  HMODULE module = ::LoadLibraryExW(L"fwpuclnt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return base::Fail(LastError("filtering: load fwpuclnt.dll"));
  return bindAll(module, "fwpuclnt.dll");
}

base::Result<std::shared_ptr<const WfpApi>> WfpApi::LoadFrom(const std::string& folder) {
  std::string path = folder + "\\fwpuclnt.dll";
  auto wide = Widen(path);
  if (!wide) return base::Fail(base::Wrap("filtering: load " + path, wide.error()));
  HMODULE module = ::LoadLibraryExW(wide->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return base::Fail(LastError("filtering: load " + path));
  return bindAll(module, path);
}

base::Error WfpError(std::string_view what, uint32_t code) {
  std::string prefix = "filtering: " + std::string(what);
  if (wfp::KnownEngineCode(code)) return wfp::EngineError(prefix, code);
  return Win32Error(prefix, code);
}

}  // namespace platform::win32
