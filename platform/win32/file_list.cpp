// Win32Files::List: the folder opened as itself, its entries read in batches through the handle.
#include <algorithm>
#include <memory>

#include "platform/win32/file_handles.h"
#include "platform/win32/file_paths.h"
#include "platform/win32/files.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

constexpr DWORD kBatch = 64 * 1024;

bool dots(std::wstring_view name) { return name == L"." || name == L".."; }

// Whether the name reads back as itself from UTF-8: a name with an unpaired surrogate would
// name another file (its U+FFFD) when given back.
bool roundTrips(std::wstring_view name, const std::string& text) {
  auto back = Widen(text);
  return back && *back == name;
}

DirEntry entryOf(const FILE_ID_BOTH_DIR_INFO& e) {
  DirEntry entry;
  std::wstring_view name(e.FileName, e.FileNameLength / sizeof(wchar_t));
  entry.name = Narrow(name);
  FileInfo& info = entry.info;
  // A name that cannot be given back is shown unreadable, so no walk acts on another file.
  if (!roundTrips(name, entry.name)) {
    info.attributes = kAttrNormal;
    return entry;
  }
  info.type = TypeOf(e.FileAttributes);
  info.size = info.type == FileType::Folder ? 0 : e.EndOfFile.QuadPart;
  info.changed = TimeOf(e.LastWriteTime);
  info.accessed = TimeOf(e.LastAccessTime);
  info.created = TimeOf(e.CreationTime);
  info.attributes = SeamAttributes(e.FileAttributes);
  info.hasAttributes = true;
  return entry;
}

}  // namespace

base::Result<std::vector<DirEntry>> Win32Files::List(std::string_view folder, Detail) const {
  std::string what = "cannot list " + std::string(folder);
  auto p = MapPath(folder);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  OpenSpec spec;
  spec.access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  auto h = OpenPath(p->full, spec, what);
  if (!h) return base::Fail(h.error());
  auto tag = AttributesOf(h->Get(), what);
  if (!tag) return base::Fail(tag.error());
  if (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::Fail(LinkError(what));
  if (!(tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return base::Fail(TypeError(what, "it is not a folder"));

  // DWORD-aligned, as the entries inside are.
  auto buffer = std::make_unique<DWORD[]>(kBatch / sizeof(DWORD));
  std::vector<DirEntry> entries;
  for (;;) {
    if (!GetFileInformationByHandleEx(h->Get(), FileIdBothDirectoryInfo, buffer.get(), kBatch)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) break;
      return base::Fail(LastError(what));
    }
    auto* at = reinterpret_cast<const unsigned char*>(buffer.get());
    for (;;) {
      const auto& e = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      if (!dots(std::wstring_view(e.FileName, e.FileNameLength / sizeof(wchar_t)))) entries.push_back(entryOf(e));
      if (e.NextEntryOffset == 0) break;
      at += e.NextEntryOffset;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace platform::win32
