// For tests only, never shipped: a stand-in for the WebView2 runtime's library that takes the
// window's request for an environment as the runtime does, notes what it was handed in
// standin.txt inside the profile folder, and then, from a timer on the caller's thread (the
// runtime answers later, on that thread), answers that the runtime is uninstalled.
#include "base/windows_api.h"

#include <string>

#include "platform/win32/webview2_com.h"

namespace {

using namespace platform::win32::webview2;

EnvironmentCompleted* waiting = nullptr;

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

template <typename Get>
std::string read(ICoreWebView2EnvironmentOptions* options, Get get) {
  LPWSTR text = nullptr;
  if (FAILED((options->v->*get)(options, &text))) return "(failed)";
  std::string out = utf8(text);
  CoTaskMemFree(text);
  return out;
}

void CALLBACK answer(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  EnvironmentCompleted* completed = waiting;
  waiting = nullptr;
  if (completed == nullptr) return;
  completed->v->Invoke(completed, HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), nullptr);
  completed->v->unknown.Release(completed);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool joinRunning, int kind, PCWSTR profile, IUnknown* rawOptions,
                                                EnvironmentCompleted* completed) {
  if (completed == nullptr || profile == nullptr) return E_INVALIDARG;
  std::string seen = "join=" + std::to_string(joinRunning ? 1 : 0) + "\nkind=" + std::to_string(kind) + "\n";
  void* asked = nullptr;
  if (rawOptions != nullptr && SUCCEEDED(rawOptions->QueryInterface(kIidEnvironmentOptions, &asked))) {
    auto* options = static_cast<ICoreWebView2EnvironmentOptions*>(asked);
    seen += "arguments=" + read(options, &EnvironmentOptionsTable::get_AdditionalBrowserArguments) + "\n";
    seen += "version=" + read(options, &EnvironmentOptionsTable::get_TargetCompatibleBrowserVersion) + "\n";
    options->v->unknown.Release(options);
  }
  void* handler = nullptr;
  bool answers = SUCCEEDED(completed->v->unknown.QueryInterface(completed, EnvironmentCompleted::kIid, &handler)) &&
                 handler == completed;
  if (handler != nullptr) completed->v->unknown.Release(completed);
  seen += std::string("handler=") + (answers ? "ok" : "wrong") + "\n";
  std::wstring file = std::wstring(profile) + L"\\standin.txt";
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD wrote = 0;
    WriteFile(out, seen.data(), static_cast<DWORD>(seen.size()), &wrote, nullptr);
    CloseHandle(out);
  }
  completed->v->unknown.AddRef(completed);
  waiting = completed;
  SetTimer(nullptr, 0, 0, answer);
  return S_OK;
}
