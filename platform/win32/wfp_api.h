#pragma once

// The filtering platform's client library (fwpuclnt.dll), loaded at run time: the system's own
// from System32, or for tests a stand-in from a folder given. A library or function that is
// missing is an error naming it.

#include "base/windows_api.h"

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/wfp/wfp_abi.h"

namespace platform::win32 {

struct WfpApi {
  using Guid = wfp::WinGuid;
  uint32_t(WINAPI* engineOpen)(const wchar_t* server, uint32_t authn, void* identity, const wfp::Session* session,
                               HANDLE* engine);
  uint32_t(WINAPI* engineClose)(HANDLE engine);
  uint32_t(WINAPI* transactionBegin)(HANDLE engine, uint32_t flags);
  uint32_t(WINAPI* transactionCommit)(HANDLE engine);
  uint32_t(WINAPI* transactionAbort)(HANDLE engine);
  uint32_t(WINAPI* providerAdd)(HANDLE engine, const wfp::Provider* provider, void* sd);
  uint32_t(WINAPI* providerDeleteByKey)(HANDLE engine, const Guid* key);
  uint32_t(WINAPI* subLayerAdd)(HANDLE engine, const wfp::Sublayer* sublayer, void* sd);
  uint32_t(WINAPI* subLayerDeleteByKey)(HANDLE engine, const Guid* key);
  uint32_t(WINAPI* subLayerCreateEnumHandle)(HANDLE engine, const wfp::SublayerEnumTemplate* t, HANDLE* e);
  uint32_t(WINAPI* subLayerEnum)(HANDLE engine, HANDLE e, uint32_t wanted, wfp::Sublayer*** entries, uint32_t* got);
  uint32_t(WINAPI* subLayerDestroyEnumHandle)(HANDLE engine, HANDLE e);
  uint32_t(WINAPI* filterAdd)(HANDLE engine, const wfp::Filter* filter, void* sd, uint64_t* id);
  uint32_t(WINAPI* filterDeleteByKey)(HANDLE engine, const Guid* key);
  uint32_t(WINAPI* filterGetByKey)(HANDLE engine, const Guid* key, wfp::Filter** filter);
  uint32_t(WINAPI* netEventCreateEnumHandle)(HANDLE engine, const wfp::NetEventEnumTemplate* t, HANDLE* e);
  uint32_t(WINAPI* netEventEnum)(HANDLE engine, HANDLE e, uint32_t wanted, wfp::NetEvent*** entries, uint32_t* got);
  uint32_t(WINAPI* netEventDestroyEnumHandle)(HANDLE engine, HANDLE e);
  uint32_t(WINAPI* getAppIdFromFileName)(const wchar_t* file, wfp::ByteBlob** appId);
  void(WINAPI* freeMemory)(void** p);

  // The system's library, from System32 only.
  static base::Result<std::shared_ptr<const WfpApi>> LoadSystem();
  // fwpuclnt.dll from the folder (UTF-8), for a stand-in.
  static base::Result<std::shared_ptr<const WfpApi>> LoadFrom(const std::string& folder);

  ~WfpApi();
  HMODULE module = nullptr;
};

// What the library gives the caller to free, freed with FwpmFreeMemory0.
template <typename T>
class WfpMemory {
 public:
  explicit WfpMemory(const WfpApi& api) : api_(api) {}
  WfpMemory(const WfpMemory&) = delete;
  WfpMemory& operator=(const WfpMemory&) = delete;
  ~WfpMemory() {
    if (p_) api_.freeMemory(reinterpret_cast<void**>(&p_));
  }
  T** Out() { return &p_; }
  T* Get() const { return p_; }

 private:
  const WfpApi& api_;
  T* p_ = nullptr;
};

// "filtering: what: <the engine's or the system's phrase> (error N)".
base::Error WfpError(std::string_view what, uint32_t code);

}  // namespace platform::win32
