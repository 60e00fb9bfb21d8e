#include "platform/win32/files.h"

#include <climits>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/win32/file_handles.h"
#include "platform/win32/file_paths.h"
#include "platform/win32/file_walk.h"
#include "platform/win32/nt_api.h"
#include "platform/win32/owner_only.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/winpath.h"

namespace platform::win32 {
namespace {

// Bits that a file's type decides, never set or reported as extra.
constexpr DWORD kTypeBits = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL;

class HandleReader final : public FileReader {
 public:
  HandleReader(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    DWORD got = 0;
    auto want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
    if (!ReadFile(h_.Get(), buf.data(), want, &got, nullptr)) return base::Fail(LastError("cannot read " + path_));
    return static_cast<size_t>(got);
  }

 private:
  Handle h_;
  std::string path_;
};

base::Result<FileInfo> infoAt(std::string_view path, Follow follow) {
  std::string what = "cannot read " + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  OpenSpec spec;
  spec.follow = follow;
  auto h = OpenPath(p->full, spec, what);
  if (!h) return base::Fail(h.error());
  return InfoOf(h->Get(), what);
}

// The open handle's file must be a regular file, not a link or folder.
base::Result<> regularFile(HANDLE h, std::string_view what) {
  auto tag = AttributesOf(h, what);
  if (!tag) return base::Fail(tag.error());
  if (tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::Fail(LinkError(what));
  if (tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return base::Fail(TypeError(what, "it is a folder"));
  return {};
}

base::Result<> writeAll(HANDLE h, std::string_view bytes, std::string_view what) {
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) return base::Fail(LastError(what));
  while (!bytes.empty()) {
    DWORD wrote = 0;
    auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(h, bytes.data(), chunk, &wrote, nullptr)) return base::Fail(LastError(what));
    if (wrote == 0) return base::Fail(std::string(what) + ": nothing was written");
    bytes.remove_prefix(wrote);
  }
  return {};
}

}  // namespace

base::Result<FileInfo> Win32Files::Info(std::string_view path, Detail) const { return infoAt(path, Follow::No); }

base::Result<FileInfo> Win32Files::InfoFollow(std::string_view path) const { return infoAt(path, Follow::Yes); }

base::Result<std::unique_ptr<FileReader>> Win32Files::Open(std::string_view path) const {
  std::string what = "cannot open " + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  OpenSpec spec;
  spec.access = GENERIC_READ | FILE_WRITE_ATTRIBUTES;
  auto h = OpenPath(p->full, spec, what);
  bool keepsAccessTime = h.has_value();
  if (!h && h.error().IsAccessDenied()) {
    spec.access = GENERIC_READ;
    h = OpenPath(p->full, spec, what);
  }
  if (!h) return base::Fail(h.error());
  if (auto regular = regularFile(h->Get(), what); !regular) return base::Fail(regular.error());
  if (keepsAccessTime) {
    // All ones as the last-access time: this handle's reads leave it as it was.
    FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
    (void)SetFileTime(h->Get(), nullptr, &keep, nullptr);
  }
  return std::make_unique<HandleReader>(std::move(*h), std::string(path));
}

base::Result<> Win32Files::Delete(std::string_view path) const { return RemoveBeneath(path, Removal::File); }

base::Result<> Win32Files::RemoveFolder(std::string_view path) const {
  return RemoveBeneath(path, Removal::EmptyFolder);
}

base::Result<> Win32Files::MakeFolders(std::string_view path, Access access) const {
  std::string what = "cannot make " + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  OwnerOnly owner;
  if (access == Access::Owner) {
    auto made = MakeOwnerOnly(OwnerOnlyFor::Folder);
    if (!made) return base::Fail(base::Wrap(what, made.error()));
    owner = std::move(*made);
  }
  std::wstring at = p->root;
  for (size_t i = 0; i < p->elements.size(); ++i) {
    if (i > 0) at += L'\\';
    at += p->elements[i];
    SECURITY_ATTRIBUTES* sa = access == Access::Owner ? &owner.attributes : nullptr;
    if (!CreateDirectoryW(at.c_str(), sa) && GetLastError() != ERROR_ALREADY_EXISTS) return base::Fail(LastError(what));
  }
  auto info = Info(path);
  if (!info) return base::Fail(info.error());
  if (info->type == FileType::Link) return base::Fail(LinkError(what));
  if (info->type != FileType::Folder) return base::Fail(TypeError(what, "it is not a folder"));
  return {};
}

base::Result<> Win32Files::Write(std::string_view path, std::string_view bytes, Access access, Flush flush) const {
  std::string what = "cannot write " + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  OwnerOnly owner;
  OpenSpec spec;
  spec.access = GENERIC_WRITE | READ_CONTROL;
  spec.disposition = OPEN_ALWAYS;
  spec.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  if (access == Access::Owner) {
    auto made = MakeOwnerOnly(OwnerOnlyFor::File);
    if (!made) return base::Fail(base::Wrap(what, made.error()));
    owner = std::move(*made);
    spec.access |= WRITE_DAC;
    spec.security = &owner.attributes;
  }
  bool created = false;
  auto h = OpenPath(p->full, spec, what, &created);
  if (!h) return base::Fail(h.error());
  // Checked before a byte changes: a link at the path keeps its data.
  if (auto regular = regularFile(h->Get(), what); !regular) return base::Fail(regular.error());
  // A file that was there keeps its old access list through the open; owner-only must hold.
  if (access == Access::Owner && !created) {
    if (auto applied = ApplyOwnerOnly(h->Get(), owner, what); !applied) return applied;
  }
  if (auto written = writeAll(h->Get(), bytes, what); !written) return written;
  if (flush == Flush::ToDisk && !FlushFileBuffers(h->Get())) return base::Fail(LastError(what));
  return {};
}

base::Result<> Win32Files::Rename(std::string_view from, std::string_view to, Flush flush) const {
  std::string what = "cannot rename " + std::string(from);
  auto source = MapPath(from);
  if (!source) return base::Fail(base::Wrap(what, source.error()));
  auto target = MapPath(to);
  if (!target) return base::Fail(base::Wrap(what, target.error()));
  if (flush == Flush::ToDisk) {
    // The move that returns only once the file system has the new name on the disk; a link as
    // the source is moved as the link.
    if (MoveFileExW(source->full.c_str(), target->full.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    // A file of the new name that another program holds open is replaced by the rename below,
    // made through a write-through handle as the move makes it.
    DWORD err = GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return base::Fail(Win32Error(what, err));
  }
  OpenSpec spec;
  spec.access = DELETE | SYNCHRONIZE;
  if (flush == Flush::ToDisk) spec.flags = FILE_FLAG_WRITE_THROUGH;
  auto h = OpenPath(source->full, spec, what);
  if (!h) return base::Fail(h.error());

  const std::wstring& name = target->native;
  size_t size = offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
  if (name.size() * sizeof(wchar_t) > ULONG_MAX) return base::Fail(what + ": the new name is too long");
  auto buffer = std::make_unique<DWORD[]>(size / sizeof(DWORD) + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  name.copy(info->FileName, name.size());
  info->FileName[name.size()] = L'\0';
  // The replacing rename with POSIX semantics also replaces a file that others hold open;
  // where it is refused, the older class replaces a file nobody holds.
  info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  if (SetFileInformationByHandle(h->Get(), kFileRenameInfoEx, info, static_cast<DWORD>(size))) return {};
  DWORD err = GetLastError();
  if (!ClassRefused(err)) return base::Fail(Win32Error(what, err));
  info->Flags = 0;
  info->ReplaceIfExists = TRUE;
  if (!SetFileInformationByHandle(h->Get(), FileRenameInfo, info, static_cast<DWORD>(size))) {
    return base::Fail(LastError(what));
  }
  return {};
}

base::Result<> Win32Files::Replace(std::string_view from, std::string_view to, std::string_view backup,
                                   Flush flush) const {
  std::string what = "cannot replace " + std::string(to);
  auto source = MapPath(from);
  if (!source) return base::Fail(base::Wrap(what, source.error()));
  auto target = MapPath(to);
  if (!target) return base::Fail(base::Wrap(what, target.error()));
  auto kept = MapPath(backup);
  if (!kept) return base::Fail(base::Wrap(what, kept.error()));
  auto there = Info(to);
  if (!there) {
    if (there.error().IsNotFound()) return Rename(from, to, flush);
    return base::Fail(there.error());
  }
  if (there->type == FileType::Link) return base::Fail(LinkError(what));
  if (there->type != FileType::Regular) return base::Fail(TypeError(what, "it is not a file"));
  // The system's own step: the old file takes the backup's name, then the new one its place.
  if (!ReplaceFileW(target->full.c_str(), source->full.c_str(), kept->full.c_str(),
                    REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
    return base::Fail(LastError(what));
  }
  if (flush == Flush::Cached) return {};
  // ReplaceFileW has no write-through of its own. Flushing the file in its new place commits
  // the file system's log up to it, and both renames were logged before.
  OpenSpec spec;
  spec.access = GENERIC_WRITE;
  auto h = OpenPath(target->full, spec, what);
  if (!h) return base::Fail(h.error());
  if (!FlushFileBuffers(h->Get())) return base::Fail(LastError(what));
  return {};
}

base::Result<std::string> Win32Files::CreateTemp(std::string_view folder, std::string_view prefix,
                                                 std::string_view suffix) const {
  std::string what = "cannot create a temporary file in " + std::string(folder);
  auto owner = MakeOwnerOnly(OwnerOnlyFor::File);
  if (!owner) return base::Fail(base::Wrap(what, owner.error()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto random = base::RandomBytes(6);
    if (!random) return base::Fail(base::Wrap(what, random.error()));
    std::string path = winpath::Join(folder, std::string(prefix) + base::HexEncode(*random) + std::string(suffix));
    auto p = MapPath(path);
    if (!p) return base::Fail(base::Wrap(what, p.error()));
    OpenSpec spec;
    spec.access = GENERIC_WRITE;
    spec.disposition = CREATE_NEW;
    spec.security = &owner->attributes;
    auto h = OpenPath(p->full, spec, what);
    if (h) return path;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return base::Fail(h.error());
  }
  return base::Fail(what + ": every name tried was taken");
}

base::Result<uint32_t> Win32Files::ExtraAttributes(std::string_view path) const {
  std::string what = "cannot read " + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  auto h = OpenPath(p->full, OpenSpec{}, what);
  if (!h) return base::Fail(h.error());
  auto tag = AttributesOf(h->Get(), what);
  if (!tag) return base::Fail(tag.error());
  return static_cast<uint32_t>(tag->FileAttributes & ~kTypeBits);
}

base::Result<> Win32Files::SetAttributes(std::string_view path, uint32_t attributes) const {
  std::string what = "cannot set attributes of " + std::string(path);
  auto p = MapPath(path);
  if (!p) return base::Fail(base::Wrap(what, p.error()));
  OpenSpec spec;
  spec.access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  auto h = OpenPath(p->full, spec, what);
  if (!h) return base::Fail(h.error());
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h->Get(), FileBasicInfo, &basic, sizeof basic)) return base::Fail(LastError(what));
  // The times stay (zero leaves each as it is); the type's own bits are the file's.
  FILE_BASIC_INFO change{};
  DWORD bits =
      (attributes & ~kTypeBits) | (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  change.FileAttributes = bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits;
  if (!SetFileInformationByHandle(h->Get(), FileBasicInfo, &change, sizeof change)) return base::Fail(LastError(what));
  return {};
}

}  // namespace platform::win32
