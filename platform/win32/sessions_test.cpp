#include "platform/win32/sessions.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/wide.h"

namespace sessions_test {

using platform::win32::AccountOfSid;
using platform::win32::SignedInSessions;

std::string ownUser() {
  wchar_t name[256];
  DWORD size = 256;
  return GetUserNameW(name, &size) ? platform::win32::Narrow(name) : std::string();
}

TEST(Sessions, TheOwnSessionIsSignedInWithItsAccount) {
  DWORD own = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &own));
  auto sessions = SignedInSessions();
  ASSERT_TRUE(sessions) << sessions.error().What();
  auto it = std::find_if(sessions->begin(), sessions->end(), [&](const auto& s) { return s.session == own; });
  ASSERT_NE(it, sessions->end());
  EXPECT_TRUE(it->account.ends_with("\\" + ownUser())) << it->account;
  ASSERT_TRUE(it->sid.starts_with("S-1-5-")) << it->sid;
  EXPECT_EQ(AccountOfSid(it->sid).value_or(""), it->account);
}

TEST(Sessions, AccountsOfSids) {
  auto system = AccountOfSid("S-1-5-18");
  ASSERT_TRUE(system) << system.error().What();
  EXPECT_TRUE(system->ends_with("\\SYSTEM")) << *system;
  EXPECT_FALSE(AccountOfSid("not a sid"));
  auto unknown = AccountOfSid("S-1-5-21-1-2-3-424242");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().IsNotFound()) << unknown.error().What();
}

}  // namespace sessions_test
