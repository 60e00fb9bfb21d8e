#include "platform/win32/file_handles.h"

#include "platform/win32/win_error.h"

namespace platform::win32 {

base::Result<Handle> OpenPath(const std::wstring& full, const OpenSpec& spec, std::string_view what, bool* created) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | spec.flags;
  if (spec.follow == Follow::No) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle h(CreateFileW(full.c_str(), spec.access, spec.share, spec.security, spec.disposition, flags, nullptr));
  if (!h) {
    // Kept for callers that tell one failure from another by the code.
    DWORD err = GetLastError();
    auto failed = Win32Error(what, err);
    SetLastError(err);
    return base::Fail(std::move(failed));
  }
  if (created != nullptr) *created = spec.disposition == CREATE_NEW || GetLastError() != ERROR_ALREADY_EXISTS;
  return h;
}

base::Result<FILE_ATTRIBUTE_TAG_INFO> AttributesOf(HANDLE h, std::string_view what) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return base::Fail(LastError(what));
  return tag;
}

base::Result<FileInfo> InfoOf(HANDLE h, std::string_view what) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return base::Fail(LastError(what));
  }
  FileInfo info;
  info.type = TypeOf(basic.FileAttributes, h);
  info.size = info.type == FileType::Folder ? 0 : standard.EndOfFile.QuadPart;
  info.changed = TimeOf(basic.LastWriteTime);
  info.accessed = TimeOf(basic.LastAccessTime);
  info.created = TimeOf(basic.CreationTime);
  info.attributes = SeamAttributes(basic.FileAttributes);
  info.hasAttributes = true;
  return info;
}

FileType TypeOf(DWORD attributes, HANDLE h) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileType::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::Device;
  if (h != nullptr) {
    switch (GetFileType(h)) {
      case FILE_TYPE_CHAR: return FileType::Device;
      case FILE_TYPE_PIPE: return FileType::Pipe;
      case FILE_TYPE_DISK: return FileType::Regular;
      default: return FileType::Other;
    }
  }
  return FileType::Regular;
}

base::Time TimeOf(LARGE_INTEGER t) {
  if (t.QuadPart <= 0) return base::Time();
  constexpr int64_t kSteps = 10'000'000;
  constexpr int64_t kFrom1601To1970 = 11'644'473'600;
  int64_t seconds = t.QuadPart / kSteps - kFrom1601To1970;
  auto nanos = static_cast<int32_t>((t.QuadPart % kSteps) * 100);
  return base::Time::FromUnix(seconds, nanos);
}

uint32_t SeamAttributes(DWORD attributes) { return attributes == 0 ? kAttrNormal : attributes; }

base::Error LinkError(std::string_view what) { return TypeError(what, "it is a link or leads through one"); }

base::Error TypeError(std::string_view what, std::string_view why) {
  return base::WrongType(std::string(what) + ": " + std::string(why));
}

}  // namespace platform::win32
