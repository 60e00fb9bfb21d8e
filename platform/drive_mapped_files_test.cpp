#include "platform/drive_mapped_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace platform {
namespace drive_mapped_files_test {

// Files that note every path handed to them and fail; CreateTemp answers with `made`.
class Recorder final : public Files {
 public:
  mutable std::vector<std::string> seen;
  std::string made;

  base::Result<FileInfo> Info(std::string_view p, Detail) const override { return note(p); }
  base::Result<FileInfo> InfoFollow(std::string_view p) const override { return note(p); }
  base::Result<std::vector<DirEntry>> List(std::string_view p, Detail) const override { return note(p); }
  base::Result<std::unique_ptr<FileReader>> Open(std::string_view p) const override { return note(p); }
  base::Result<> Delete(std::string_view p) const override { return note(p); }
  base::Result<> RemoveFolder(std::string_view p) const override { return note(p); }
  base::Result<> MakeFolders(std::string_view p, Access) const override { return note(p); }
  base::Result<> Write(std::string_view p, std::string_view, Access, Flush) const override { return note(p); }
  base::Result<> Rename(std::string_view from, std::string_view to, Flush) const override {
    seen.emplace_back(from);
    return note(to);
  }
  base::Result<> Replace(std::string_view from, std::string_view to, std::string_view backup, Flush) const override {
    seen.emplace_back(from);
    seen.emplace_back(to);
    return note(backup);
  }
  base::Result<std::string> CreateTemp(std::string_view p, std::string_view, std::string_view) const override {
    seen.emplace_back(p);
    return made;
  }
  base::Result<uint32_t> ExtraAttributes(std::string_view p) const override { return note(p); }
  base::Result<> SetAttributes(std::string_view p, uint32_t) const override { return note(p); }

 private:
  std::unexpected<base::Error> note(std::string_view p) const {
    seen.emplace_back(p);
    return base::Fail(base::Error("recorded", base::ErrorKind::NotFound));
  }
};

const std::string kFolder = "D:\\scratch\\c";

// Every call of the facility on one path (Rename from it to a path on the drive).
const std::vector<std::pair<const char*, std::function<bool(const Files&, const std::string&)>>> kCalls{
    {"Info", [](const Files& f, const std::string& p) { return f.Info(p).has_value(); }},
    {"InfoFollow", [](const Files& f, const std::string& p) { return f.InfoFollow(p).has_value(); }},
    {"List", [](const Files& f, const std::string& p) { return f.List(p).has_value(); }},
    {"Open", [](const Files& f, const std::string& p) { return f.Open(p).has_value(); }},
    {"Delete", [](const Files& f, const std::string& p) { return f.Delete(p).has_value(); }},
    {"RemoveFolder", [](const Files& f, const std::string& p) { return f.RemoveFolder(p).has_value(); }},
    {"MakeFolders", [](const Files& f, const std::string& p) { return f.MakeFolders(p).has_value(); }},
    {"Write", [](const Files& f, const std::string& p) { return f.Write(p, "x").has_value(); }},
    {"Rename", [](const Files& f, const std::string& p) { return f.Rename(p, "C:\\to").has_value(); }},
    {"Replace", [](const Files& f, const std::string& p) { return f.Replace(p, "C:\\to", "C:\\kept").has_value(); }},
    {"CreateTemp", [](const Files& f, const std::string& p) { return f.CreateTemp(p, "a", "b").has_value(); }},
    {"ExtraAttributes", [](const Files& f, const std::string& p) { return f.ExtraAttributes(p).has_value(); }},
    {"SetAttributes", [](const Files& f, const std::string& p) { return f.SetAttributes(p, kAttrHidden).has_value(); }},
};

TEST(DriveMappedFiles, EveryCallTakesThePathUnderTheFolderOrRefusesIt) {
  struct Case {
    std::string path;
    std::optional<std::string> inner;  // none: refused
  } cases[] = {
      {"C:\\Users\\ann\\x", kFolder + "\\Users\\ann\\x"},
      {"c:/Users//ann/./x\\", kFolder + "\\Users\\ann\\x"},
      {"C:\\", kFolder},
      {"C:\\..\\..\\Windows", kFolder + "\\Windows"},  // ".." stops at the drive's root
      {"C:\\a\\..\\..\\..\\b", kFolder + "\\b"},
      {"D:\\scratch\\c\\x", std::nullopt},  // the folder's own drive is not the mapped one
      {"E:\\x", std::nullopt},
      {"C:x", std::nullopt},  // relative to the drive's current folder
      {"C:", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"\\\\.\\C:\\x", std::nullopt},
      {"\\Users\\x", std::nullopt},
      {"Users\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& [name, call] : kCalls) {
      SCOPED_TRACE(c.path + " " + name);
      Recorder inner;
      inner.made = kFolder + "\\made";
      DriveMappedFiles files(inner, "C:", kFolder);
      bool ok = call(files, c.path);
      if (!c.inner) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(inner.seen.empty());
        continue;
      }
      EXPECT_EQ(ok, std::string(name) == "CreateTemp");
      ASSERT_FALSE(inner.seen.empty());
      EXPECT_EQ(inner.seen[0], *c.inner);
    }
  }
}

TEST(DriveMappedFiles, RenameOffTheDriveIsRefusedWhole) {
  Recorder inner;
  DriveMappedFiles files(inner, "C:", kFolder);
  EXPECT_FALSE(files.Rename("C:\\a", "E:\\b"));
  EXPECT_FALSE(files.Rename("E:\\a", "C:\\b"));
  EXPECT_FALSE(files.Replace("C:\\a", "C:\\b", "E:\\c"));
  EXPECT_FALSE(files.Replace("C:\\a", "E:\\b", "C:\\c"));
  EXPECT_TRUE(inner.seen.empty());
  EXPECT_FALSE(files.Rename("C:\\a", "c:\\b\\..\\c"));
  EXPECT_EQ(inner.seen, (std::vector<std::string>{kFolder + "\\a", kFolder + "\\c"}));
}

TEST(DriveMappedFiles, AMadeFileIsNamedOnTheDrive) {
  struct Case {
    std::string made;  // the inner Files' answer
    std::optional<std::string> path;
  } cases[] = {
      {kFolder + "\\t\\a1b", "C:\\t\\a1b"},
      {"d:\\SCRATCH\\c\\t\\a1b", "C:\\t\\a1b"},  // names compared as Windows does, without case
      {kFolder, "C:\\"},
      {kFolder + "x\\t\\a1b", std::nullopt},  // a folder beside, sharing the name's start
      {"D:\\scratch\\t\\a1b", std::nullopt},
      {"E:\\t\\a1b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    Recorder inner;
    inner.made = c.made;
    DriveMappedFiles files(inner, "C:", kFolder);
    auto made = files.CreateTemp("C:\\t", "a", "b");
    ASSERT_EQ(made.has_value(), c.path.has_value());
    if (made) {
      EXPECT_EQ(*made, *c.path);
    }
  }
}

}  // namespace drive_mapped_files_test
}  // namespace platform
