#include "platform/win32/files.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include "base/windows_api.h"

#include <optional>

#include "platform/win32/scratch_folder.h"

namespace files_test {

using platform::Access;
using platform::FileType;
using platform::Flush;
using platform::win32::Handle;
using platform::win32::LocalMemory;
using platform::win32::Win32Files;
using platform::win32::testing::ScratchFolder;

// The call's error, or none when it succeeded.
template <typename T>
std::optional<base::Error> failure(const base::Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

std::string readAll(const platform::Files& files, const std::string& path) {
  auto reader = files.Open(path);
  if (!reader) return "<" + reader.error().What() + ">";
  std::string out;
  char buf[7];
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// The file's access list as SDDL, read without following a link.
std::string daclOf(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!h || GetSecurityInfo(h.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &sd) != ERROR_SUCCESS) {
    return "<unreadable>";
  }
  LocalMemory owned(sd);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr)) {
    return "<unreadable>";
  }
  LocalMemory ownedText(text);
  return platform::win32::Narrow(text);
}

std::string ownAccount() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  Handle owned(token);
  unsigned char buffer[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  LocalMemory ownedText(text);
  return platform::win32::Narrow(text);
}

TEST(Win32Files, AMissingPathIsNotFoundForEveryCall) {
  ScratchFolder s;
  Win32Files files;
  for (std::string path : {s.Path("missing"), s.Path("missing\\below")}) {
    SCOPED_TRACE(path);
    struct Call {
      const char* name;
      std::optional<base::Error> outcome;
    } calls[] = {
        {"Info", failure(files.Info(path))},
        {"InfoFollow", failure(files.InfoFollow(path))},
        {"List", failure(files.List(path))},
        {"Open", failure(files.Open(path))},
        {"Delete", failure(files.Delete(path))},
        {"RemoveFolder", failure(files.RemoveFolder(path))},
        {"Rename", failure(files.Rename(path, s.Path("other")))},
        {"ExtraAttributes", failure(files.ExtraAttributes(path))},
        {"SetAttributes", failure(files.SetAttributes(path, platform::kAttrHidden))},
    };
    for (const auto& c : calls) {
      ASSERT_TRUE(c.outcome) << c.name;
      EXPECT_TRUE(c.outcome->IsNotFound()) << c.name << ": " << c.outcome->What();
    }
  }
  EXPECT_TRUE(files.Write(s.Path("missing\\f"), "x").error().IsNotFound());
  for (std::string bad : {"Users\\ann", "C:x", "C:\\a:stream", "C:\\a*b", ""}) {
    EXPECT_FALSE(files.Info(bad)) << bad;
  }
}

