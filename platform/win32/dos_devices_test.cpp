#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/dos_devices.h"

namespace dos_devices_test {

using platform::win32::Win32DosDevices;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// A letter the system has no drive for, or nothing when every one is taken.
std::string unmappedDrive() {
  DWORD mask = GetLogicalDrives();
  for (int i = 25; i >= 3; --i) {
    if (!(mask & (1u << i))) return std::string{static_cast<char>('A' + i), ':'};
  }
  return {};
}

TEST(Win32DosDevices, TheSystemDriveIsADevice) {
  Win32DosDevices devices;
  auto c = devices.Query("C:");
  ASSERT_TRUE(c) << c.error().What();
  ASSERT_FALSE(c->empty());
  EXPECT_EQ(c->front().rfind("\\Device\\", 0), 0u) << c->front();
  EXPECT_GT(c->front().size(), 8u);
  auto small = devices.Query("c:");
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, *c) << "the letter in either case";
}

TEST(Win32DosDevices, AnUnmappedLetterIsNotFoundAndOtherTextsAreRefused) {
  Win32DosDevices devices;
  std::string free = unmappedDrive();
  ASSERT_FALSE(free.empty());
  auto none = devices.Query(free);
  ASSERT_FALSE(none) << free;
  EXPECT_TRUE(none.error().IsNotFound()) << none.error().What();
  for (std::string bad : {"", "C", "C:\\", "CC:", "1:", "COM1", "\\\\.\\C:"}) {
    auto got = devices.Query(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_FALSE(got.error().IsNotFound()) << bad << ": " << got.error().What();
  }
}

TEST(Win32DosDevices, AppIdIsTheDevicePathInLowerCase) {
  Win32DosDevices devices;
  auto c = devices.Query("C:");
  ASSERT_TRUE(c) << c.error().What();
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 3u);
  std::wstring wide = std::wstring(system) + L"\\Notepad.EXE";
  std::string file(wide.begin(), wide.end());
  auto id = devices.AppId(file);
  ASSERT_TRUE(id) << id.error().What();
  EXPECT_EQ(*id, lower(c->front() + file.substr(2)));
}

TEST(Win32DosDevices, AppIdOfAMissingFileFails) {
  Win32DosDevices devices;
  auto id = devices.AppId("C:\\Windows\\no such program.exe");
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().IsNotFound()) << id.error().What();
}

}  // namespace dos_devices_test
