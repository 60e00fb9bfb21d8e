#include "platform/win32/winhttp_error.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"
#include <winhttp.h>

namespace winhttp_error_test {

using K = base::ErrorKind;

TEST(WinHttpError, NamesWinHttpCodesAndKeepsTheKindsCallersActOn) {
  struct Case {
    uint32_t code;
    std::string text;
    K kind;
  } cases[] = {
      {ERROR_WINHTTP_TIMEOUT, "read: timed out (error 12002)", K::TimedOut},
      {ERROR_WINHTTP_OPERATION_CANCELLED, "read: cancelled (error 12017)", K::Closed},
      {ERROR_WINHTTP_CANNOT_CONNECT, "read: cannot connect (error 12029)", K::Other},
      {ERROR_WINHTTP_SECURE_FAILURE, "read: certificate refused (error 12175)", K::Other},
  };
  for (const auto& c : cases) {
    base::Error e = platform::win32::WinHttpError("read", c.code);
    EXPECT_EQ(e.What(), c.text);
    EXPECT_EQ(e.Kind(), c.kind) << c.code;
  }
  // A code that is not WinHTTP's reads as any system error.
  base::Error denied = platform::win32::WinHttpError("read", ERROR_ACCESS_DENIED);
  EXPECT_TRUE(denied.IsAccessDenied());
  EXPECT_TRUE(denied.What().ends_with("(error 5)")) << denied.What();
}

}  // namespace winhttp_error_test
