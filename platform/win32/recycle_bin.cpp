#include "platform/win32/recycle_bin.h"

#include "base/windows_api.h"
// After windows.h, which they need.
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/win32/handle.h"
#include "platform/win32/recycle_record.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/winpath.h"

namespace platform::win32 {
namespace {

constexpr const char* kCantRecycle = "the file could not be moved to the recycle bin";
constexpr const char* kCantRestore = "the item could not be restored";
constexpr const char* kNoItem = "no such item in the recycle bin";
// A record is a few hundred bytes; anything far larger is no record.
constexpr DWORD kLargestRecord = 65536;

// Whether anything is at the path, looked at without following a link.
bool present(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The running user's SID as text: the name of that user's folder in each bin.
base::Result<std::wstring> ownSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return base::Fail(LastError("recycle bin: token"));
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
    return base::Fail(LastError("recycle bin: token user"));
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return base::Fail(LastError("recycle bin: user SID"));
  }
  LocalMemory owned(text);
  return std::wstring(text);
}

base::Result<std::string> readRecord(const std::wstring& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return base::Fail(LastError("recycle bin: read record"));
  std::string bytes(kLargestRecord, '\0');
  DWORD n = 0;
  if (!ReadFile(file.Get(), bytes.data(), kLargestRecord, &n, nullptr)) {
    return base::Fail(LastError("recycle bin: read record"));
  }
  bytes.resize(n);
  return bytes;
}

// The item file of a record: the same name with $R for $I.
std::wstring itemOf(const std::wstring& record) {
  std::wstring item = record;
  size_t name = item.find_last_of(L'\\') + 1;
  item[name + 1] = L'R';
  return item;
}

bool isRecordName(std::string_view name) { return name.size() > 2 && winpath::HasPrefixFold(name, "$I"); }

}  // namespace

base::Result<> Win32RecycleBin::Recycle(std::string_view path) {
  if (!winpath::IsAbs(path) || path.find('\0') != std::string_view::npos) {
    return base::Fail(std::string(kCantRecycle) + ": it needs a full path");
  }
  auto wide = Widen(path);
  if (!wide) return base::Fail(base::Wrap(kCantRecycle, wide.error()));
  if (!present(*wide)) return base::Fail(base::NotFound(std::string(kCantRecycle) + ": it does not exist"));
  // The list of paths the shell takes ends with an empty one.
  std::wstring from = *wide + L'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI | FOF_WANTNUKEWARNING;
  if (SHFileOperationW(&op) != 0 || op.fAnyOperationsAborted) return base::Fail(kCantRecycle);
  // Only a path that is gone counts, whatever the shell said.
  if (present(*wide)) return base::Fail(kCantRecycle);
  return {};
}

base::Result<BinSize> Win32RecycleBin::Size() const {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (HRESULT hr = SHQueryRecycleBinW(nullptr, &info); FAILED(hr)) {
    return base::Fail(Win32Error("the recycle bin could not be read", static_cast<uint32_t>(hr)));
  }
  return BinSize{info.i64Size, info.i64NumItems};
}

base::Result<std::vector<BinItem>> Win32RecycleBin::Items() const {
  auto sid = ownSid();
  if (!sid) return base::Fail(sid.error());
  std::vector<BinItem> items;
  DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if ((drives & (1u << letter)) == 0) continue;
    std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":\\";
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
    auto found = BinFolderItems(Narrow(root + L"$Recycle.Bin\\" + *sid));
    if (!found) return base::Fail(found.error());
    items.insert(items.end(), found->begin(), found->end());
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const BinItem& a, const BinItem& b) { return a.deleted < b.deleted; });
  return items;
}

base::Result<std::vector<BinItem>> BinFolderItems(std::string_view folder) {
  auto wide = Widen(folder);
  if (!wide) return base::Fail(base::Wrap("recycle bin", wide.error()));
  std::vector<BinItem> items;
  WIN32_FIND_DATAW found{};
  std::wstring pattern = *wide + L"\\$I*";
  HANDLE raw = FindFirstFileW(pattern.c_str(), &found);
  if (raw == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return items;
    return base::Fail(Win32Error("the recycle bin could not be read", code));
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !isRecordName(Narrow(found.cFileName))) continue;
    std::wstring record = *wide + L"\\" + found.cFileName;
    if (!present(itemOf(record))) continue;
    auto bytes = readRecord(record);
    if (!bytes) continue;
    auto parsed = ParseBinRecord(*bytes);
    if (!parsed) continue;
    items.push_back({Narrow(record), parsed->original, parsed->deleted, parsed->bytes});
  } while (FindNextFileW(raw, &found));
  FindClose(raw);
  std::sort(items.begin(), items.end(), [](const BinItem& a, const BinItem& b) {
    return a.deleted != b.deleted ? a.deleted < b.deleted : a.id < b.id;
  });
  return items;
}

base::Result<> Win32RecycleBin::Restore(std::string_view id) {
  if (!winpath::IsAbs(id) || !isRecordName(winpath::Base(id)) || id.find('\0') != std::string_view::npos) {
    return base::Fail(base::NotFound(kNoItem));
  }
  auto record = Widen(id);
  if (!record) return base::Fail(base::NotFound(kNoItem));
  std::wstring item = itemOf(*record);
  auto bytes = readRecord(*record);
  if (!bytes || !present(item)) return base::Fail(base::NotFound(kNoItem));
  auto parsed = ParseBinRecord(*bytes);
  if (!parsed) return base::Fail(base::Wrap(kCantRestore, parsed.error()));
  auto original = Widen(parsed->original);
  if (!original || !winpath::IsAbs(parsed->original))
    return base::Fail(std::string(kCantRestore) + ": no place to go back to");
  if (present(*original)) return base::Fail(std::string(kCantRestore) + ": something else has its name now");
  // The folder it came from may have gone since.
  std::wstring parent = *Widen(winpath::Dir(parsed->original));
  SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);
  if (!MoveFileExW(item.c_str(), original->c_str(), 0)) {
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return base::Fail(std::string(kCantRestore) + ": something else has its name now");
    }
    return base::Fail(Win32Error(kCantRestore, code));
  }
  DeleteFileW(record->c_str());
  return {};
}

base::Result<> Win32RecycleBin::Empty() {
  HRESULT hr = SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
  if (SUCCEEDED(hr)) return {};
  // The shell answers failure for a bin that was empty already.
  if (auto size = Size(); size && size->items == 0) return {};
  return base::Fail("the recycle bin could not be emptied");
}

}  // namespace platform::win32
