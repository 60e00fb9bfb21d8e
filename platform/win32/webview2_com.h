#pragma once

// The part of the WebView2 runtime's COM interface the window uses, declared here because no
// SDK header is at hand. Each interface is a pointer to a table of functions: the table lists
// every slot in the order of the published interface definition, IUnknown's three first;
// slots the window never calls are kept as `Slot` so the ones it calls sit where the runtime
// puts them. webview2_com_test.cpp checks each table's size, the place of every method used and
// each interface identifier against the published definition.

#include "base/windows_api.h"
#include <objidl.h>

#include <cstdint>

namespace platform::win32::webview2 {

// An identifier from its registry text without braces, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
consteval GUID Iid(const char (&text)[37]) {
  auto hex = [&](int at, int digits) {
    uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      char c = text[at + i];
      uint32_t d = c >= '0' && c <= '9' ? uint32_t(c - '0') : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10) : 99;
      if (d == 99) throw "an identifier is lower-case hexadecimal";
      value = value * 16 + d;
    }
    return value;
  };
  GUID id{};
  id.Data1 = hex(0, 8);
  id.Data2 = static_cast<uint16_t>(hex(9, 4));
  id.Data3 = static_cast<uint16_t>(hex(14, 4));
  constexpr int kTail[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<uint8_t>(hex(kTail[i], 2));
  return id;
}

// A slot the window never calls.
using Slot = void*;
using Token = int64_t;  // EventRegistrationToken

template <typename Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);
  ULONG(STDMETHODCALLTYPE* Release)(Self*);
};

// An interface whose table is Table: what a pointer to a runtime object points at.
template <typename Table>
struct Interface {
  const Table* v;
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2DownloadOperation;

// A completed handler or event handler: the object the window makes and the runtime calls,
// IUnknown's three slots and Invoke. Id tells one kind from another.
template <const GUID& Id, typename... Args>
struct Handler {
  static constexpr const GUID& kIid = Id;
  struct Table {
    UnknownSlots<Handler> unknown;
    HRESULT(STDMETHODCALLTYPE* Invoke)(Handler*, Args...);
  };
  const Table* v;
};

inline constexpr GUID kIidEnvironmentCompleted = Iid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
inline constexpr GUID kIidControllerCompleted = Iid("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
inline constexpr GUID kIidScriptAdded = Iid("b99369f3-9b11-47b5-bc6f-8e7895fcea17");
inline constexpr GUID kIidWebMessageReceived = Iid("57213f19-00e6-49fa-8e07-898ea01ecbd2");
inline constexpr GUID kIidWebResourceRequested = Iid("ab00b74c-15f1-4646-80e8-e76341d25d71");
inline constexpr GUID kIidNavigationStarting = Iid("9adbe429-f36d-432b-9ddc-f8881fbd76e3");
inline constexpr GUID kIidNewWindowRequested = Iid("d4c185fe-c81c-4989-97af-2d3fa7ab5651");
inline constexpr GUID kIidDownloadStarting = Iid("efedc989-c396-41ca-83f7-07f845a55724");

// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
using EnvironmentCompleted = Handler<kIidEnvironmentCompleted, HRESULT, ICoreWebView2Environment*>;
// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
using ControllerCompleted = Handler<kIidControllerCompleted, HRESULT, ICoreWebView2Controller*>;
// ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler
using ScriptAdded = Handler<kIidScriptAdded, HRESULT, LPCWSTR>;
// ICoreWebView2WebMessageReceivedEventHandler
using WebMessageReceived = Handler<kIidWebMessageReceived, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
// ICoreWebView2WebResourceRequestedEventHandler
using WebResourceRequested =
    Handler<kIidWebResourceRequested, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
// ICoreWebView2NavigationStartingEventHandler
using NavigationStarting = Handler<kIidNavigationStarting, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
// ICoreWebView2NewWindowRequestedEventHandler
using NewWindowRequested = Handler<kIidNewWindowRequested, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
// ICoreWebView2DownloadStartingEventHandler
using DownloadStarting = Handler<kIidDownloadStarting, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;

inline constexpr GUID kIidEnvironment = Iid("b96d755e-0319-4e92-a296-23436f46a1fc");
struct EnvironmentTable {
  UnknownSlots<ICoreWebView2Environment> unknown;
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(ICoreWebView2Environment*, HWND, ControllerCompleted*);
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
   ICoreWebView2WebResourceResponse** response);
  Slot get_BrowserVersionString;
  Slot add_NewBrowserVersionAvailable;
  Slot remove_NewBrowserVersionAvailable;
};
struct ICoreWebView2Environment : Interface<EnvironmentTable> {};

inline constexpr GUID kIidController = Iid("4d00c0d1-9434-4eb6-8078-8697a560334f");
enum MoveFocusReason : int { kFocusProgrammatic = 0 };
struct ControllerTable {
  UnknownSlots<ICoreWebView2Controller> unknown;
  Slot get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller*, BOOL);
  Slot get_Bounds;
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller*, RECT);
  Slot get_ZoomFactor;
  Slot put_ZoomFactor;
  Slot add_ZoomFactorChanged;
  Slot remove_ZoomFactorChanged;
  Slot SetBoundsAndZoomFactor;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller*, MoveFocusReason);
  Slot add_MoveFocusRequested;
  Slot remove_MoveFocusRequested;
  Slot add_GotFocus;
  Slot remove_GotFocus;
  Slot add_LostFocus;
  Slot remove_LostFocus;
  Slot add_AcceleratorKeyPressed;
  Slot remove_AcceleratorKeyPressed;
  Slot get_ParentWindow;
  Slot put_ParentWindow;
  Slot NotifyParentWindowPositionChanged;
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller*);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller*, ICoreWebView2**);
};
struct ICoreWebView2Controller : Interface<ControllerTable> {};

