#include "platform/posix/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/test_pc.h"

namespace platform::posix {
namespace files_test {

TEST(PosixFiles, MatchesNamesWithoutRegardToCase) {
  TestPc t;
  t.Write("C:\\Users\\Ann\\Downloads\\Report.PDF", "abc");
  auto info = t.Disk().Info("c:\\users\\ann\\DOWNLOADS\\report.pdf");
  ASSERT_TRUE(info.has_value()) << info.error().What();
  EXPECT_EQ(info->size, 3);
  auto missing = t.Disk().Info("C:\\Users\\Ann\\nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotFound());
}

TEST(PosixFiles, ListsInNameOrderWithTypesAndAttributes) {
  TestPc t;
  t.Write("C:\\d\\b.txt", "12345");
  t.Write("C:\\d\\.hidden", "");
  t.Folder("C:\\d\\a");
  t.Write("C:\\outside\\x", "x");
  t.Link("C:\\d\\link", "C:\\outside");
  ASSERT_TRUE(t.Disk().SetAttributes("C:\\d\\b.txt", kAttrSystem | kAttrRecallOnDataAccess).has_value());

  EXPECT_EQ(*t.Disk().ExtraAttributes("C:\\d\\b.txt"), kAttrSystem | kAttrRecallOnDataAccess);
  EXPECT_EQ(*t.Disk().ExtraAttributes("C:\\d\\.hidden"), kAttrHidden);
  auto entries = t.Disk().List("C:\\d", Detail::Attributes);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].name, ".hidden");
  EXPECT_TRUE((*entries)[0].info.attributes & kAttrHidden);
  EXPECT_EQ((*entries)[1].info.type, FileType::Folder);
  EXPECT_TRUE((*entries)[1].info.attributes & kAttrDirectory);
  EXPECT_EQ((*entries)[2].info.size, 5);
  EXPECT_EQ((*entries)[2].info.attributes, kAttrSystem | kAttrRecallOnDataAccess);
  EXPECT_EQ((*entries)[3].info.type, FileType::Link);
  EXPECT_TRUE((*entries)[3].info.attributes & kAttrReparsePoint);

