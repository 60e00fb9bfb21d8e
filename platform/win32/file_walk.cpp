#include "platform/win32/file_walk.h"

#include "platform/win32/file_handles.h"
#include "platform/win32/file_paths.h"
#include "platform/win32/nt_api.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// Deletion with POSIX semantics takes the name away at once even while others hold the file
// open; file systems (and systems) without it take the older disposition, which removes the
// name when the last handle closes.
base::Result<> markDeleted(HANDLE h, std::string_view what) {
  FILE_DISPOSITION_INFO_EX ex{kDispositionDelete | kDispositionPosixSemantics};
  if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return {};
  DWORD err = GetLastError();
  if (!ClassRefused(err)) return base::Fail(Win32Error(what, err));
  FILE_DISPOSITION_INFO plain{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return base::Fail(LastError(what));
  return {};
}

// The folder holding the path's last element, reached one folder at a time.
base::Result<Handle> openParent(const SystemPath& p, std::string_view what) {
  OpenSpec spec;
  spec.access = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  auto folder = OpenPath(p.root, spec, what);
  if (!folder) return folder;
  for (size_t i = 0; i + 1 < p.elements.size(); ++i) {
    auto next = OpenBeneath(folder->Get(), p.elements[i], FILE_TRAVERSE | FILE_READ_ATTRIBUTES, Beneath::Folder, what);
    if (!next) {
      // Something other than a folder on the way: a file symbolic link is told as the link
      // it is; a plain file leaves the path missing, as Win32 tells it.
      if (next.error().IsWrongType()) {
        auto any = OpenBeneath(folder->Get(), p.elements[i], FILE_READ_ATTRIBUTES, Beneath::Any, what);
        auto tag = any ? AttributesOf(any->Get(), what) : base::Result<FILE_ATTRIBUTE_TAG_INFO>();
        if (any && tag && (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return base::Fail(LinkError(what));
        return base::Fail(Win32Error(what, ERROR_PATH_NOT_FOUND));
      }
      return next;
    }
    auto tag = AttributesOf(next->Get(), what);
    if (!tag) return base::Fail(tag.error());
    if (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::Fail(LinkError(what));
    folder = std::move(next);
  }
  return folder;
}

}  // namespace

base::Result<> RemoveBeneath(std::string_view path, Removal kind) {
  std::string what = (kind == Removal::File ? "cannot delete " : "cannot remove ") + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  if (p->elements.empty()) return base::Fail(what + ": it is the volume's root");
  auto parent = openParent(*p, what);
  if (!parent) return base::Fail(parent.error());
  auto entry = OpenBeneath(parent->Get(), p->elements.back(), DELETE | FILE_READ_ATTRIBUTES, Beneath::Any, what);
  if (!entry) return base::Fail(entry.error());
  auto tag = AttributesOf(entry->Get(), what);
  if (!tag) return base::Fail(tag.error());
  bool link = tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  bool folder = tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if (kind == Removal::File && folder && !link) return base::Fail(TypeError(what, "it is a folder"));
  if (kind == Removal::EmptyFolder && link) return base::Fail(LinkError(what));
  if (kind == Removal::EmptyFolder && !folder) return base::Fail(TypeError(what, "it is not a folder"));
  return markDeleted(entry->Get(), what);
}

}  // namespace platform::win32
