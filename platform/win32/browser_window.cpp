// The Windows window's flow: Create finds and loads the runtime, makes the hidden window, then
// the environment and the view, handling the window's messages until the runtime has answered
// both; it then sets the view's guards and shows the window. Bind and AddStartScript are noted
// and put in place by Load, the binding glue first, and the page is navigated to once the
// runtime has taken every start script. Everything touching the view runs on the window's
// thread; Dispatch only queues for it.
#include "platform/win32/browser_window.h"

#include <shlwapi.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/bound_calls.h"
#include "platform/win32/host_window.h"
#include "platform/win32/view_rules.h"
#include "platform/win32/webview2_callback.h"
#include "platform/win32/webview2_options.h"
#include "platform/win32/webview2_runtime.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {

using namespace webview2;

struct Win32BrowserWindow::View {
  // The runtime's library stays loaded for the process's life: its threads may still run
  // after the view is closed.
  ~View() { (void)runtime.library.Release(); }

  LoadedRuntime runtime;
  bool comStarted = false;
  Ref<ICoreWebView2Environment> environment;
  Ref<ICoreWebView2Controller> controller;
  Ref<ICoreWebView2> web;
  BoundFunctions functions;
  std::vector<std::string> startScripts;
  std::vector<std::wstring> scriptIds;
  std::string html;
  std::string downloads;
  std::wstring throwawayProfile;  // the profile made for a view that keeps nothing
  HostWindow host;                // last: destroyed first, while the view it closes is still held
};

namespace {

using View = Win32BrowserWindow::View;

base::Error hresultError(std::string_view what, HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return Win32Error(what, HRESULT_CODE(hr));
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
  return base::Error(std::string(what) + ": error " + code);
}

// A string the runtime hands over, taken and freed.
template <typename Get>
std::string taken(Get get) {
  LPWSTR text = nullptr;
  std::string out;
  if (SUCCEEDED(get(&text)) && text != nullptr) out = Narrow(text);
  CoTaskMemFree(text);
  return out;
}

std::wstring wide(std::string_view text) { return Widen(text).value_or(std::wstring()); }

void runScript(View& view, const std::string& script) {
  if (!view.web) return;
  std::wstring text = wide(script);
  view.web->v->ExecuteScript(view.web.Get(), text.c_str(), nullptr);
}

// The page for its own address; nothing for any other, so nothing is fetched from outside.
HRESULT serve(View& view, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Ref<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->v->get_Request(args, request.Out())) || !request) return S_OK;
  std::string uri = taken([&](LPWSTR* s) { return request->v->get_Uri(request.Get(), s); });
  std::string method = taken([&](LPWSTR* s) { return request->v->get_Method(request.Get(), s); });
  bool page = uri == kPageAddress && method == "GET";
  IStream* content = nullptr;
  if (page) {
    content = SHCreateMemStream(reinterpret_cast<const BYTE*>(view.html.data()), static_cast<UINT>(view.html.size()));
  }
  Ref<ICoreWebView2WebResourceResponse> response;
  HRESULT made = view.environment->v->CreateWebResourceResponse(
      view.environment.Get(), content, page ? 200 : 404, page ? L"OK" : L"Not Found",
      page ? L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store" : L"", response.Out());
  if (content != nullptr) content->Release();
  if (SUCCEEDED(made) && response) args->v->put_Response(args, response.Get());
  return S_OK;
}

HRESULT keepToPage(ICoreWebView2NavigationStartingEventArgs* args) {
  std::string uri = taken([&](LPWSTR* s) { return args->v->get_Uri(args, s); });
  if (!IsPageAddress(uri)) args->v->put_Cancel(args, TRUE);
  return S_OK;
}

