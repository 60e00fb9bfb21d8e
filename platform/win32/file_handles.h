#pragma once

// What the files backend does with one open file: open a path as itself (a link as the link)
// or followed, tell what the handle's file is, and name the failures as callers act on them.

#include "base/windows_api.h"

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

enum class Follow { No, Yes };

struct OpenSpec {
  DWORD access = FILE_READ_ATTRIBUTES;
  DWORD disposition = OPEN_EXISTING;
  Follow follow = Follow::No;
  SECURITY_ATTRIBUTES* security = nullptr;  // for a file this call creates
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD flags = 0;  // FILE_FLAG_* beyond those the open chooses itself
};

// Opens the path (the "\\?\" form) with the access, sharing and disposition `spec` gives;
// folders open too. created tells whether this call made the file. Errors read
// "what: <system text> (error N)".
base::Result<Handle> OpenPath(const std::wstring& full, const OpenSpec& spec, std::string_view what,
                              bool* created = nullptr);

// The handle's attributes and reparse tag.
base::Result<FILE_ATTRIBUTE_TAG_INFO> AttributesOf(HANDLE h, std::string_view what);
// The handle's own information, all attribute data included.
base::Result<FileInfo> InfoOf(HANDLE h, std::string_view what);

// The type the attributes give, with the handle telling devices and pipes apart.
FileType TypeOf(DWORD attributes, HANDLE h = nullptr);
// An NT time (100 ns steps since 1601); 0 is the zero time.
base::Time TimeOf(LARGE_INTEGER t);
// The attributes as the seam gives them: never none, normal standing for no bits.
uint32_t SeamAttributes(DWORD attributes);

// "what: it is a link or leads through one", of the wrong type: a link where none may be.
base::Error LinkError(std::string_view what);
// "what: <why>", of the wrong type.
base::Error TypeError(std::string_view what, std::string_view why);

}  // namespace platform::win32
