#pragma once

// The window's handlers as COM objects the runtime can hold: a reference count, the handler's
// identifier answered to QueryInterface, and a function called by Invoke. The runtime calls
// them on the window's thread only; the count is atomic all the same, as COM asks.

#include <atomic>
#include <functional>
#include <utility>

#include "platform/win32/webview2_com.h"

namespace platform::win32::webview2 {

template <typename H>
class Callback;

template <const GUID& Id, typename... Args>
class Callback<Handler<Id, Args...>> : public Handler<Id, Args...> {
 public:
  using Face = Handler<Id, Args...>;
  using Function = std::function<HRESULT(Args...)>;

  // A new handler with one reference, which the returned holder owns.
  static Ref<Face> Make(Function fn) { return Ref<Face>(new Callback(std::move(fn))); }

 private:
  explicit Callback(Function fn) : Face{&kTable}, fn_(std::move(fn)) {}

  static Callback* of(Face* face) { return static_cast<Callback*>(face); }

  static HRESULT STDMETHODCALLTYPE queryInterface(Face* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, Id) || IsEqualIID(iid, IID_IUnknown)) {
      *out = self;
      addRef(self);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE addRef(Face* self) { return ++of(self)->refs_; }
  static ULONG STDMETHODCALLTYPE release(Face* self) {
    ULONG left = --of(self)->refs_;
    if (left == 0) delete of(self);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Face* self, Args... args) { return of(self)->fn_(args...); }

  static constexpr typename Face::Table kTable{{queryInterface, addRef, release}, invoke};

  std::atomic<ULONG> refs_{1};
  Function fn_;
};

// A handler running fn.
template <typename H, typename Fn>
Ref<H> MakeHandler(Fn fn) {
  return Callback<H>::Make(typename Callback<H>::Function(std::move(fn)));
}

}  // namespace platform::win32::webview2