// Only a blob the page made is saved, into the downloads folder and without the dialog.
HRESULT checkDownload(View& view, ICoreWebView2DownloadStartingEventArgs* args) {
  Ref<ICoreWebView2DownloadOperation> download;
  std::string uri;
  if (SUCCEEDED(args->v->get_DownloadOperation(args, download.Out())) && download) {
    uri = taken([&](LPWSTR* s) { return download->v->get_Uri(download.Get(), s); });
  }
  std::string suggested = taken([&](LPWSTR* s) { return args->v->get_ResultFilePath(args, s); });
  auto target = DownloadTarget(view.downloads, suggested);
  if (!IsPageBlob(uri) || !target) {
    args->v->put_Cancel(args, TRUE);
    return S_OK;
  }
  std::wstring path = wide(*target);
  args->v->put_ResultFilePath(args, path.c_str());
  args->v->put_Handled(args, TRUE);
  return S_OK;
}

HRESULT answerCall(View& view, ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::string source = taken([&](LPWSTR* s) { return args->v->get_Source(args, s); });
  if (!IsPageAddress(source)) return S_OK;
  std::string message = taken([&](LPWSTR* s) { return args->v->TryGetWebMessageAsString(args, s); });
  if (auto script = AnswerCall(view.functions, message)) runScript(view, *script);
  return S_OK;
}

void setSettings(View& view, bool devTools) {
  Ref<ICoreWebView2Settings> settings;
  if (FAILED(view.web->v->get_Settings(view.web.Get(), settings.Out())) || !settings) return;
  settings->v->put_IsWebMessageEnabled(settings.Get(), TRUE);
  settings->v->put_AreDevToolsEnabled(settings.Get(), devTools ? TRUE : FALSE);
  settings->v->put_AreDefaultContextMenusEnabled(settings.Get(), devTools ? TRUE : FALSE);
  settings->v->put_IsStatusBarEnabled(settings.Get(), FALSE);
  settings->v->put_AreHostObjectsAllowed(settings.Get(), FALSE);
}

// The guards: the page served from memory, navigation and new windows refused, downloads
// checked, dropped files refused (by the controller where the runtime can; otherwise the file:
// navigation a drop makes is refused like any other). A runtime too old to report downloads
// counts as broken: its downloads could not be kept to the page's own.
base::Result<> setGuards(View& view) {
  ICoreWebView2* web = view.web.Get();
  Token token{};
  auto served = MakeHandler<WebResourceRequested>(
      [&view](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return serve(view, a); });
  web->v->AddWebResourceRequestedFilter(web, L"*", kContextAll);
  web->v->add_WebResourceRequested(web, served.Get(), &token);
  auto kept = MakeHandler<NavigationStarting>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) { return keepToPage(a); });
  web->v->add_NavigationStarting(web, kept.Get(), &token);
  web->v->add_FrameNavigationStarting(web, kept.Get(), &token);
  auto refused = MakeHandler<NewWindowRequested>([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
    a->v->put_Handled(a, TRUE);
    return S_OK;
  });
  web->v->add_NewWindowRequested(web, refused.Get(), &token);
  auto called = MakeHandler<WebMessageReceived>(
      [&view](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return answerCall(view, a); });
  web->v->add_WebMessageReceived(web, called.Get(), &token);
  auto web4 = Query<ICoreWebView2_4>(web, kIidWebView4);
  if (!web4) return base::Fail("the browser runtime is too old to check downloads");
  auto checked = MakeHandler<DownloadStarting>(
      [&view](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* a) { return checkDownload(view, a); });
  web4->v->add_DownloadStarting(web4.Get(), checked.Get(), &token);
  if (auto controller4 = Query<ICoreWebView2Controller4>(view.controller.Get(), kIidController4)) {
    controller4->v->put_AllowExternalDrop(controller4.Get(), FALSE);
  }
  return {};
}

// The view's handlers hold the view by reference: Close makes the runtime let go of them.
void closeView(View& view) {
  if (view.controller) view.controller->v->Close(view.controller.Get());
  view.web.Reset();
  view.controller.Reset();
  view.environment.Reset();
}

