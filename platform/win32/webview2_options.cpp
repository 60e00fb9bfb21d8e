// Strings go out as copies the caller frees with CoTaskMemFree, as the interface says.
#include "platform/win32/webview2_options.h"

#include <atomic>
#include <cstring>

namespace platform::win32 {
namespace {

using webview2::ICoreWebView2EnvironmentOptions;

struct Options : ICoreWebView2EnvironmentOptions {
  std::atomic<ULONG> refs{1};
  std::wstring arguments;
  std::wstring language;
  std::wstring version;
  BOOL singleSignOn = FALSE;
};

Options* of(ICoreWebView2EnvironmentOptions* self) { return static_cast<Options*>(self); }

HRESULT copyOut(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

HRESULT copyIn(LPCWSTR text, std::wstring& into) {
  into = text != nullptr ? text : L"";
  return S_OK;
}

HRESULT STDMETHODCALLTYPE queryInterface(ICoreWebView2EnvironmentOptions* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, webview2::kIidEnvironmentOptions) || IsEqualIID(iid, IID_IUnknown)) {
    *out = self;
    ++of(self)->refs;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE addRef(ICoreWebView2EnvironmentOptions* self) { return ++of(self)->refs; }
ULONG STDMETHODCALLTYPE release(ICoreWebView2EnvironmentOptions* self) {
  ULONG left = --of(self)->refs;
  if (left == 0) delete of(self);
  return left;
}

constexpr webview2::EnvironmentOptionsTable kTable{
    {queryInterface, addRef, release},
    [](ICoreWebView2EnvironmentOptions* s, LPWSTR* out) STDMETHODCALLTYPE { return copyOut(of(s)->arguments, out); },
    [](ICoreWebView2EnvironmentOptions* s, LPCWSTR in) STDMETHODCALLTYPE { return copyIn(in, of(s)->arguments); },
    [](ICoreWebView2EnvironmentOptions* s, LPWSTR* out) STDMETHODCALLTYPE { return copyOut(of(s)->language, out); },
    [](ICoreWebView2EnvironmentOptions* s, LPCWSTR in) STDMETHODCALLTYPE { return copyIn(in, of(s)->language); },
    [](ICoreWebView2EnvironmentOptions* s, LPWSTR* out) STDMETHODCALLTYPE { return copyOut(of(s)->version, out); },
    [](ICoreWebView2EnvironmentOptions* s, LPCWSTR in) STDMETHODCALLTYPE { return copyIn(in, of(s)->version); },
    [](ICoreWebView2EnvironmentOptions* s, BOOL* out) STDMETHODCALLTYPE {
      if (out == nullptr) return E_POINTER;
      *out = of(s)->singleSignOn;
      return S_OK;
    },
    [](ICoreWebView2EnvironmentOptions* s, BOOL in) STDMETHODCALLTYPE {
      of(s)->singleSignOn = in;
      return S_OK;
    },
};

}  // namespace

webview2::Ref<ICoreWebView2EnvironmentOptions> MakeEnvironmentOptions(std::wstring arguments, std::wstring version) {
  auto* options = new Options();
  options->v = &kTable;
  options->arguments = std::move(arguments);
  options->version = std::move(version);
  return webview2::Ref<ICoreWebView2EnvironmentOptions>(options);
}

}  // namespace platform::win32