// ICoreWebView2Controller4: the controller's later version that can refuse dropped files.
struct ICoreWebView2Controller4;
inline constexpr GUID kIidController4 = Iid("97d418d5-a426-4e49-a151-e1a10f327d9e");
struct Controller4Table {
  UnknownSlots<ICoreWebView2Controller4> unknown;
  Slot controller[23];  // ICoreWebView2Controller
  Slot controller2[2];  // ICoreWebView2Controller2: DefaultBackgroundColor
  Slot controller3[8];  // ICoreWebView2Controller3: rasterization scale and bounds mode
  Slot get_AllowExternalDrop;
  HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(ICoreWebView2Controller4*, BOOL);
};
struct ICoreWebView2Controller4 : Interface<Controller4Table> {};

inline constexpr GUID kIidSettings = Iid("e562e4f0-d7fa-43ac-8d71-c05150499f00");
struct SettingsTable {
  UnknownSlots<ICoreWebView2Settings> unknown;
  Slot get_IsScriptEnabled;
  Slot put_IsScriptEnabled;
  Slot get_IsWebMessageEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(ICoreWebView2Settings*, BOOL);
  Slot get_AreDefaultScriptDialogsEnabled;
  Slot put_AreDefaultScriptDialogsEnabled;
  Slot get_IsStatusBarEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(ICoreWebView2Settings*, BOOL);
  Slot get_AreDevToolsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings*, BOOL);
  Slot get_AreDefaultContextMenusEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(ICoreWebView2Settings*, BOOL);
  Slot get_AreHostObjectsAllowed;
  HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(ICoreWebView2Settings*, BOOL);
  Slot get_IsZoomControlEnabled;
  Slot put_IsZoomControlEnabled;
  Slot get_IsBuiltInErrorPageEnabled;
  Slot put_IsBuiltInErrorPageEnabled;
};
struct ICoreWebView2Settings : Interface<SettingsTable> {};

// Which requests WebResourceRequested reports: every kind.
enum WebResourceContext : int { kContextAll = 0 };

inline constexpr GUID kIidWebView = Iid("76eceacb-0462-4d94-ac83-423a6793775e");
struct WebViewTable {
  UnknownSlots<ICoreWebView2> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2*, ICoreWebView2Settings**);
  Slot get_Source;
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2*, LPCWSTR);
  Slot NavigateToString;
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(ICoreWebView2*, NavigationStarting*, Token*);
  Slot remove_NavigationStarting;
  Slot add_ContentLoading;
  Slot remove_ContentLoading;
  Slot add_SourceChanged;
  Slot remove_SourceChanged;
  Slot add_HistoryChanged;
  Slot remove_HistoryChanged;
  Slot add_NavigationCompleted;
  Slot remove_NavigationCompleted;
  HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)(ICoreWebView2*, NavigationStarting*, Token*);
  Slot remove_FrameNavigationStarting;
  Slot add_FrameNavigationCompleted;
  Slot remove_FrameNavigationCompleted;
  Slot add_ScriptDialogOpening;
  Slot remove_ScriptDialogOpening;
  Slot add_PermissionRequested;
  Slot remove_PermissionRequested;
  Slot add_ProcessFailed;
  Slot remove_ProcessFailed;
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)(ICoreWebView2*, LPCWSTR, ScriptAdded*);
  HRESULT(STDMETHODCALLTYPE* RemoveScriptToExecuteOnDocumentCreated)(ICoreWebView2*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)(ICoreWebView2*, LPCWSTR, IUnknown* completed);
  Slot CapturePreview;
  Slot Reload;
  Slot PostWebMessageAsJson;
  Slot PostWebMessageAsString;
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(ICoreWebView2*, WebMessageReceived*, Token*);
  Slot remove_WebMessageReceived;
  Slot CallDevToolsProtocolMethod;
  Slot get_BrowserProcessId;
  Slot get_CanGoBack;
  Slot get_CanGoForward;
  Slot GoBack;
  Slot GoForward;
  Slot GetDevToolsProtocolEventReceiver;
  Slot Stop;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(ICoreWebView2*, NewWindowRequested*, Token*);
  Slot remove_NewWindowRequested;
  Slot add_DocumentTitleChanged;
  Slot remove_DocumentTitleChanged;
  Slot get_DocumentTitle;
  Slot AddHostObjectToScript;
  Slot RemoveHostObjectFromScript;
  Slot OpenDevToolsWindow;
  Slot add_ContainsFullScreenElementChanged;
  Slot remove_ContainsFullScreenElementChanged;
  Slot get_ContainsFullScreenElement;
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)(ICoreWebView2*, WebResourceRequested*, Token*);
  Slot remove_WebResourceRequested;
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)(ICoreWebView2*, LPCWSTR, WebResourceContext);
  Slot RemoveWebResourceRequestedFilter;
  Slot add_WindowCloseRequested;
  Slot remove_WindowCloseRequested;
};
struct ICoreWebView2 : Interface<WebViewTable> {};

