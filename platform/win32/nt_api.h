#pragma once

// What the files backend needs beyond mingw's Win32 headers: the newer information classes
// of handle calls, in our own words, and opening a name relative to a folder already open,
// which Win32 cannot do (NtCreateFile, declared by mingw's winternl.h, kept out of every other
// file by the wrapper).

#include "base/windows_api.h"

#include <string_view>

#include "base/error.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

// Classes of Get/SetFileInformationByHandle from Windows 10 1607 on, which mingw's headers
// leave out at the Windows version they target; values as Windows numbers them.
inline constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
inline constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
inline constexpr DWORD kDispositionDelete = 0x1;
inline constexpr DWORD kDispositionPosixSemantics = 0x2;
inline constexpr DWORD kRenameReplaceIfExists = 0x1;
inline constexpr DWORD kRenamePosixSemantics = 0x2;

// Whether a Get/SetFileInformationByHandle failure refuses the class itself (an older system
// or a file system without it), as against the change asked for.
inline bool ClassRefused(DWORD err) {
  return err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION ||
         err == ERROR_CALL_NOT_IMPLEMENTED;
}

// How an entry beneath a folder is opened: never through a reparse point it is itself, and
// as a folder only or whatever it is.
enum class Beneath { Folder, Any };

// Opens `name` (one element, no separators) inside the open folder with the given access.
// The error is the system's, as a Win32 code, wrapped as "what: ...".
base::Result<Handle> OpenBeneath(HANDLE folder, std::wstring_view name, ACCESS_MASK access, Beneath kind,
                                 std::string_view what);

}  // namespace platform::win32
