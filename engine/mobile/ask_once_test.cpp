#include "engine/mobile/ask_once.h"

#include <gtest/gtest.h>

namespace engine::mobile {
namespace ask_once_test {

TEST(AskOnce, UnusableProfilesGiveTheFixedAnswer) {
  base::SystemClock clock;
  const char* kFailed = R"({"ok":false,"code":0,"body":""})";
  for (const char* profile : {
           "",
           "{not json",
           R"({"privateKey":"x","addresses":[],"endpoint":"127.0.0.1:9"})",
           // Passes the profile check but its keys cannot start a tunnel.
           R"({"privateKey":"bad","serverPublicKey":"bad","addresses":["10.8.0.2/24"],"endpoint":"127.0.0.1:9"})",
       }) {
    EXPECT_EQ(AskOnce(profile, "GET", "/health", "", clock), kFailed) << profile;
  }
}

}  // namespace ask_once_test
}  // namespace engine::mobile