// ICoreWebView2_4: the view's later version that reports downloads.
struct ICoreWebView2_4;
inline constexpr GUID kIidWebView4 = Iid("20d02d59-6df2-42dc-bd06-f98a694b1302");
struct WebView4Table {
  UnknownSlots<ICoreWebView2_4> unknown;
  Slot webView[58];  // ICoreWebView2
  Slot webView2[7];  // ICoreWebView2_2: responses received, requests, DOM loaded, cookies, environment
  Slot webView3[5];  // ICoreWebView2_3: suspending and host-name mappings
  Slot add_FrameCreated;
  Slot remove_FrameCreated;
  HRESULT(STDMETHODCALLTYPE* add_DownloadStarting)(ICoreWebView2_4*, DownloadStarting*, Token*);
  Slot remove_DownloadStarting;
};
struct ICoreWebView2_4 : Interface<WebView4Table> {};

inline constexpr GUID kIidWebMessageArgs = Iid("0f99a40c-e962-4207-9e92-e3d542eff849");
struct WebMessageArgsTable {
  UnknownSlots<ICoreWebView2WebMessageReceivedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Source)(ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR*);
  Slot get_WebMessageAsJson;
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR*);
};
struct ICoreWebView2WebMessageReceivedEventArgs : Interface<WebMessageArgsTable> {};

inline constexpr GUID kIidWebResourceRequest = Iid("97055cd4-512c-4264-8b5f-e3f446cea6a5");
struct WebResourceRequestTable {
  UnknownSlots<ICoreWebView2WebResourceRequest> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest*, LPWSTR*);
  Slot put_Uri;
  HRESULT(STDMETHODCALLTYPE* get_Method)(ICoreWebView2WebResourceRequest*, LPWSTR*);
  Slot put_Method;
  Slot get_Content;
  Slot put_Content;
  Slot get_Headers;
};
struct ICoreWebView2WebResourceRequest : Interface<WebResourceRequestTable> {};

inline constexpr GUID kIidWebResourceResponse = Iid("aafcc94f-fa27-48fd-97df-830ef75aaec9");
struct WebResourceResponseTable {
  UnknownSlots<ICoreWebView2WebResourceResponse> unknown;
  Slot get_Content;
  Slot put_Content;
  Slot get_Headers;
  Slot get_StatusCode;
  Slot put_StatusCode;
  Slot get_ReasonPhrase;
  Slot put_ReasonPhrase;
};
struct ICoreWebView2WebResourceResponse : Interface<WebResourceResponseTable> {};

inline constexpr GUID kIidWebResourceRequestedArgs = Iid("453e667f-12c7-49d4-be6d-ddbe7956f57a");
struct WebResourceRequestedArgsTable {
  UnknownSlots<ICoreWebView2WebResourceRequestedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Request)
  (ICoreWebView2WebResourceRequestedEventArgs*, ICoreWebView2WebResourceRequest**);
  Slot get_Response;
  HRESULT(STDMETHODCALLTYPE* put_Response)
  (ICoreWebView2WebResourceRequestedEventArgs*, ICoreWebView2WebResourceResponse*);
  Slot GetDeferral;
  Slot get_ResourceContext;
};
struct ICoreWebView2WebResourceRequestedEventArgs : Interface<WebResourceRequestedArgsTable> {};

inline constexpr GUID kIidNavigationStartingArgs = Iid("5b495469-e119-438a-9b18-7604f25f2e49");
struct NavigationStartingArgsTable {
  UnknownSlots<ICoreWebView2NavigationStartingEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs*, LPWSTR*);
  Slot get_IsUserInitiated;
  Slot get_IsRedirected;
  Slot get_RequestHeaders;
  Slot get_Cancel;
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2NavigationStartingEventArgs*, BOOL);
  Slot get_NavigationId;
};
struct ICoreWebView2NavigationStartingEventArgs : Interface<NavigationStartingArgsTable> {};

