#include "engine/mobile/profile_keys.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"

namespace engine::mobile {
namespace profile_keys_test {

std::string key(char fill) { return base::Base64Encode(std::string(32, fill)); }

const std::string kOld = key('o');
const std::string kNew = key('n');

base::json::Value read(const std::string& text) { return base::json::Parse(text).value(); }

std::string rotateAnswer(const std::string& k) { return R"({"presharedKey":")" + k + R"("})"; }

// The keys walk through settled, waiting and trying-new as the service core drives them,
// with time from a fake clock.
TEST(ProfileKeys, RotationMovesThroughItsStates) {
  base::FakeClock clock{base::Time::FromUnix(1767614400)};
  auto now = [&] { return clock.Now().Unix(); };
  const std::string settled = R"({"endpoints":["192.0.2.1:51820"],"name":"Front desk","presharedKey":")" + kOld +
                              R"(","rotated":)" + std::to_string(now()) + "}";
  EXPECT_FALSE(KeyChangeDue(settled, now()));
  clock.Advance(base::seconds(2591999));
  EXPECT_FALSE(KeyChangeDue(settled, now())) << "one second short of 30 days";
  clock.Advance(base::seconds(1));
  EXPECT_TRUE(KeyChangeDue(settled, now()));

  // settled -> waiting: the service's next key waits beside the one in use.
  std::string waiting = TakeNextKey(settled, rotateAnswer(kNew));
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(read(waiting)["otherKey"], kNew);
  EXPECT_EQ(read(waiting)["otherIsNew"], true);
  EXPECT_EQ(read(waiting)["presharedKey"], kOld);
  EXPECT_TRUE(HasOtherKey(waiting));
  EXPECT_TRUE(KeyChangeDue(waiting, now())) << "a waiting key is due whatever the time";
  EXPECT_EQ(KeySettled(waiting), "") << "nothing to settle while the new key waits";

  // waiting -> trying new: the new key in use, the old one kept, the moment noted.
  clock.Advance(base::seconds(60));
  const int64_t swappedAt = now();
  std::string trying = SwapKeys(waiting, swappedAt);
  ASSERT_FALSE(trying.empty());
  EXPECT_EQ(read(trying)["presharedKey"], kNew);
  EXPECT_EQ(read(trying)["otherKey"], kOld);
  EXPECT_EQ(read(trying)["otherIsNew"], false);
  EXPECT_EQ(read(trying)["rotated"], swappedAt);
  EXPECT_FALSE(KeyChangeDue(trying, now()));

  // trying new -> waiting, when the new key does not connect: the old key back in use.
  clock.Advance(base::seconds(45));
  std::string back = SwapKeys(trying, now());
  EXPECT_EQ(read(back)["presharedKey"], kOld);
  EXPECT_EQ(read(back)["otherKey"], kNew);
  EXPECT_EQ(read(back)["otherIsNew"], true);
  EXPECT_EQ(read(back)["rotated"], swappedAt) << "going back is no rotation";
  EXPECT_TRUE(KeyChangeDue(back, now()));

  // ... and forth again, which is a rotation at that moment.
  clock.Advance(base::seconds(45));
  std::string again = SwapKeys(back, now());
  EXPECT_EQ(read(again)["presharedKey"], kNew);
  EXPECT_EQ(read(again)["rotated"], now());

  // trying new -> settled once the tunnel connects with the new key.
  std::string done = KeySettled(again);
  ASSERT_FALSE(done.empty());
  auto settledAgain = read(done);
  EXPECT_FALSE(settledAgain.contains("otherKey"));
  EXPECT_FALSE(settledAgain.contains("otherIsNew"));
  EXPECT_EQ(settledAgain["presharedKey"], kNew);
  EXPECT_FALSE(HasOtherKey(done));
  // Every other key survived, and the keys are written in sorted order.
  EXPECT_EQ(settledAgain["name"], "Front desk");
  EXPECT_EQ(settledAgain["endpoints"], base::json::Parse(R"(["192.0.2.1:51820"])").value());
  EXPECT_EQ(done, R"({"endpoints":["192.0.2.1:51820"],"name":"Front desk","presharedKey":")" + kNew +
                      R"(","rotated":)" + std::to_string(now()) + "}");
}

TEST(ProfileKeys, KeyChangeDue) {
  const int64_t now = 1767614400;
  struct Case {
    std::string profile;
    bool want;
  } cases[] = {
      {"", false},
      {"null", false},
      {"[1]", false},
      {R"({"rotated":0})", false},  // no preshared key
      {R"({"presharedKey":""})", false},
      {R"({"presharedKey":")" + kOld + R"("})", true},  // never rotated
      {R"({"presharedKey":")" + kOld + R"(","rotated":)" + std::to_string(now - 100) + "}", false},
      {R"({"presharedKey":")" + kOld + R"(","rotated":)" + std::to_string(now - 2592000) + ".5}",
       false},  // 29.99.. days
      {R"({"presharedKey":")" + kOld + R"(","rotated":)" + std::to_string(now - 2592001) + ".5}", true},
      {R"({"presharedKey":")" + kOld + R"(","rotated":)" + std::to_string(now) + R"(,"otherKey":")" + kNew +
           R"(","otherIsNew":true})",
       true},
      {R"({"presharedKey":")" + kOld + R"(","rotated":)" + std::to_string(now) + R"(,"otherKey":")" + kNew +
           R"(","otherIsNew":false})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyChangeDue(c.profile, now), c.want) << c.profile;
}

TEST(ProfileKeys, TakeNextKeyRefusals) {
  const std::string profile = R"({"presharedKey":")" + kOld + R"("})";
  struct Case {
    const char* name;
    std::string profile, answer;
  } cases[] = {
      {"a key of 31 bytes", profile, rotateAnswer(base::Base64Encode(std::string(31, 'x')))},
      {"a key without padding", profile, rotateAnswer(kNew.substr(0, 43))},
      {"the key already in use", profile, rotateAnswer(kOld)},
      {"an answer that is no JSON", profile, "<html>"},
      {"an answer without a key", profile, "{}"},
      {"a profile that is no object", "null", rotateAnswer(kNew)},
  };
  for (const auto& c : cases) EXPECT_EQ(TakeNextKey(c.profile, c.answer), "") << c.name;
  // The answer's key is read without regard to case, like every key.
  EXPECT_NE(TakeNextKey(profile, R"({"PresharedKey":")" + kNew + R"("})"), "");
}

TEST(ProfileKeys, EditsThatChangeNothingAnswerEmpty) {
  const std::string settled = R"({"presharedKey":")" + kOld + R"("})";
  EXPECT_EQ(SwapKeys(settled, 1), "");
  EXPECT_EQ(SwapKeys(R"({"presharedKey":"x","otherKey":""})", 1), "");
  EXPECT_EQ(KeySettled(settled), "");
  EXPECT_EQ(SwapKeys("not json", 1), "");
  EXPECT_FALSE(HasOtherKey("not json"));
  // A profile without a preshared key swaps to the other one and keeps null as the other.
  std::string swapped = SwapKeys(R"({"otherKey":")" + kNew + R"(","otherIsNew":true})", 7);
  EXPECT_EQ(swapped, R"({"otherIsNew":false,"otherKey":null,"presharedKey":")" + kNew + R"(","rotated":7})");
}

}  // namespace profile_keys_test
}  // namespace engine::mobile