HostWindow::Events windowEvents(View& view) {
  return {.script = [&view](const std::string& script) { runScript(view, script); },
          .resized =
              [&view](const RECT& client) {
                if (view.controller) view.controller->v->put_Bounds(view.controller.Get(), client);
              },
          .activated =
              [&view] {
                if (view.controller) view.controller->v->MoveFocus(view.controller.Get(), kFocusProgrammatic);
              },
          .closing = [&view] { closeView(view); }};
}

base::Result<std::wstring> profileFolder(View& view, const std::string& folder) {
  if (!folder.empty()) return Widen(folder);
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return base::Fail(LastError("find the temporary folder"));
  view.throwawayProfile = std::wstring(temp, length) + L"corvane-window-" + std::to_wstring(GetCurrentProcessId());
  return view.throwawayProfile;
}

// What the runtime answered while the window waits. Shared with the handlers, which the runtime
// may still call after a window closed early has stopped waiting.
struct Pending {
  HRESULT outcome = S_OK;
  bool settled = false;
  Ref<ControllerCompleted> controllerMade;
};

// Makes the environment and the view, answering once the runtime has done both or failed.
base::Result<> makeView(View& view, const std::wstring& profile, const BrowserSpec& spec, const WebViewRuntime& found) {
  auto pending = std::make_shared<Pending>();
  auto settle = [pending](HRESULT hr) {
    pending->outcome = FAILED(hr) ? hr : E_POINTER;
    pending->settled = true;
    pending->controllerMade.Reset();
  };
  pending->controllerMade =
      MakeHandler<ControllerCompleted>([&view, pending, settle](HRESULT hr, ICoreWebView2Controller* controller) {
        if (FAILED(hr) || controller == nullptr) {
          settle(hr);
          return S_OK;
        }
        controller->v->unknown.AddRef(controller);
        view.controller = Ref<ICoreWebView2Controller>(controller);
        pending->settled = true;
        pending->controllerMade.Reset();
        return S_OK;
      });
  auto environmentMade =
      MakeHandler<EnvironmentCompleted>([&view, pending, settle](HRESULT hr, ICoreWebView2Environment* environment) {
        if (FAILED(hr) || environment == nullptr || !pending->controllerMade) {
          settle(hr);
          return S_OK;
        }
        environment->v->unknown.AddRef(environment);
        view.environment = Ref<ICoreWebView2Environment>(environment);
        HRESULT asked = environment->v->CreateCoreWebView2Controller(environment, view.host.Handle(),
                                                                     pending->controllerMade.Get());
        if (FAILED(asked)) settle(asked);
        return S_OK;
      });
  auto options = MakeEnvironmentOptions(wide(spec.engineArguments), wide(found.version));
  HRESULT started = view.runtime.create(true, kInstalledRuntime, profile.c_str(),
                                        reinterpret_cast<IUnknown*>(options.Get()), environmentMade.Get());
  if (FAILED(started)) {
    pending->controllerMade.Reset();
    return base::Fail(hresultError("start the browser runtime", started));
  }
  bool answered = view.host.RunUntil([&] { return pending->settled; });
  pending->controllerMade.Reset();
  if (!answered) return base::Fail("the window closed before its view was made");
  if (FAILED(pending->outcome)) return base::Fail(hresultError("make the browser view", pending->outcome));
  if (FAILED(view.controller->v->get_CoreWebView2(view.controller.Get(), view.web.Out())) || !view.web) {
    return base::Fail("the browser view has no page view");
  }
  return {};
}

void removeThrowawayProfile(View& view) {
  if (view.throwawayProfile.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(view.throwawayProfile), ignored);
}

}  // namespace

Win32BrowserWindow::Win32BrowserWindow(std::vector<RuntimePlace> places)
    : places_(std::move(places)), view_(std::make_unique<View>()) {}