  // A link named as the folder is refused, never followed.
  EXPECT_FALSE(t.Disk().List("C:\\d\\link").has_value());
  EXPECT_EQ(t.Disk().InfoFollow("C:\\d\\link")->type, FileType::Folder);
  // Deleting the link takes the link, not what it points to.
  ASSERT_TRUE(t.Disk().Delete("C:\\d\\link").has_value());
  EXPECT_TRUE(t.Exists("C:\\outside\\x"));
}

TEST(PosixFiles, ReadsTimesAndKeepsLastAccessWhenReading) {
  TestPc t;
  t.Write("C:\\f", "hello");
  auto at = base::Time::FromUnix(1700000000, 5);
  t.Times("C:\\f", at, at);
  auto reader = t.Disk().Open("C:\\f");
  ASSERT_TRUE(reader.has_value());
  char buf[16];
  EXPECT_EQ(*(*reader)->Read(buf), 5u);
  auto info = t.Disk().Info("C:\\f");
  EXPECT_EQ(info->changed, at);
  EXPECT_EQ(info->accessed, at);
}

TEST(PosixFiles, RemovesOnlyEmptyFoldersAndMakesFolders) {
  TestPc t;
  ASSERT_TRUE(t.Disk().MakeFolders("C:\\a\\b\\c").has_value());
  t.Write("C:\\a\\b\\c\\f", "x");
  EXPECT_FALSE(t.Disk().RemoveFolder("C:\\a\\b\\c").has_value());
  ASSERT_TRUE(t.Disk().Delete("C:\\a\\b\\c\\f").has_value());
  EXPECT_TRUE(t.Disk().RemoveFolder("C:\\a\\b\\c").has_value());
  EXPECT_FALSE(t.Exists("C:\\a\\b\\c"));
}

TEST(PosixFiles, RemovingFollowsNoLinkAnywhereOnThePath) {
  struct Case {
    std::string name;
    std::string link;  // made a link to C:\outside
    std::string path;  // what is removed
    bool folder;       // removed with RemoveFolder
    bool removed;
    std::string target;  // stays when nothing is removed
  } cases[] = {
      {"a plain path", "", "C:\\in\\a\\b\\f", false, true, ""},
      {"a plain path in other case", "", "c:\\IN\\A\\b\\F", false, true, ""},
      {"the parent is a link", "C:\\in\\a\\b", "C:\\in\\a\\b\\f", false, false, "C:\\outside\\f"},
      {"a folder further up is a link", "C:\\in\\a", "C:\\in\\a\\b\\f", false, false, "C:\\outside\\b\\f"},
      {"an empty folder below a link", "C:\\in\\a", "C:\\in\\a\\e", true, false, "C:\\outside\\e"},
      {"the link itself", "C:\\in\\a\\b", "C:\\in\\a\\b", false, true, "C:\\outside\\f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestPc t;
    for (const char* f : {"C:\\in\\a\\b\\f", "C:\\outside\\f", "C:\\outside\\b\\f"}) t.Write(f, "x");
    t.Folder("C:\\in\\a\\e");
    t.Folder("C:\\outside\\e");
    if (!c.link.empty()) {
      std::filesystem::remove_all(t.Host(c.link));
      t.Link(c.link, "C:\\outside");
    }
    auto done = c.folder ? t.Disk().RemoveFolder(c.path) : t.Disk().Delete(c.path);
    EXPECT_EQ(done.has_value(), c.removed);
    if (!c.removed) {
      EXPECT_TRUE(done.error().IsWrongType()) << done.error().What();
      EXPECT_EQ(done.error().What(), "cannot " + std::string(c.folder ? "remove " : "delete ") + c.path +
                                         ": it is a link or leads through one");
    }
    if (c.removed) {
      EXPECT_FALSE(t.Exists("C:\\in\\a\\b\\f"));
    }
    if (!c.target.empty()) {
      EXPECT_TRUE(t.Exists(c.target));
    }
  }
}

TEST(PosixFiles, NamesWindowsCannotHoldAreShownUnreadable) {
  TestPc t;
  t.Folder("C:\\d");
  t.Write("C:\\victim", "x");
  // On Linux a name may hold "\": as a Windows path it would name another file.
  std::ofstream(t.Host("C:\\d") + "/..\\victim") << "x";
  auto entries = t.Disk().List("C:\\d");
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].info.type, FileType::Other);
}

