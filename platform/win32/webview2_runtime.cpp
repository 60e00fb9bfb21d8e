// A registered version counts only when it reads as a version (digits and dots), so the value
// can never lead the path out of the runtime's folder.
#include "platform/win32/webview2_runtime.h"

#include <shlobj.h>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

#if defined(__aarch64__)
constexpr const char* kArchitecture = "arm64";
#elif defined(__x86_64__)
constexpr const char* kArchitecture = "x64";
#else
constexpr const char* kArchitecture = "x86";
#endif

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) out = Narrow(path);
  CoTaskMemFree(path);
  return out;
}

std::string applicationFolder(REFKNOWNFOLDERID base) {
  std::string folder = knownFolder(base);
  return folder.empty() ? folder : folder + "\\Microsoft\\EdgeWebView\\Application";
}

bool isVersion(const std::string& text) {
  if (text.empty() || text == "0.0.0.0") return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return text.front() != '.';
}

std::string registeredVersion(const RuntimePlace& place) {
  auto key = Widen(place.key);
  if (!key) return {};
  HKEY raw = nullptr;
  if (RegOpenKeyExW(place.root, key->c_str(), 0, KEY_QUERY_VALUE | place.view, &raw) != ERROR_SUCCESS) return {};
  RegistryKey open(raw);
  wchar_t buffer[64];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(open.Get(), nullptr, L"pv", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return {};
  return Narrow(buffer);
}

bool isFile(const std::string& path) {
  auto wide = Widen(path);
  if (!wide) return false;
  DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::vector<RuntimePlace> InstalledRuntimePlaces() {
  std::string key(kWebViewClientKey);
  return {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, key, applicationFolder(FOLDERID_ProgramFilesX86)},
          {HKEY_CURRENT_USER, 0, key, applicationFolder(FOLDERID_LocalAppData)}};
}

base::Result<WebViewRuntime> FindRuntime(const std::vector<RuntimePlace>& places) {
  for (const auto& place : places) {
    std::string version = registeredVersion(place);
    if (!isVersion(version) || place.folder.empty()) continue;
    std::string library =
        place.folder + "\\" + version + "\\EBWebView\\" + kArchitecture + "\\EmbeddedBrowserWebView.dll";
    if (isFile(library)) return WebViewRuntime{version, library};
  }
  return std::unexpected(base::Error("the WebView2 runtime is not installed", base::ErrorKind::NotFound));
}

base::Result<LoadedRuntime> LoadRuntime(const WebViewRuntime& runtime) {
  auto path = Widen(runtime.library);
  if (!path) return base::Fail(path.error());
  // Its own folder first for what it needs in turn.
  RuntimeLibrary library(LoadLibraryExW(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!library) return base::Fail(LastError("load " + runtime.library));
  auto create = reinterpret_cast<webview2::CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(library.Get(), webview2::kCreateEnvironmentExport)));
  if (create == nullptr) return base::Fail(LastError(runtime.library + " makes no environment"));
  return LoadedRuntime{std::move(library), create};
}

}  // namespace platform::win32
