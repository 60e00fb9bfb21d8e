#include "platform/win32/drives.h"

#include "base/windows_api.h"

#include <optional>
#include <string>

#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// L"E:\" for a drive's root folder, else nothing.
std::optional<std::wstring> rootOf(std::string_view text) {
  if (text.size() != 3 || text[1] != ':' || (text[2] != '\\' && text[2] != '/')) return std::nullopt;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return std::wstring{static_cast<wchar_t>(c), L':', L'\\'};
}

DriveType typeFrom(UINT type) {
  switch (type) {
    case DRIVE_NO_ROOT_DIR: return DriveType::NoRoot;
    case DRIVE_REMOVABLE: return DriveType::Removable;
    case DRIVE_FIXED: return DriveType::Fixed;
    case DRIVE_REMOTE: return DriveType::Remote;
    case DRIVE_CDROM: return DriveType::CdRom;
    case DRIVE_RAMDISK: return DriveType::RamDisk;
    default: return DriveType::Unknown;
  }
}

}  // namespace

base::Result<uint32_t> Win32Drives::Letters() const {
  DWORD mask = GetLogicalDrives();
  if (mask == 0) return base::Fail(LastError("drives: list the drive letters"));
  return static_cast<uint32_t>(mask);
}

DriveType Win32Drives::TypeOf(std::string_view root) const {
  auto r = rootOf(root);
  if (!r) return DriveType::Unknown;
  return typeFrom(GetDriveTypeW(r->c_str()));
}

base::Result<uint64_t> Win32Drives::FreeBytes(std::string_view root) const {
  auto r = rootOf(root);
  if (!r) return base::Fail("drives: not a drive's root folder: " + std::string(root));
  ULARGE_INTEGER callerFree{}, total{}, allFree{};
  // A drive without a medium would ask the user to insert one: the answer is an error instead.
  // (The thread's own mode, so other threads keep theirs.)
  DWORD before = 0;
  bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &before);
  BOOL ok = GetDiskFreeSpaceExW(r->c_str(), &callerFree, &total, &allFree);
  DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  if (quiet) SetThreadErrorMode(before, nullptr);
  if (!ok) return base::Fail(Win32Error("drives: " + std::string(root), code));
  return allFree.QuadPart;
}

}  // namespace platform::win32