TEST(PosixFiles, WritesWholeOwnerOnlyAndRenamesOverTheOldFile) {
  TestPc t;
  ASSERT_TRUE(t.Disk().MakeFolders("C:\\Data\\clean", Access::Owner).has_value());
  struct stat st;
  ASSERT_EQ(stat(t.Host("C:\\Data\\clean").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  t.Write("C:\\Data\\clean\\a.json", "old and long");
  chmod(t.Host("C:\\Data\\clean\\a.json").c_str(), 0644);
  ASSERT_TRUE(t.Disk().Write("c:\\data\\CLEAN\\a.json.new", "new", Access::Owner).has_value());
  ASSERT_TRUE(t.Disk().Rename("C:\\Data\\clean\\a.json.new", "c:\\data\\clean\\A.JSON").has_value());
  std::ifstream in(t.Host("C:\\Data\\clean\\a.json"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");  // replaced under its own name, matched without regard to case
  EXPECT_FALSE(t.Exists("C:\\Data\\clean\\a.json.new"));
  ASSERT_EQ(stat(t.Host("C:\\Data\\clean\\a.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Writing through a link would write somewhere else: refused.
  t.Write("C:\\elsewhere\\target", "keep");
  t.Link("C:\\Data\\clean\\link", "C:\\elsewhere\\target");
  EXPECT_FALSE(t.Disk().Write("C:\\Data\\clean\\link", "x").has_value());
  EXPECT_FALSE(t.Disk().Write("C:\\no\\such\\folder\\f", "x").has_value());
}

TEST(PosixFiles, FlushedWritesAndRenamesReplaceWhole) {
  TestPc t;
  ASSERT_TRUE(t.Disk().MakeFolders("C:\\Data", Access::Owner));
  t.Write("C:\\Data\\book.json", "old and long");
  ASSERT_TRUE(t.Disk().Write("C:\\Data\\book.json.new", "new", Access::Owner, Flush::ToDisk));
  ASSERT_TRUE(t.Disk().Rename("C:\\Data\\book.json.new", "c:\\data\\BOOK.json", Flush::ToDisk));
  std::ifstream in(t.Host("C:\\Data\\book.json"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
  EXPECT_FALSE(t.Exists("C:\\Data\\book.json.new"));
  struct stat st;
  ASSERT_EQ(stat(t.Host("C:\\Data\\book.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Into another folder: both folders are flushed.
  ASSERT_TRUE(t.Disk().MakeFolders("C:\\Other"));
  ASSERT_TRUE(t.Disk().Rename("C:\\Data\\book.json", "C:\\Other\\book.json", Flush::ToDisk));
  EXPECT_TRUE(t.Exists("C:\\Other\\book.json"));

  EXPECT_TRUE(t.Disk().Rename("C:\\Data\\nothing", "C:\\Data\\x", Flush::ToDisk).error().IsNotFound());
  EXPECT_FALSE(t.Disk().Write("C:\\no\\such\\f", "x", Access::Usual, Flush::ToDisk));
}

std::string readAll(const TestPc& t, const std::string& win) {
  std::ifstream in(t.Host(win));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The old file under the backup's name (over an older one) and the new one in its place;
// without a file to replace, a rename; without a new file, nothing changes.
TEST(PosixFiles, ReplaceKeepsTheOldFileUnderTheBackupName) {
  TestPc t;
  ASSERT_TRUE(t.Disk().MakeFolders("C:\\Data", Access::Owner));
  t.Write("C:\\Data\\book.json", "old");
  t.Write("C:\\Data\\book.json.bak", "older");
  t.Write("C:\\Data\\book.json.new", "new");
  ASSERT_TRUE(
      t.Disk().Replace("C:\\Data\\book.json.new", "c:\\data\\BOOK.json", "C:\\Data\\book.json.bak", Flush::ToDisk));
  EXPECT_EQ(readAll(t, "C:\\Data\\book.json"), "new");
  EXPECT_EQ(readAll(t, "C:\\Data\\book.json.bak"), "old");
  EXPECT_FALSE(t.Exists("C:\\Data\\book.json.new"));

  t.Write("C:\\Data\\first.json.new", "first");
  ASSERT_TRUE(
      t.Disk().Replace("C:\\Data\\first.json.new", "C:\\Data\\first.json", "C:\\Data\\first.json.bak", Flush::ToDisk));
  EXPECT_EQ(readAll(t, "C:\\Data\\first.json"), "first");
  EXPECT_FALSE(t.Exists("C:\\Data\\first.json.bak"));

  EXPECT_TRUE(t.Disk()
                  .Replace("C:\\Data\\nothing", "C:\\Data\\book.json", "C:\\Data\\book.json.bak", Flush::ToDisk)
                  .error()
                  .IsNotFound());
  EXPECT_EQ(readAll(t, "C:\\Data\\book.json"), "new");
  EXPECT_EQ(readAll(t, "C:\\Data\\book.json.bak"), "old");
}

TEST(PosixFiles, MakesUniqueTemporaryFiles) {
  TestPc t;
  t.Folder("C:\\Temp");
  auto a = t.Disk().CreateTemp("C:\\Temp", "corvane-task-", ".xml");
  auto b = t.Disk().CreateTemp("C:\\Temp", "corvane-task-", ".xml");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with("C:\\Temp\\corvane-task-") && a->ends_with(".xml")) << *a;
  auto info = t.Disk().Info(*a);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->size, 0);
  EXPECT_FALSE(t.Disk().CreateTemp("C:\\Missing", "x-", ".xml").has_value());
}

}  // namespace files_test
}  // namespace platform::posix
