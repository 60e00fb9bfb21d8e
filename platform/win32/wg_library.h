#pragma once

// The WireGuard driver's client library (wireguard.dll), loaded at run time from the program's
// own folder and never from the system's search path. Its exported functions are declared here
// in our words; each takes and gives what the library's documentation states.

#include "base/windows_api.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace platform::win32 {

using WgAdapterHandle = void*;
// Level (0 information, 1 warning, 2 error), time in 100-ns units since 1601, the message.
using WgLogCallback = void(CALLBACK*)(int level, uint64_t timestamp, const wchar_t* message);

inline constexpr int kWgAdapterDown = 0;
inline constexpr int kWgAdapterUp = 1;
inline constexpr int kWgAdapterLogOn = 1;

struct WgLibrary {
  // Failed calls answer null or FALSE and leave the reason in GetLastError.
  WgAdapterHandle(WINAPI* createAdapter)(const wchar_t* name, const wchar_t* tunnelType,
                                         const GUID* requested) = nullptr;
  WgAdapterHandle(WINAPI* openAdapter)(const wchar_t* name) = nullptr;
  void(WINAPI* closeAdapter)(WgAdapterHandle adapter) = nullptr;
  // The interface number (NET_LUID, one 64-bit value).
  void(WINAPI* adapterLuid)(WgAdapterHandle adapter, uint64_t* luid) = nullptr;
  BOOL(WINAPI* setConfiguration)(WgAdapterHandle adapter, const void* block, DWORD bytes) = nullptr;
  // With `*bytes` too small: FALSE, ERROR_MORE_DATA, and `*bytes` set to the size needed.
  BOOL(WINAPI* getConfiguration)(WgAdapterHandle adapter, void* block, DWORD* bytes) = nullptr;
  BOOL(WINAPI* setAdapterState)(WgAdapterHandle adapter, int state) = nullptr;
  BOOL(WINAPI* setAdapterLogging)(WgAdapterHandle adapter, int state) = nullptr;
  void(WINAPI* setLogger)(WgLogCallback logger) = nullptr;

  HMODULE module = nullptr;
  ~WgLibrary();
};

// Loads `file` from the folder of the running program. A missing library or function is a
// not-found error naming it ("wireguard.dll: the specified module could not be found (error
// 126)").
base::Result<std::shared_ptr<const WgLibrary>> LoadWgLibrary(std::wstring_view file);

}  // namespace platform::win32
