#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/environment.h"
#include "platform/win32/wide.h"

namespace environment_test {

using platform::win32::Win32Environment;

TEST(Win32Environment, ReadsTheProcesssOwnValues) {
  std::string wide(5000, 'x');
  wide.replace(0, 10, "Ærø 日本🚢");
  struct Case {
    std::string name, value;
  } cases[] = {
      {"CORVANE_ENV_PLAIN", "C:\\Program Files"},
      {"CORVANE_ENV_LONG", wide},                 // longer than the first buffer
      {"CORVANE_ENV_REFERENCE", "%SystemRoot%"},  // as set, not expanded
  };
  Win32Environment env;
  for (const auto& c : cases) {
    ASSERT_TRUE(
        SetEnvironmentVariableW(platform::win32::Widen(c.name)->c_str(), platform::win32::Widen(c.value)->c_str()));
    EXPECT_EQ(env.Get(c.name), c.value) << c.name;
  }
  EXPECT_EQ(env.Get("corvane_env_plain"), "C:\\Program Files") << "names match without case";
  EXPECT_FALSE(env.Get("SystemRoot").empty());
}

TEST(Win32Environment, UnsetAndUnnamableAreEmpty) {
  Win32Environment env;
  SetEnvironmentVariableW(L"CORVANE_ENV_GONE", nullptr);
  for (std::string name : {"CORVANE_ENV_GONE", "", "=C:", "A=B", "\xff"}) EXPECT_EQ(env.Get(name), "") << name;
}

}  // namespace environment_test
