#pragma once

// Ownership of what the system hands out: each is closed once, by the object that holds it.

#include "base/windows_api.h"

#include <utility>

namespace platform::win32 {

// A resource of type T released by Close, with `None` meaning that nothing is held.
template <typename T, auto Close, T None = T{}>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, None)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.value_, None));
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Reset(); }

  T Get() const { return value_; }
  explicit operator bool() const { return value_ != None; }
  // Gives up ownership without closing.
  T Release() { return std::exchange(value_, None); }
  void Reset(T value = None) {
    if (value_ != None) Close(value_);
    value_ = value;
  }

 private:
  T value_ = None;
};

inline void CloseKernelHandle(HANDLE h) { ::CloseHandle(h); }

// A kernel handle. The system answers "none" both as null and as INVALID_HANDLE_VALUE depending
// on the call; both are taken as nothing held.
class Handle : public Owned<HANDLE, CloseKernelHandle, nullptr> {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : Owned(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
};

inline void CloseRegistryKey(HKEY k) { ::RegCloseKey(k); }
using RegistryKey = Owned<HKEY, CloseRegistryKey, nullptr>;

inline void FreeLocal(void* p) { ::LocalFree(p); }
// Memory the system allocated with LocalAlloc for the caller (security descriptors, messages).
using LocalMemory = Owned<void*, FreeLocal, nullptr>;

}  // namespace platform::win32
