#pragma once

// For tests: a fresh folder under the temporary folder, removed with everything in it
// afterwards (links removed as links), and the makers of the links the tests meet.

#include "base/windows_api.h"
#include <winioctl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform::win32::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, n);
    for (unsigned i = GetCurrentProcessId() * 1000u;; ++i) {
      std::wstring candidate = base + L"corvane-" + std::to_wstring(i);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        root_ = candidate;
        break;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
  }
  ~ScratchFolder() {
    if (!root_.empty()) removeTree(root_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's path in the callers' form (C:\...), or the path of a name inside it.
  std::string Path(const std::string& inside = "") const {
    std::string root = Narrow(root_);
    return inside.empty() ? root : root + "\\" + inside;
  }
  std::wstring Wide(const std::string& inside = "") const { return *Widen(Path(inside)); }

  // A file of the given content; its folders are made.
  void Write(const std::string& inside, const std::string& content) const {
    MakeFolders(inside.substr(0, inside.rfind('\\') == std::string::npos ? 0 : inside.rfind('\\')));
    Handle h(CreateFileW(Wide(inside).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD wrote = 0;
    if (h) WriteFile(h.Get(), content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
  }
  void MakeFolders(const std::string& inside) const {
    if (inside.empty()) return;
    for (size_t at = 0;; ++at) {
      at = inside.find('\\', at);
      CreateDirectoryW(Wide(inside.substr(0, at)).c_str(), nullptr);
      if (at == std::string::npos) return;
    }
  }
  std::string Read(const std::string& inside) const {
    Handle h(CreateFileW(Wide(inside).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (h && ReadFile(h.Get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
  }
  bool Exists(const std::string& inside) const {
    return GetFileAttributesW(Wide(inside).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Sets the last change and the last access of the file or folder itself (a link as a link).
  bool Times(const std::string& inside, base::Time changed, base::Time accessed) const {
    Handle h(CreateFileW(Wide(inside).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILETIME change = fileTime(changed), access = fileTime(accessed);
    return h && SetFileTime(h.Get(), nullptr, &access, &change);
  }

  // Removes the file or folder with everything in it, links as links.
  void Remove(const std::string& inside) const {
    DWORD attributes = GetFileAttributesW(Wide(inside).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      removeTree(Wide(inside));
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveDirectoryW(Wide(inside).c_str());
    } else {
      DeleteFileW(Wide(inside).c_str());
    }
  }

  // A junction (a mount-point reparse point) at inside leading to the folder target; false
  // where the system cannot make one.
  bool Junction(const std::string& inside, const std::string& target) const {
    if (!CreateDirectoryW(Wide(inside).c_str(), nullptr)) return false;
    Handle h(CreateFileW(Wide(inside).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return false;
    std::wstring print = Wide(target);
    std::wstring substitute = L"\\??\\" + print;
    // The mount-point reparse data: tag, length, then two names in one buffer.
    std::vector<WORD> data(8 + substitute.size() + 1 + print.size() + 1 + 8, 0);
    auto* tag = reinterpret_cast<DWORD*>(data.data());
    *tag = IO_REPARSE_TAG_MOUNT_POINT;
    WORD names = static_cast<WORD>((substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t));
    data[2] = static_cast<WORD>(8 + names);                                  // data length
    data[4] = 0;                                                             // substitute offset
    data[5] = static_cast<WORD>(substitute.size() * sizeof(wchar_t));        // substitute length
    data[6] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));  // print offset
    data[7] = static_cast<WORD>(print.size() * sizeof(wchar_t));             // print length
    substitute.copy(reinterpret_cast<wchar_t*>(&data[8]), substitute.size());
    print.copy(reinterpret_cast<wchar_t*>(&data[8 + substitute.size() + 1]), print.size());
    DWORD returned = 0;
    return DeviceIoControl(h.Get(), FSCTL_SET_REPARSE_POINT, data.data(), 16 + names, nullptr, 0, &returned, nullptr);
  }
  // A symbolic link at inside to the file or folder target; false where the system cannot.
  bool Symlink(const std::string& inside, const std::string& target, bool folder) const {
    DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged where allowed
    return CreateSymbolicLinkW(Wide(inside).c_str(), Wide(target).c_str(), flags);
  }

 private:
  // 100-nanosecond steps since 1601-01-01 UTC.
  static FILETIME fileTime(base::Time at) {
    uint64_t ticks = (static_cast<uint64_t>(at.Unix()) + 11644473600ull) * 10000000ull + at.Nanos() / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  }
  static void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) removeTree(path);
          RemoveDirectoryW(path.c_str());
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
  }

  std::wstring root_;
};

}  // namespace platform::win32::testing
