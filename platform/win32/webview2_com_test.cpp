// The declared interfaces against the published WebView2 interface definition: every table's
// slot count (IUnknown's three included) and the slot of each method the window calls are
// checked as the build compiles this file, every identifier when it runs (read by the system's
// own parser, not ours).
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/win32/webview2_com.h"

namespace webview2_com_test {

using namespace platform::win32::webview2;

template <typename Table>
constexpr size_t slots() {
  return sizeof(Table) / sizeof(void*);
}
#define SLOT(Table, method) (offsetof(Table, method) / sizeof(void*))

static_assert(slots<EnvironmentTable>() == 8);
static_assert(SLOT(EnvironmentTable, CreateCoreWebView2Controller) == 3);
static_assert(SLOT(EnvironmentTable, CreateWebResourceResponse) == 4);

static_assert(slots<ControllerTable>() == 26);
static_assert(SLOT(ControllerTable, put_IsVisible) == 4);
static_assert(SLOT(ControllerTable, put_Bounds) == 6);
static_assert(SLOT(ControllerTable, MoveFocus) == 12);
static_assert(SLOT(ControllerTable, Close) == 24);
static_assert(SLOT(ControllerTable, get_CoreWebView2) == 25);

static_assert(slots<Controller4Table>() == 38);
static_assert(SLOT(Controller4Table, put_AllowExternalDrop) == 37);

static_assert(slots<SettingsTable>() == 21);
static_assert(SLOT(SettingsTable, put_IsWebMessageEnabled) == 6);
static_assert(SLOT(SettingsTable, put_IsStatusBarEnabled) == 10);
static_assert(SLOT(SettingsTable, put_AreDevToolsEnabled) == 12);
static_assert(SLOT(SettingsTable, put_AreDefaultContextMenusEnabled) == 14);
static_assert(SLOT(SettingsTable, put_AreHostObjectsAllowed) == 16);

static_assert(slots<WebViewTable>() == 61);
static_assert(SLOT(WebViewTable, get_Settings) == 3);
static_assert(SLOT(WebViewTable, Navigate) == 5);
static_assert(SLOT(WebViewTable, add_NavigationStarting) == 7);
static_assert(SLOT(WebViewTable, add_FrameNavigationStarting) == 17);
static_assert(SLOT(WebViewTable, AddScriptToExecuteOnDocumentCreated) == 27);
static_assert(SLOT(WebViewTable, RemoveScriptToExecuteOnDocumentCreated) == 28);
static_assert(SLOT(WebViewTable, ExecuteScript) == 29);
static_assert(SLOT(WebViewTable, add_WebMessageReceived) == 34);
static_assert(SLOT(WebViewTable, add_NewWindowRequested) == 44);
static_assert(SLOT(WebViewTable, add_WebResourceRequested) == 55);
static_assert(SLOT(WebViewTable, AddWebResourceRequestedFilter) == 57);

static_assert(slots<WebView4Table>() == 77);
static_assert(SLOT(WebView4Table, add_DownloadStarting) == 75);

static_assert(slots<WebMessageArgsTable>() == 6);
static_assert(SLOT(WebMessageArgsTable, get_Source) == 3);
static_assert(SLOT(WebMessageArgsTable, TryGetWebMessageAsString) == 5);

static_assert(slots<WebResourceRequestTable>() == 10);
static_assert(SLOT(WebResourceRequestTable, get_Uri) == 3);
static_assert(SLOT(WebResourceRequestTable, get_Method) == 5);
static_assert(slots<WebResourceResponseTable>() == 10);
static_assert(slots<WebResourceRequestedArgsTable>() == 8);
static_assert(SLOT(WebResourceRequestedArgsTable, get_Request) == 3);
static_assert(SLOT(WebResourceRequestedArgsTable, put_Response) == 5);

static_assert(slots<NavigationStartingArgsTable>() == 10);
static_assert(SLOT(NavigationStartingArgsTable, get_Uri) == 3);
static_assert(SLOT(NavigationStartingArgsTable, put_Cancel) == 8);

static_assert(slots<NewWindowArgsTable>() == 11);
static_assert(SLOT(NewWindowArgsTable, put_Handled) == 6);

static_assert(slots<DownloadStartingArgsTable>() == 11);
static_assert(SLOT(DownloadStartingArgsTable, get_DownloadOperation) == 3);
static_assert(SLOT(DownloadStartingArgsTable, put_Cancel) == 5);
static_assert(SLOT(DownloadStartingArgsTable, get_ResultFilePath) == 6);
static_assert(SLOT(DownloadStartingArgsTable, put_ResultFilePath) == 7);
static_assert(SLOT(DownloadStartingArgsTable, put_Handled) == 9);

static_assert(slots<DownloadOperationTable>() == 22);
static_assert(SLOT(DownloadOperationTable, get_Uri) == 9);

static_assert(slots<EnvironmentOptionsTable>() == 11);
static_assert(SLOT(EnvironmentOptionsTable, get_AdditionalBrowserArguments) == 3);
static_assert(SLOT(EnvironmentOptionsTable, get_TargetCompatibleBrowserVersion) == 7);
static_assert(SLOT(EnvironmentOptionsTable, put_AllowSingleSignOnUsingOSPrimaryAccount) == 10);

static_assert(slots<EnvironmentCompleted::Table>() == 4);
static_assert(SLOT(EnvironmentCompleted::Table, Invoke) == 3);
static_assert(slots<DownloadStarting::Table>() == 4);

#undef SLOT

struct Identified {
  const char* name;
  const GUID& declared;
  const wchar_t* published;
};

TEST(WebView2Interfaces, EachIdentifierIsThePublishedOne) {
  const Identified table[] = {
      {"ICoreWebView2", kIidWebView, L"{76ECEACB-0462-4D94-AC83-423A6793775E}"},
      {"ICoreWebView2_4", kIidWebView4, L"{20D02D59-6DF2-42DC-BD06-F98A694B1302}"},
      {"ICoreWebView2Controller", kIidController, L"{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
      {"ICoreWebView2Controller4", kIidController4, L"{97D418D5-A426-4E49-A151-E1A10F327D9E}"},
      {"ICoreWebView2Settings", kIidSettings, L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}"},
      {"ICoreWebView2Environment", kIidEnvironment, L"{B96D755E-0319-4E92-A296-23436F46A1FC}"},
      {"ICoreWebView2EnvironmentOptions", kIidEnvironmentOptions, L"{2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}"},
      {"ICoreWebView2WebMessageReceivedEventArgs", kIidWebMessageArgs, L"{0F99A40C-E962-4207-9E92-E3D542EFF849}"},
      {"ICoreWebView2WebResourceRequest", kIidWebResourceRequest, L"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}"},
      {"ICoreWebView2WebResourceResponse", kIidWebResourceResponse, L"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}"},
      {"ICoreWebView2WebResourceRequestedEventArgs", kIidWebResourceRequestedArgs,
       L"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}"},
      {"ICoreWebView2NavigationStartingEventArgs", kIidNavigationStartingArgs,
       L"{5B495469-E119-438A-9B18-7604F25F2E49}"},
      {"ICoreWebView2NewWindowRequestedEventArgs", kIidNewWindowArgs, L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}"},
      {"ICoreWebView2DownloadStartingEventArgs", kIidDownloadStartingArgs, L"{E99BBE21-43E9-4544-A732-282764EAFA60}"},
      {"ICoreWebView2DownloadOperation", kIidDownloadOperation, L"{3D6B6CF2-AFE1-44C7-A995-C65117714336}"},
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", EnvironmentCompleted::kIid,
       L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", ControllerCompleted::kIid,
       L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
      {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", ScriptAdded::kIid,
       L"{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}"},
      {"ICoreWebView2WebMessageReceivedEventHandler", WebMessageReceived::kIid,
       L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
      {"ICoreWebView2WebResourceRequestedEventHandler", WebResourceRequested::kIid,
       L"{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
      {"ICoreWebView2NavigationStartingEventHandler", NavigationStarting::kIid,
       L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
      {"ICoreWebView2NewWindowRequestedEventHandler", NewWindowRequested::kIid,
       L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
      {"ICoreWebView2DownloadStartingEventHandler", DownloadStarting::kIid, L"{EFEDC989-C396-41CA-83F7-07F845A55724}"},
  };
  for (const auto& row : table) {
    IID published{};
    ASSERT_EQ(IIDFromString(row.published, &published), S_OK) << row.name;
    EXPECT_TRUE(IsEqualIID(row.declared, published)) << row.name;
  }
}

}  // namespace webview2_com_test
