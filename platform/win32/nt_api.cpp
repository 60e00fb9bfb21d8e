#include "platform/win32/nt_api.h"

#include <winternl.h>

#include <climits>

#include "platform/win32/win_error.h"

namespace platform::win32 {

base::Result<Handle> OpenBeneath(HANDLE folder, std::wstring_view name, ACCESS_MASK access, Beneath kind,
                                 std::string_view what) {
  if (name.empty() || name.size() * sizeof(wchar_t) > USHRT_MAX) return base::Fail(std::string(what) + ": bad name");
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  // Backup intent lets a folder be opened at all (and lets a process holding the backup and
  // restore privileges pass the access lists); the reparse flag opens a link as itself.
  ULONG options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
  if (kind == Beneath::Folder) options |= FILE_DIRECTORY_FILE;
  HANDLE out = nullptr;
  NTSTATUS status =
      NtCreateFile(&out, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options, nullptr, 0);
  if (!NT_SUCCESS(status)) return base::Fail(Win32Error(what, RtlNtStatusToDosError(status)));
  return Handle(out);
}

}  // namespace platform::win32
