// A stand-in for the WireGuard driver's library (wireguard.dll), built for the tests only and
// never shipped: wine cannot load the driver. It keeps its adapters in memory, stores the last
// configuration block each was given and hands it back, and answers failures as the library
// does, with null or FALSE and the reason in SetLastError. A few exports of its own (WgStandIn*)
// let the tests look inside. Built without WireGuardSetLogger as wireguard-partial.dll, it is a
// library that lacks a function.

#include "base/windows_api.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wg_standin {

struct Adapter {
  std::wstring name;
  GUID guid;
  uint64_t luid;
  std::vector<uint8_t> block;
  int state = 0;
  int logging = 0;
};

using Logger = void(CALLBACK*)(int, uint64_t, const wchar_t*);

std::mutex mu;
std::vector<std::unique_ptr<Adapter>> adapters;
uint64_t nextIndex = 1;
Logger logger = nullptr;

Adapter* find(void* handle) {
  for (auto& a : adapters)
    if (a.get() == handle) return a.get();
  return nullptr;
}
Adapter* byLuid(uint64_t luid) {
  for (auto& a : adapters)
    if (a->luid == luid) return a.get();
  return nullptr;
}

BOOL fail(DWORD code) {
  ::SetLastError(code);
  return FALSE;
}

}  // namespace wg_standin

using namespace wg_standin;

#define WG_EXPORT extern "C" __declspec(dllexport)

WG_EXPORT void* WINAPI WireGuardCreateAdapter(const wchar_t* name, const wchar_t* tunnelType, const GUID* requested) {
  std::lock_guard lock(mu);
  if (!name || !*name || !tunnelType || std::wcslen(name) >= 128) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (requested) {
    for (auto& a : adapters) {
      if (std::memcmp(&a->guid, requested, sizeof(GUID)) == 0) {
        ::SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
      }
    }
  }
  auto a = std::make_unique<Adapter>();
  a->name = name;
  if (requested) a->guid = *requested;
  // A virtual adapter's interface number: its type (53) in the top bits, its index below.
  a->luid = uint64_t{53} << 48 | (nextIndex++ & 0xffffff) << 24;
  if (logger) logger(0, 0, (L"Creating adapter " + a->name).c_str());
  adapters.push_back(std::move(a));
  return adapters.back().get();
}

WG_EXPORT void* WINAPI WireGuardOpenAdapter(const wchar_t* name) {
  std::lock_guard lock(mu);
  for (auto& a : adapters)
    if (name && a->name == name) return a.get();
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

WG_EXPORT void WINAPI WireGuardCloseAdapter(void* handle) {
  std::lock_guard lock(mu);
  std::erase_if(adapters, [&](const std::unique_ptr<Adapter>& a) { return a.get() == handle; });
}

WG_EXPORT void WINAPI WireGuardGetAdapterLUID(void* handle, uint64_t* luid) {
  std::lock_guard lock(mu);
  if (auto* a = find(handle)) *luid = a->luid;
}

WG_EXPORT BOOL WINAPI WireGuardSetConfiguration(void* handle, const void* block, DWORD bytes) {
  std::lock_guard lock(mu);
  auto* a = find(handle);
  // The interface record alone is 80 bytes; the records are 8-byte aligned.
  if (!a || !block || bytes < 80 || reinterpret_cast<uintptr_t>(block) % 8 != 0) return fail(ERROR_INVALID_PARAMETER);
  auto* p = static_cast<const uint8_t*>(block);
  a->block.assign(p, p + bytes);
  return TRUE;
}

WG_EXPORT BOOL WINAPI WireGuardGetConfiguration(void* handle, void* block, DWORD* bytes) {
  std::lock_guard lock(mu);
  auto* a = find(handle);
  if (!a || !bytes) return fail(ERROR_INVALID_PARAMETER);
  if (a->block.empty()) return fail(ERROR_INVALID_DATA);
  DWORD room = *bytes;
  *bytes = static_cast<DWORD>(a->block.size());
  if (room < a->block.size() || !block) return fail(ERROR_MORE_DATA);
  std::memcpy(block, a->block.data(), a->block.size());
  return TRUE;
}

WG_EXPORT BOOL WINAPI WireGuardSetAdapterState(void* handle, int state) {
  std::lock_guard lock(mu);
  auto* a = find(handle);
  if (!a || (state != 0 && state != 1)) return fail(ERROR_INVALID_PARAMETER);
  a->state = state;
  return TRUE;
}

WG_EXPORT BOOL WINAPI WireGuardSetAdapterLogging(void* handle, int state) {
  std::lock_guard lock(mu);
  auto* a = find(handle);
  if (!a || state < 0 || state > 2) return fail(ERROR_INVALID_PARAMETER);
  a->logging = state;
  return TRUE;
}

#ifndef WG_STANDIN_PARTIAL
WG_EXPORT void WINAPI WireGuardSetLogger(Logger next) {
  std::lock_guard lock(mu);
  logger = next;
}
#endif

// The stand-in's own: how many adapters live; an adapter's state (-1: none with that number);
// counters put on its first peer as the driver reports them.
WG_EXPORT int WINAPI WgStandInAdapters() {
  std::lock_guard lock(mu);
  return static_cast<int>(adapters.size());
}

WG_EXPORT int WINAPI WgStandInState(uint64_t luid) {
  std::lock_guard lock(mu);
  auto* a = byLuid(luid);
  return a ? a->state : -1;
}

WG_EXPORT BOOL WINAPI WgStandInSetCounters(uint64_t luid, uint64_t tx, uint64_t rx, uint64_t handshake) {
  std::lock_guard lock(mu);
  auto* a = byLuid(luid);
  // The first peer record follows the 80-byte interface record; its counters sit at 104.
  if (!a || a->block.size() < 80 + 136) return fail(ERROR_INVALID_PARAMETER);
  std::memcpy(a->block.data() + 80 + 104, &tx, 8);
  std::memcpy(a->block.data() + 80 + 112, &rx, 8);
  std::memcpy(a->block.data() + 80 + 120, &handshake, 8);
  return TRUE;
}