inline constexpr GUID kIidNewWindowArgs = Iid("34acb11c-fc37-4418-9132-f9c21d1eafb9");
struct NewWindowArgsTable {
  UnknownSlots<ICoreWebView2NewWindowRequestedEventArgs> unknown;
  Slot get_Uri;
  Slot put_NewWindow;
  Slot get_NewWindow;
  HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL);
  Slot get_Handled;
  Slot get_IsUserInitiated;
  Slot GetDeferral;
  Slot get_WindowFeatures;
};
struct ICoreWebView2NewWindowRequestedEventArgs : Interface<NewWindowArgsTable> {};

inline constexpr GUID kIidDownloadStartingArgs = Iid("e99bbe21-43e9-4544-a732-282764eafa60");
struct DownloadStartingArgsTable {
  UnknownSlots<ICoreWebView2DownloadStartingEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_DownloadOperation)
  (ICoreWebView2DownloadStartingEventArgs*, ICoreWebView2DownloadOperation**);
  Slot get_Cancel;
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2DownloadStartingEventArgs*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_ResultFilePath)(ICoreWebView2DownloadStartingEventArgs*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_ResultFilePath)(ICoreWebView2DownloadStartingEventArgs*, LPCWSTR);
  Slot get_Handled;
  HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2DownloadStartingEventArgs*, BOOL);
  Slot GetDeferral;
};
struct ICoreWebView2DownloadStartingEventArgs : Interface<DownloadStartingArgsTable> {};

inline constexpr GUID kIidDownloadOperation = Iid("3d6b6cf2-afe1-44c7-a995-c65117714336");
struct DownloadOperationTable {
  UnknownSlots<ICoreWebView2DownloadOperation> unknown;
  Slot add_BytesReceivedChanged;
  Slot remove_BytesReceivedChanged;
  Slot add_EstimatedEndTimeChanged;
  Slot remove_EstimatedEndTimeChanged;
  Slot add_StateChanged;
  Slot remove_StateChanged;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2DownloadOperation*, LPWSTR*);
  Slot get_ContentDisposition;
  Slot get_MimeType;
  Slot get_TotalBytesToReceive;
  Slot get_BytesReceived;
  Slot get_EstimatedEndTime;
  Slot get_ResultFilePath;
  Slot get_State;
  Slot get_InterruptReason;
  Slot Cancel;
  Slot Pause;
  Slot Resume;
  Slot get_CanResume;
};
struct ICoreWebView2DownloadOperation : Interface<DownloadOperationTable> {};

// ICoreWebView2EnvironmentOptions: made by the window (webview2_options.h), read by the runtime.
struct ICoreWebView2EnvironmentOptions;
inline constexpr GUID kIidEnvironmentOptions = Iid("2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5");
struct EnvironmentOptionsTable {
  using Self = ICoreWebView2EnvironmentOptions;
  UnknownSlots<Self> unknown;
  HRESULT(STDMETHODCALLTYPE* get_AdditionalBrowserArguments)(Self*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_AdditionalBrowserArguments)(Self*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* get_Language)(Self*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_Language)(Self*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* get_TargetCompatibleBrowserVersion)(Self*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_TargetCompatibleBrowserVersion)(Self*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* get_AllowSingleSignOnUsingOSPrimaryAccount)(Self*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_AllowSingleSignOnUsingOSPrimaryAccount)(Self*, BOOL);
};
struct ICoreWebView2EnvironmentOptions : Interface<EnvironmentOptionsTable> {};

// The runtime library's export that makes an environment without the SDK's loader:
// (whether to join a running browser process of the same profile, the runtime's kind,
// the profile folder, the options, the completed handler).
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr int kInstalledRuntime = 0;
using CreateEnvironmentFunction = HRESULT(STDMETHODCALLTYPE*)(bool joinRunning, int runtimeKind, PCWSTR profile,
                                                              IUnknown* options, EnvironmentCompleted* completed);

// Takes a reference the caller owns: released once, when the holder goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** Out() {
    Reset();
    return &p_;
  }
  void Reset() {
    if (p_ != nullptr) p_->v->unknown.Release(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// The interface U of the object behind p, or nothing when the runtime is too old for it.
template <typename U, typename T>
Ref<U> Query(T* p, const GUID& iid) {
  Ref<U> out;
  void* raw = nullptr;
  if (p != nullptr && SUCCEEDED(p->v->unknown.QueryInterface(p, iid, &raw))) out = Ref<U>(static_cast<U*>(raw));
  return out;
}

}  // namespace platform::win32::webview2
