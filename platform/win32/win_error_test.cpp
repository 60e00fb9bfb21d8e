#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace win_error_test {

using platform::win32::Handle;
using platform::win32::LastError;
using platform::win32::Narrow;
using platform::win32::NtStatusError;
using platform::win32::Widen;
using platform::win32::Win32Error;
using K = base::ErrorKind;

TEST(Win32Error, KindsCallersActOn) {
  struct Case {
    uint32_t code;
    K kind;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, K::NotFound},  {ERROR_PATH_NOT_FOUND, K::NotFound}, {ERROR_ACCESS_DENIED, K::AccessDenied},
      {ERROR_DIRECTORY, K::WrongType},      {WAIT_TIMEOUT, K::TimedOut},         {WSAETIMEDOUT, K::TimedOut},
      {ERROR_OPERATION_ABORTED, K::Closed}, {WSAECONNREFUSED, K::Refused},       {WSAECONNRESET, K::Reset},
      {ERROR_SHARING_VIOLATION, K::Other},  {ERROR_DISK_FULL, K::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32Error("open", c.code).Kind(), c.kind) << c.code;
}

TEST(Win32Error, ReadsAsALowerLayerPhrase) {
  std::string text = Win32Error("open C:\\x", ERROR_FILE_NOT_FOUND).What();
  EXPECT_EQ(text.rfind("open C:\\x: ", 0), 0u) << text;
  EXPECT_NE(text.find("(error 2)"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find(". ("), std::string::npos) << text;
}

TEST(Win32Error, LastErrorIsTheThreadsOwn) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(LastError("write").IsAccessDenied());
}

TEST(Win32Error, NtStatusKinds) {
  EXPECT_EQ(NtStatusError("open", 0xC0000034).What(), "open: status 0xC0000034");
  EXPECT_TRUE(NtStatusError("open", 0xC0000034).IsNotFound());
  EXPECT_TRUE(NtStatusError("open", 0xC0000022).IsAccessDenied());
  EXPECT_TRUE(NtStatusError("open", 0xC0000103).IsWrongType());
  EXPECT_EQ(NtStatusError("open", 0xC0000001).Kind(), K::Other);
}

TEST(Wide, RoundTripsAndRefusesMalformedText) {
  for (std::string text : {"", "C:\\Users\\ann", "Ærø – 日本 🚢"}) {
    auto wide = Widen(text);
    ASSERT_TRUE(wide) << text;
    EXPECT_EQ(Narrow(*wide), text);
  }
  EXPECT_EQ(Widen("caf\xc3\xa9")->size(), 4u);
  for (std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80"}) EXPECT_FALSE(Widen(bad)) << bad.size();
  EXPECT_EQ(Narrow(std::wstring(1, wchar_t(0xD800))), "\xef\xbf\xbd");
}

TEST(Handle, ClosesOnceAndTakesBothNones) {
  EXPECT_FALSE(Handle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(Handle(nullptr));
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    Handle owner(raw);
    Handle moved = std::move(owner);
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.Get(), raw);
  }
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(raw, &flags));
}

}  // namespace win_error_test
