#include "platform/win32/recycle_bin.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"
// windows.h after it, for the shell's file operations.
#include <shellapi.h>

#include <cstring>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace recycle_bin_test {

using platform::win32::BinFolderItems;
using platform::win32::Handle;
using platform::win32::Narrow;
using platform::win32::Widen;
using platform::win32::Win32RecycleBin;

std::wstring w(const std::string& s) { return *Widen(s); }

void writeFile(const std::string& path, const std::string& bytes) {
  Handle f(CreateFileW(w(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD n = 0;
  WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

std::string readFile(const std::string& path) {
  Handle f(CreateFileW(w(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  char buffer[4096];
  DWORD n = 0;
  if (!f || !ReadFile(f.Get(), buffer, sizeof buffer, &n, nullptr)) return {};
  return std::string(buffer, n);
}

bool exists(const std::string& path) { return GetFileAttributesW(w(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// A version 2 record as the shell writes it.
std::string record(int64_t size, uint64_t fileTime, const std::string& original) {
  std::wstring path = w(original) + L'\0';
  std::string out(28 + 2 * path.size(), '\0');
  int64_t version = 2;
  auto units = static_cast<uint32_t>(path.size());
  std::memcpy(out.data(), &version, 8);
  std::memcpy(out.data() + 8, &size, 8);
  std::memcpy(out.data() + 16, &fileTime, 8);
  std::memcpy(out.data() + 24, &units, 4);
  std::memcpy(out.data() + 28, path.data(), 2 * path.size());
  return out;
}

// A bin folder of the shell's shape, and the user's folder its items came from, in the
// temporary folder.
class BinFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    base_ = Narrow(temp) + "corvane-bin-" + std::to_string(GetCurrentProcessId());
    bin_ = base_ + "\\bin";
    home_ = base_ + "\\home";
    for (const auto& f : {base_, bin_, home_}) CreateDirectoryW(w(f).c_str(), nullptr);
  }
  void TearDown() override {
    std::wstring from = w(base_) + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&op);
  }
  // An item: its record and, when given, the item itself.
  void item(const std::string& suffix, const std::string& recordBytes, const char* content) {
    writeFile(bin_ + "\\$I" + suffix, recordBytes);
    if (content != nullptr) writeFile(bin_ + "\\$R" + suffix, content);
  }

  std::string base_, bin_, home_;
};

TEST_F(BinFolder, ListsTheRecordsWithTheirItemsOldestFirst) {
  // A day apart, in the 100-nanosecond steps of a FILETIME.
  const uint64_t later = 134103978000000000, earlier = later - 864000000000;
  item("K2M9QX.txt", record(5, later, home_ + "\\a.txt"), "hello");
  item("OLD001.bin", record(3, earlier, home_ + "\\gone\\b.bin"), "abc");
  item("ORPHAN.txt", record(9, later, home_ + "\\c.txt"), nullptr);  // its item is gone
  item("BROKEN.txt", "not a record", "x");
  writeFile(bin_ + "\\desktop.ini", "[.ShellClassInfo]");

  auto items = BinFolderItems(bin_);
  ASSERT_TRUE(items) << items.error().What();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, bin_ + "\\$IOLD001.bin");
  EXPECT_EQ((*items)[0].original, home_ + "\\gone\\b.bin");
  EXPECT_EQ((*items)[0].bytes, 3);
  EXPECT_EQ((*items)[1].id, bin_ + "\\$IK2M9QX.txt");
  EXPECT_EQ((*items)[1].deleted - (*items)[0].deleted, base::hours(24));
  EXPECT_TRUE(BinFolderItems(base_ + "\\none")->empty());
}

TEST_F(BinFolder, RestoresOnlyWhereNothingElseIsNow) {
  const uint64_t when = 134103978000000000;
  item("K2M9QX.txt", record(5, when, home_ + "\\a.txt"), "hello");
  item("OLD001.bin", record(3, when, home_ + "\\gone\\b.bin"), "abc");
  Win32RecycleBin bin;

  writeFile(home_ + "\\a.txt", "newer");
  auto blocked = bin.Restore(bin_ + "\\$IK2M9QX.txt");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().What(), "the item could not be restored: something else has its name now");
  EXPECT_EQ(readFile(home_ + "\\a.txt"), "newer");
  DeleteFileW(w(home_ + "\\a.txt").c_str());
  ASSERT_TRUE(bin.Restore(bin_ + "\\$IK2M9QX.txt"));
  EXPECT_EQ(readFile(home_ + "\\a.txt"), "hello");
  EXPECT_FALSE(exists(bin_ + "\\$IK2M9QX.txt"));

  // The folder it came from is made again.
  ASSERT_TRUE(bin.Restore(bin_ + "\\$IOLD001.bin"));
  EXPECT_EQ(readFile(home_ + "\\gone\\b.bin"), "abc");
  EXPECT_TRUE(BinFolderItems(bin_)->empty());

  for (std::string id : {bin_ + "\\$IK2M9QX.txt", home_ + "\\a.txt", std::string("$IK2M9QX.txt"), std::string()}) {
    auto again = bin.Restore(id);
    ASSERT_FALSE(again) << id;
    EXPECT_TRUE(again.error().IsNotFound()) << id;
  }
}

TEST_F(BinFolder, RecyclingWhatIsNotThereFails) {
  Win32RecycleBin bin;
  auto missing = bin.Recycle(home_ + "\\missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_FALSE(bin.Recycle("relative.txt"));
}

// The shell's own bin: what is recycled is counted, listed, and comes back.
TEST_F(BinFolder, TheShellRecyclesCountsListsAndRestores) {
  Win32RecycleBin bin;
  std::string file = home_ + "\\recycled.txt";
  writeFile(file, "to the bin");
  auto before = bin.Size();
  ASSERT_TRUE(before) << before.error().What();
  ASSERT_TRUE(bin.Recycle(file));
  EXPECT_FALSE(exists(file));
  auto after = bin.Size();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->items, before->items + 1);
  EXPECT_GE(after->bytes, before->bytes + 10);
  auto items = bin.Items();
  ASSERT_TRUE(items) << items.error().What();
  auto found = std::find_if(items->begin(), items->end(), [&](const auto& i) { return i.original == file; });
  ASSERT_NE(found, items->end());
  EXPECT_EQ(found->bytes, 10);
  ASSERT_TRUE(bin.Restore(found->id));
  EXPECT_EQ(readFile(file), "to the bin");
}

}  // namespace recycle_bin_test
