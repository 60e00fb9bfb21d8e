#pragma once

// Protected folders: the tests every walk uses and the rules of the user's list.

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace windows::clean {

inline constexpr size_t kMaxProtected = 20;

// The path is one of the folders or lies below one (both compared in clean form, ignoring case).
bool Under(std::string_view path, const std::vector<std::string>& folders);
// The same for a path already in clean form against folders already in clean form.
bool UnderClean(std::string_view path, const std::vector<std::string>& cleanFolders);
// The non-empty folders in clean form.
std::vector<std::string> CleanFolders(const std::vector<std::string>& folders);

// The path is a plain file strictly below one of the roots and below no protected folder.
bool Inside(const platform::Files& disk, std::string_view path, const std::vector<std::string>& roots,
            const std::vector<std::string>& protectedFolders);

struct Protect {
  std::string path;   // the folder in clean form, when words is empty
  std::string words;  // the sentence for the user, when refused
};
// The folder the user typed, checked and cleaned, or a sentence saying what is wrong.
Protect ProtectPath(const platform::Files& disk, std::string_view typed);

struct ProtectList {
  std::vector<std::string> folders;
  std::string words;  // empty when the folder was added
};
// The list with the folder added (folders below it dropped), or the old list and a sentence.
ProtectList AddProtect(const std::vector<std::string>& list, const std::string& folder);

}  // namespace windows::clean
