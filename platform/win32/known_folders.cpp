#include "platform/win32/known_folders.h"

#include "base/windows_api.h"
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

const KNOWNFOLDERID& folderId(KnownFolder id) {
  switch (id) {
    case KnownFolder::Profile: return FOLDERID_Profile;
    case KnownFolder::Downloads: return FOLDERID_Downloads;
    case KnownFolder::Documents: return FOLDERID_Documents;
    case KnownFolder::Pictures: return FOLDERID_Pictures;
    case KnownFolder::Videos: return FOLDERID_Videos;
    case KnownFolder::Music: return FOLDERID_Music;
    case KnownFolder::Desktop: return FOLDERID_Desktop;
    case KnownFolder::LocalAppData: return FOLDERID_LocalAppData;
    case KnownFolder::RoamingAppData: return FOLDERID_RoamingAppData;
    case KnownFolder::Startup: return FOLDERID_Startup;
    case KnownFolder::CommonStartup: return FOLDERID_CommonStartup;
    case KnownFolder::Windows: return FOLDERID_Windows;
    case KnownFolder::System: return FOLDERID_System;
  }
  return FOLDERID_Profile;
}

void freeTaskMemory(wchar_t* p) { CoTaskMemFree(p); }
using ShellText = Owned<wchar_t*, freeTaskMemory, nullptr>;

}  // namespace

base::Result<std::string> Win32KnownFolders::Path(KnownFolder id) const {
  std::string name(KnownFolderName(id));
  wchar_t* raw = nullptr;
  // Never made on asking: a folder the user removed stays missing, and says so below.
  HRESULT hr = SHGetKnownFolderPath(folderId(id), KF_FLAG_DONT_VERIFY, nullptr, &raw);
  ShellText path(raw);
  if (FAILED(hr) || !path) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return base::Fail(base::NotFound("the known folder " + name + " is not set (" + code + ")"));
  }
  DWORD attributes = GetFileAttributesW(path.Get());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return base::Fail(base::NotFound("the known folder " + name + " does not exist"));
  }
  return Narrow(path.Get());
}

}  // namespace platform::win32
