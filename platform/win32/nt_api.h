#pragma once

// The few native calls the files backend needs beyond Win32: opening a name relative to a
// folder already open, which Win32 cannot do. mingw's winternl.h declares NtCreateFile; the
// wrapper keeps its structures out of every other file.

#include <windows.h>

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

// How an entry beneath a folder is opened: never through a reparse point it is itself, and
// as a folder only or whatever it is.
enum class Beneath { Folder, Any };

// Opens `name` (one element, no separators) inside the open folder with the given access.
// The error is the system's, as a Win32 code, wrapped as "what: ...".
base::Result<Handle> OpenBeneath(HANDLE folder, std::wstring_view name, ACCESS_MASK access, Beneath kind,
                                 std::string_view what);

}  // namespace platform::win32