TEST(Win32Files, ListsInNameOrderWithTypesAndAttributes) {
  ScratchFolder s;
  Win32Files files;
  s.Write("d\\b.txt", "12345");
  s.Write("d\\C.txt", "");
  s.MakeFolders("d\\a");
  ASSERT_TRUE(files.SetAttributes(s.Path("d\\b.txt"), platform::kAttrHidden | platform::kAttrSystem));

  auto entries = files.List(s.Path("d"));
  ASSERT_TRUE(entries) << entries.error().What();
  struct Row {
    std::string name;
    FileType type;
    int64_t size;
    uint32_t attributes;  // bits that must be set
  } rows[] = {
      {"C.txt", FileType::Regular, 0, 0},  // byte order: upper case first
      {"a", FileType::Folder, 0, platform::kAttrDirectory},
      {"b.txt", FileType::Regular, 5, platform::kAttrHidden | platform::kAttrSystem},
  };
  ASSERT_EQ(entries->size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& e = (*entries)[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(e.name, rows[i].name);
    EXPECT_EQ(e.info.type, rows[i].type);
    EXPECT_EQ(e.info.size, rows[i].size);
    EXPECT_EQ(e.info.attributes & rows[i].attributes, rows[i].attributes);
    EXPECT_NE(e.info.attributes, 0u);
    EXPECT_TRUE(e.info.hasAttributes);
    EXPECT_FALSE(e.info.changed.IsZero());
  }
  EXPECT_TRUE(files.List(s.Path("d\\b.txt")).error().IsWrongType());
}

TEST(WinFilesOddNames, NamesThatCannotBeGivenBackAreShownUnreadable) {
  ScratchFolder s;
  Win32Files files;
  s.Write("d\\victim\uFFFD", "x");
  // A lone surrogate reads as U+FFFD: given back, it would name the other file.
  std::wstring odd = s.Wide("d") + L"\\victim" + wchar_t(0xD800);
  Handle h(CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(h) << "no file named with a lone surrogate made: error " << GetLastError();
  auto entries = files.List(s.Path("d"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  int unreadable = 0;
  for (const auto& e : *entries) unreadable += e.info.type == FileType::Other ? 1 : 0;
  EXPECT_EQ(unreadable, 1);
}

TEST(Win32Files, RemovesOnlyEmptyFoldersAndNoFolderAsAFile) {
  ScratchFolder s;
  Win32Files files;
  ASSERT_TRUE(files.MakeFolders(s.Path("a\\b\\c")));
  s.Write("a\\b\\c\\f", "x");
  EXPECT_FALSE(files.RemoveFolder(s.Path("a\\b\\c")));
  EXPECT_TRUE(files.Delete(s.Path("a\\b\\c")).error().IsWrongType());
  EXPECT_TRUE(files.RemoveFolder(s.Path("a\\b\\c\\f")).error().IsWrongType());
  EXPECT_TRUE(files.Delete(s.Path("a\\b\\c\\f\\g")).error().IsNotFound());  // a file holds nothing
  ASSERT_TRUE(files.Delete(s.Path("A\\b\\C\\f")));
  ASSERT_TRUE(files.RemoveFolder(s.Path("a\\b\\c")));
  EXPECT_FALSE(s.Exists("a\\b\\c"));
  EXPECT_TRUE(s.Exists("a\\b"));
  EXPECT_FALSE(files.Delete(s.Path("").substr(0, 3)));  // a volume's root is never removed
}

TEST(Win32Files, AttributesReadBackAndClear) {
  ScratchFolder s;
  Win32Files files;
  s.Write("f", "x");
  s.MakeFolders("d");
  struct Case {
    std::string name;
    uint32_t set;
    uint32_t extra;  // what ExtraAttributes then reads
  } cases[] = {
      {"f", platform::kAttrHidden | platform::kAttrSystem, platform::kAttrHidden | platform::kAttrSystem},
      {"f", platform::kAttrReadOnly | platform::kAttrDirectory, platform::kAttrReadOnly},  // no type bits taken
      {"f", 0, 0},
      {"d", platform::kAttrHidden, platform::kAttrHidden},
      {"d", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.set));
    ASSERT_TRUE(files.SetAttributes(s.Path(c.name), c.set));
    auto extra = files.ExtraAttributes(s.Path(c.name));
    ASSERT_TRUE(extra) << extra.error().What();
    EXPECT_EQ(*extra & ~platform::kAttrArchive, c.extra);
    auto info = files.Info(s.Path(c.name), platform::Detail::Attributes);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasAttributes);
    EXPECT_EQ(info->attributes & c.extra, c.extra);
    EXPECT_EQ(info->type, c.name == "d" ? FileType::Folder : FileType::Regular);
    EXPECT_NE(info->attributes, 0u);
  }
}

// Sets the file's last change and last access.
void setTimes(const ScratchFolder& s, const std::string& name, base::Time at) { ASSERT_TRUE(s.Times(name, at, at)); }

TEST(Win32Files, ReadsTimesAndRefusesToOpenAFolder) {
  ScratchFolder s;
  Win32Files files;
  s.Write("f", "hello");
  auto at = base::Time::FromUnix(1700000000, 500);
  setTimes(s, "f", at);
  auto info = files.Info(s.Path("f"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->changed, at);
  EXPECT_EQ(info->accessed, at);
  EXPECT_EQ(info->size, 5);
  EXPECT_FALSE(info->created.IsZero());
  EXPECT_EQ(readAll(files, s.Path("F")), "hello");
  s.MakeFolders("d");
  EXPECT_TRUE(files.Open(s.Path("d")).error().IsWrongType());
}

TEST(WinFilesAccessTime, ReadingLeavesTheLastAccessTime) {
  ScratchFolder s;
  Win32Files files;
  s.Write("f", "hello");
  auto at = base::Time::FromUnix(1700000000, 500);
  setTimes(s, "f", at);
  EXPECT_EQ(readAll(files, s.Path("f")), "hello");
  EXPECT_EQ(files.Info(s.Path("f"))->accessed, at);
}

TEST(Win32Files, WritesWholeAndRenamesOverTheOldFile) {
  ScratchFolder s;
  Win32Files files;
  ASSERT_TRUE(files.MakeFolders(s.Path("Data\\clean"), Access::Owner));
  EXPECT_EQ(files.Info(s.Path("Data\\clean"))->type, FileType::Folder);
  s.Write("Data\\clean\\a.json", "old and long");
  ASSERT_TRUE(files.Write(s.Path("data\\CLEAN\\a.json.new"), "new", Access::Owner));
  ASSERT_TRUE(files.Rename(s.Path("Data\\clean\\a.json.new"), s.Path("data\\clean\\A.JSON")));
  EXPECT_EQ(readAll(files, s.Path("Data\\clean\\a.json")), "new");  // replaced, matched without regard to case
  EXPECT_FALSE(s.Exists("Data\\clean\\a.json.new"));

  s.Write("plain", "0123456789");
  ASSERT_TRUE(files.Write(s.Path("plain"), "ab", Access::Owner));
  EXPECT_EQ(s.Read("plain"), "ab");  // cut to the new bytes
  ASSERT_TRUE(files.Write(s.Path("empty"), ""));
  EXPECT_EQ(files.Info(s.Path("empty"))->size, 0);

  EXPECT_TRUE(files.Write(s.Path("Data"), "x").error().IsWrongType());  // a folder is no file
  EXPECT_TRUE(files.Write(s.Path("no\\such\\folder\\f"), "x").error().IsNotFound());
  EXPECT_TRUE(files.MakeFolders(s.Path("plain\\below")).has_value() == false);
  EXPECT_TRUE(files.Rename(s.Path("nothing"), s.Path("plain")).error().IsNotFound());
  EXPECT_EQ(s.Read("plain"), "ab");
}

// A save as platform/save_whole.h makes it: written and flushed, then moved over the old file
// with the move flushed.
TEST(Win32Files, FlushedWritesAndRenamesReplaceWhole) {
  ScratchFolder s;
  Win32Files files;
  ASSERT_TRUE(files.MakeFolders(s.Path("Data"), Access::Owner));
  s.Write("Data\\book.json", "old and long");
  ASSERT_TRUE(files.Write(s.Path("Data\\book.json.new"), "new", Access::Owner, Flush::ToDisk));
  EXPECT_EQ(s.Read("Data\\book.json.new"), "new");
  ASSERT_TRUE(files.Rename(s.Path("Data\\book.json.new"), s.Path("data\\BOOK.json"), Flush::ToDisk));
  EXPECT_EQ(readAll(files, s.Path("Data\\book.json")), "new");
  EXPECT_FALSE(s.Exists("Data\\book.json.new"));
  ASSERT_TRUE(files.Write(s.Path("Data\\first.json"), "", Access::Owner, Flush::ToDisk));
  ASSERT_TRUE(files.Rename(s.Path("Data\\first.json"), s.Path("Data\\second.json"), Flush::ToDisk));
  EXPECT_TRUE(s.Exists("Data\\second.json"));

  EXPECT_TRUE(files.Rename(s.Path("nothing"), s.Path("Data\\book.json"), Flush::ToDisk).error().IsNotFound());
  EXPECT_FALSE(files.Rename(s.Path("Data\\book.json"), s.Path("Data"), Flush::ToDisk));
  EXPECT_EQ(readAll(files, s.Path("Data\\book.json")), "new");
  EXPECT_TRUE(files.Write(s.Path("no\\such\\folder\\f"), "x", Access::Usual, Flush::ToDisk).error().IsNotFound());
}

// A save that keeps the file it replaces: the old file under the backup's name (over an older
// one) and the new one in its place; without a file to replace, a rename; without a new file,
// nothing changes.
TEST(Win32Files, ReplaceKeepsTheOldFileUnderTheBackupName) {
  ScratchFolder s;
  Win32Files files;
  ASSERT_TRUE(files.MakeFolders(s.Path("Data"), Access::Owner));
  s.Write("Data\\book.json", "old");
  s.Write("Data\\book.json.bak", "older");
  ASSERT_TRUE(files.Write(s.Path("Data\\book.json.new"), "new", Access::Owner, Flush::ToDisk));
  ASSERT_TRUE(files.Replace(s.Path("Data\\book.json.new"), s.Path("data\\BOOK.json"), s.Path("Data\\book.json.bak"),
                            Flush::ToDisk));
  EXPECT_EQ(readAll(files, s.Path("Data\\book.json")), "new");
  EXPECT_EQ(readAll(files, s.Path("Data\\book.json.bak")), "old");
  EXPECT_FALSE(s.Exists("Data\\book.json.new"));

  ASSERT_TRUE(files.Write(s.Path("Data\\first.json.new"), "first", Access::Owner, Flush::ToDisk));
  ASSERT_TRUE(files.Replace(s.Path("Data\\first.json.new"), s.Path("Data\\first.json"), s.Path("Data\\first.json.bak"),
                            Flush::ToDisk));
  EXPECT_EQ(readAll(files, s.Path("Data\\first.json")), "first");
  EXPECT_FALSE(s.Exists("Data\\first.json.bak"));

  EXPECT_FALSE(
      files.Replace(s.Path("Data\\nothing"), s.Path("Data\\book.json"), s.Path("Data\\book.json.bak"), Flush::ToDisk));
  EXPECT_EQ(readAll(files, s.Path("Data\\book.json")), "new");
  EXPECT_EQ(readAll(files, s.Path("Data\\book.json.bak")), "old");
}

TEST(Win32Files, MakesUniqueTemporaryFiles) {
  ScratchFolder s;
  Win32Files files;
  s.MakeFolders("Temp");
  auto a = files.CreateTemp(s.Path("Temp"), "corvane-task-", ".xml");
  auto b = files.CreateTemp(s.Path("Temp"), "corvane-task-", ".xml");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with(s.Path("Temp\\corvane-task-")) && a->ends_with(".xml")) << *a;
  EXPECT_EQ(files.Info(*a)->size, 0);
  EXPECT_TRUE(files.CreateTemp(s.Path("Missing"), "x-", ".xml").error().IsNotFound());
}

// Whether the access list gives anything to everyone or to any group of users.
bool givesOthers(const std::string& dacl) {
  for (const char* others : {";;;WD)", ";;;BU)", ";;;AU)", ";;;IU)"}) {
    if (dacl.find(others) != std::string::npos) return true;
  }
  return false;
}

TEST(Win32Files, WhatIsMadeOwnerOnlyGivesOthersNothing) {
  ScratchFolder s;
  Win32Files files;
  s.MakeFolders("usual");
  ASSERT_TRUE(files.MakeFolders(s.Path("Data\\clean"), Access::Owner));
  ASSERT_TRUE(files.Write(s.Path("Data\\clean\\f"), "x", Access::Owner));
  auto temp = files.CreateTemp(s.Path("usual"), "t-", ".xml");
  ASSERT_TRUE(temp);
  for (std::wstring path :
       {s.Wide("Data"), s.Wide("Data\\clean"), s.Wide("Data\\clean\\f"), *platform::win32::Widen(*temp)}) {
    std::string dacl = daclOf(path);
    EXPECT_TRUE(dacl.starts_with("D:")) << dacl;
    EXPECT_FALSE(givesOthers(dacl)) << dacl;
    EXPECT_NE(dacl.find(";;;" + ownAccount() + ")"), std::string::npos) << dacl;
  }
}

TEST(WinFilesAccessLists, OwnerOnlyGivesTheWritersAccountAloneEverything) {
  ScratchFolder s;
  Win32Files files;
  std::string only = "(A;;FA;;;" + ownAccount() + ")";
  std::string inherited = "(A;OICI;FA;;;" + ownAccount() + ")";
  ASSERT_TRUE(files.MakeFolders(s.Path("Data\\clean"), Access::Owner));
  EXPECT_EQ(daclOf(s.Wide("Data")), "D:P" + inherited);
  EXPECT_EQ(daclOf(s.Wide("Data\\clean")), "D:P" + inherited);
  s.MakeFolders("usual");
  std::string usual = daclOf(s.Wide("usual"));
  ASSERT_TRUE(files.MakeFolders(s.Path("usual"), Access::Owner));  // a folder that exists keeps its rights
  EXPECT_EQ(daclOf(s.Wide("usual")), usual);

  ASSERT_TRUE(files.Write(s.Path("new"), "x", Access::Owner));
  EXPECT_EQ(daclOf(s.Wide("new")), "D:P" + only);
  s.Write("plain", "0123456789");
  ASSERT_TRUE(files.Write(s.Path("plain"), "ab", Access::Owner));  // a file that was there too
  EXPECT_EQ(daclOf(s.Wide("plain")), "D:P" + only);
  auto temp = files.CreateTemp(s.Path(), "t-", ".xml");
  ASSERT_TRUE(temp);
  EXPECT_EQ(daclOf(*platform::win32::Widen(*temp)), "D:P" + only);
}

TEST(Win32Files, AFileHeldOpenIsDeletedByTheTimeItsHolderCloses) {
  ScratchFolder s;
  Win32Files files;
  s.Write("held", "x");
  auto share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle held(CreateFileW(s.Wide("held").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  ASSERT_TRUE(files.Delete(s.Path("held")));
  held.Reset();
  EXPECT_FALSE(s.Exists("held"));
  // Held without sharing deletion, it stays and the call says so.
  s.Write("locked", "x");
  Handle locked(
      CreateFileW(s.Wide("locked").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(locked);
  EXPECT_FALSE(files.Delete(s.Path("locked")));
  locked.Reset();
  EXPECT_TRUE(s.Exists("locked"));
}

// POSIX semantics: the name goes, or is replaced, at once even while another handle holds
// the file (shared for deletion), as a clean of files that programs hold open needs.
TEST(WinFilesPosixSemantics, DeleteAndRenameActOnFilesOthersHoldOpen) {
  ScratchFolder s;
  Win32Files files;
  s.Write("held", "x");
  s.Write("new", "N");
  s.Write("old", "O");
  auto share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle held(CreateFileW(s.Wide("held").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
  Handle old(CreateFileW(s.Wide("old").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held && old);
  ASSERT_TRUE(files.Delete(s.Path("held")));
  EXPECT_FALSE(s.Exists("held"));
  auto renamed = files.Rename(s.Path("new"), s.Path("old"));
  ASSERT_TRUE(renamed) << renamed.error().What();
  EXPECT_EQ(s.Read("old"), "N");
  // Flushed too: the write-through move, or the rename when the old file is held.
  s.Write("newer", "M");
  auto flushed = files.Rename(s.Path("newer"), s.Path("old"), Flush::ToDisk);
  ASSERT_TRUE(flushed) << flushed.error().What();
  EXPECT_EQ(s.Read("old"), "M");
}

TEST(WinFilesLinks, AJunctionIsListedAsALinkAndNeverFollowed) {
  ScratchFolder s;
  Win32Files files;
  s.Write("d\\a", "");
  s.Write("outside\\x", "x");
  ASSERT_TRUE(s.Junction("d\\link", s.Path("outside"))) << "no junction made: error " << GetLastError();
  auto entries = files.List(s.Path("d"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].name, "link");
  EXPECT_EQ((*entries)[1].info.type, FileType::Link);
  EXPECT_TRUE((*entries)[1].info.attributes & platform::kAttrReparsePoint);

  EXPECT_EQ(files.Info(s.Path("d\\link"))->type, FileType::Link);
  EXPECT_EQ(files.InfoFollow(s.Path("d\\link"))->type, FileType::Folder);
  for (auto refused : {failure(files.List(s.Path("d\\link"))), failure(files.Open(s.Path("d\\link"))),
                       failure(files.Write(s.Path("d\\link"), "x")), failure(files.RemoveFolder(s.Path("d\\link")))}) {
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->IsWrongType()) << refused->What();
  }
  // Renamed as the link itself; deleted as the link itself.
  ASSERT_TRUE(files.Rename(s.Path("d\\link"), s.Path("d\\moved")));
  EXPECT_EQ(files.Info(s.Path("d\\moved"))->type, FileType::Link);
  ASSERT_TRUE(files.Delete(s.Path("d\\moved")));
  EXPECT_FALSE(s.Exists("d\\moved"));
  EXPECT_EQ(s.Read("outside\\x"), "x");
}

TEST(WinFilesLinks, RemovingFollowsNoLinkAnywhereOnThePath) {
  struct Case {
    std::string name;
    std::string link;  // made a junction to outside
    std::string path;  // what is removed
    bool folder;       // removed with RemoveFolder
    bool removed;
    std::string target;  // stays when nothing is removed
  } cases[] = {
      {"a plain path", "", "in\\a\\b\\f", false, true, ""},
      {"a plain path in other case", "", "IN\\A\\b\\F", false, true, ""},
      {"the parent is a link", "in\\a\\b", "in\\a\\b\\f", false, false, "outside\\f"},
      {"a folder further up is a link", "in\\a", "in\\a\\b\\f", false, false, "outside\\b\\f"},
      {"an empty folder below a link", "in\\a", "in\\a\\e", true, false, "outside\\e"},
      {"the link itself", "in\\a\\b", "in\\a\\b", false, true, "outside\\f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder s;
    Win32Files files;
    for (const char* f : {"in\\a\\b\\f", "outside\\f", "outside\\b\\f"}) s.Write(f, "x");
    s.MakeFolders("in\\a\\e");
    s.MakeFolders("outside\\e");
    if (!c.link.empty()) {
      s.Remove(c.link);
      ASSERT_TRUE(s.Junction(c.link, s.Path("outside"))) << "no junction made: error " << GetLastError();
    }
    std::string path = s.Path(c.path);
    auto done = c.folder ? files.RemoveFolder(path) : files.Delete(path);
    EXPECT_EQ(done.has_value(), c.removed) << (done ? "" : done.error().What());
    if (!c.removed && !done) {
      EXPECT_TRUE(done.error().IsWrongType()) << done.error().What();
      EXPECT_EQ(done.error().What(), "cannot " + std::string(c.folder ? "remove " : "delete ") + path +
                                         ": it is a link or leads through one");
    }
    if (c.removed) {
      EXPECT_FALSE(s.Exists("in\\a\\b\\f"));
    }
    if (!c.target.empty()) {
      EXPECT_TRUE(s.Exists(c.target));
    }
  }
}

TEST(WinFilesLinks, AFileSymbolicLinkIsNeitherWrittenThroughNorOpened) {
  ScratchFolder s;
  Win32Files files;
  s.Write("target", "keep");
  ASSERT_TRUE(s.Symlink("link", s.Path("target"), false)) << "no symbolic link made: error " << GetLastError();
  ASSERT_TRUE(files.Info(s.Path("link")));
  EXPECT_EQ(files.Info(s.Path("link"))->type, FileType::Link);
  EXPECT_TRUE(files.Write(s.Path("link"), "x").error().IsWrongType());
  EXPECT_TRUE(files.Open(s.Path("link")).error().IsWrongType());
  EXPECT_TRUE(files.Delete(s.Path("link\\below")).error().IsWrongType());  // the link is no folder
  ASSERT_TRUE(files.Delete(s.Path("link")));
  EXPECT_EQ(s.Read("target"), "keep");
}

}  // namespace files_test