Win32BrowserWindow::~Win32BrowserWindow() {
  bool com = view_->comStarted;
  view_.reset();
  if (com) CoUninitialize();
}

base::Result<> Win32BrowserWindow::Create(const BrowserSpec& spec) {
  // The view's objects live in the window thread's single-threaded apartment.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return base::Fail(base::Wrap("window", hresultError("start COM", com)));
  view_->comStarted = true;
  auto found = FindRuntime(places_);
  if (!found) return base::Fail(base::Wrap("window", found.error()));
  auto loaded = LoadRuntime(*found);
  if (!loaded) return base::Fail(base::Wrap("window", loaded.error()));
  view_->runtime = std::move(*loaded);
  view_->downloads = spec.downloadFolder;
  if (auto made = view_->host.Create(spec.title, spec.width, spec.height, windowEvents(*view_)); !made) {
    return base::Fail(base::Wrap("window", made.error()));
  }
  auto profile = profileFolder(*view_, spec.profileFolder);
  if (!profile) return base::Fail(base::Wrap("window", profile.error()));
  if (auto made = makeView(*view_, *profile, spec, *found); !made) {
    closeView(*view_);
    view_->host.Destroy();
    return base::Fail(base::Wrap("window", made.error()));
  }
  setSettings(*view_, spec.devTools);
  if (auto guarded = setGuards(*view_); !guarded) {
    closeView(*view_);
    view_->host.Destroy();
    return base::Fail(base::Wrap("window", guarded.error()));
  }
  RECT client{};
  GetClientRect(view_->host.Handle(), &client);
  view_->controller->v->put_Bounds(view_->controller.Get(), client);
  view_->controller->v->put_IsVisible(view_->controller.Get(), TRUE);
  view_->host.Show();
  return {};
}

void Win32BrowserWindow::SetMinimum(int width, int height) { view_->host.SetMinimum(width, height); }

void Win32BrowserWindow::Bind(std::string name, HostFunction fn) { view_->functions[std::move(name)] = std::move(fn); }

void Win32BrowserWindow::AddStartScript(std::string script) { view_->startScripts.push_back(std::move(script)); }

void Win32BrowserWindow::Load(std::string html) {
  View& view = *view_;
  if (!view.web) return;
  view.html = std::move(html);
  ICoreWebView2* web = view.web.Get();
  for (const auto& id : view.scriptIds) web->v->RemoveScriptToExecuteOnDocumentCreated(web, id.c_str());
  view.scriptIds.clear();
  std::vector<std::string> scripts{BindScript("window.chrome.webview", view.functions)};
  scripts.insert(scripts.end(), view.startScripts.begin(), view.startScripts.end());
  // The page is shown once the runtime has every start script, so none misses its first load.
  auto waiting = std::make_shared<size_t>(scripts.size());
  auto added = MakeHandler<ScriptAdded>([&view, waiting](HRESULT hr, LPCWSTR id) {
    if (SUCCEEDED(hr) && id != nullptr) view.scriptIds.emplace_back(id);
    if (--*waiting == 0 && view.web) {
      std::wstring page = wide(kPageAddress);
      view.web->v->Navigate(view.web.Get(), page.c_str());
    }
    return S_OK;
  });
  for (const auto& script : scripts) {
    std::wstring text = wide(script);
    if (FAILED(web->v->AddScriptToExecuteOnDocumentCreated(web, text.c_str(), added.Get()))) {
      added->v->Invoke(added.Get(), E_FAIL, nullptr);
    }
  }
}

void Win32BrowserWindow::Run() {
  view_->host.Run();
  closeView(*view_);
  removeThrowawayProfile(*view_);
}

void Win32BrowserWindow::Dispatch(std::string script) { view_->host.Dispatch(std::move(script)); }

std::unique_ptr<platform::BrowserWindow> MakeBrowserWindow() { return std::make_unique<Win32BrowserWindow>(); }

}  // namespace platform::win32
