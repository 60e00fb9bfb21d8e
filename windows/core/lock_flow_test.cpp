#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace lock_flow_test {

using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

constexpr std::string_view Pin = "80614297";

Request op(std::string name, std::string text = {}) {
  Request r;
  r.Op = std::move(name);
  r.Text = std::move(text);
  return r;
}

// One-time codes worked out here from HMAC-SHA-1 alone (RFC 4226 truncation over RFC 6238
// steps), so that the service's own code generator is not checked against itself.
std::string base32Bytes(std::string_view text) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    size_t v = alphabet.find(c);
    EXPECT_NE(v, std::string_view::npos) << c;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

uint32_t hotp(std::string_view key, uint64_t counter, uint32_t modulo) {
  std::string message(8, '\0');
  for (int i = 7; i >= 0; --i, counter >>= 8) message[static_cast<size_t>(i)] = static_cast<char>(counter & 0xFF);
  auto mac = base::HmacSha1(key, message);
  int offset = mac[19] & 0x0F;
  uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                   (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  return value % modulo;
}

std::string codeAt(std::string_view secret, base::Time t) {
  char text[8];
  std::snprintf(text, sizeof text, "%06u", hotp(base32Bytes(secret), static_cast<uint64_t>(t.Unix() / 30), 1000000));
  return text;
}

TEST(LockFlow, TheTestsOwnCodesMatchTheRfcVectors) {
  // RFC 6238 appendix B, SHA-1, eight digits.
  struct Case {
    int64_t time;
    uint32_t code;
  };
  for (Case c : {Case{59, 94287082}, Case{1111111109, 7081804}, Case{1111111111, 14050471}, Case{1234567890, 89005924},
                 Case{2000000000, 69279037}, Case{20000000000, 65353130}}) {
    EXPECT_EQ(hotp("12345678901234567890", static_cast<uint64_t>(c.time / 30), 100000000), c.code) << c.time;
  }
  EXPECT_EQ(base32Bytes("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), "12345678901234567890");
  EXPECT_EQ(codeAt("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", base::Time::FromUnix(59)), "287082");
}

TEST(LockFlow, WaitWordsAtTheTwoMinuteBoundary) {
  struct Case {
    int64_t seconds;
    std::string words;
  };
  for (const Case& c : std::vector<Case>{{30, "Too many wrong tries. Try again in 30 seconds."},
                                         {90, "Too many wrong tries. Try again in 90 seconds."},
                                         {119, "Too many wrong tries. Try again in 119 seconds."},
                                         {120, "Too many wrong tries. Try again in 2 minutes."},
                                         {121, "Too many wrong tries. Try again in 3 minutes."},
                                         {3600, "Too many wrong tries. Try again in 60 minutes."}}) {
    EXPECT_EQ(waitWords(c.seconds), c.words) << c.seconds;
  }
}

struct Flow {
  TestHost t;
  std::unique_ptr<Core> core;
  std::string recovery;

  explicit Flow(std::string_view profileExtra = "") {
    if (!profileExtra.empty()) {
      t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, profileExtra), true);
    }
    core = Core::New(t.Make());
  }
  explicit Flow(TestHost&& arranged) : t(std::move(arranged)) { core = Core::New(t.Make()); }
  Reply run(Request r) { return core->Handle(std::move(r)); }
  void setPin() {
    Reply r = run(op("pinSet", std::string(Pin)));
    ASSERT_TRUE(r.OK) << r.Words;
    recovery = r.Key;
  }
  // Starts linking and gives the secret without its blanks.
  std::string begin() {
    std::string secret = run(op("authBegin")).Key;
    std::erase(secret, ' ');
    return secret;
  }
  std::string linkApp() {
    std::string secret = begin();
    EXPECT_TRUE(run(op("authSave", codeAt(secret, t.clock->Now()))).OK);
    return secret;
  }
  rampart::Lock saved() const {
    auto file = t.files->Get("lock.sealed");
    EXPECT_TRUE(file && file->sealed);
    auto lock = rampart::ParseLock(file ? file->bytes : "");
    EXPECT_TRUE(lock);
    return lock ? *lock : rampart::Lock{};
  }
};

TEST(LockFlow, WrongTriesWaitLongerAndATryDuringAWaitIsNotCounted) {
  Flow f;
  f.setPin();
  EXPECT_EQ(f.run(op("state")).State->Lock.Open, 900);
  ASSERT_EQ(f.run(op("pinLock")).Words, "The settings are closed.");
  ASSERT_TRUE(f.core->shut());

  struct Step {
    base::Duration advance;
    std::string pin;
    bool ok;
    std::string words;
    int fails;  // as saved in lock.sealed afterwards
  };
  const std::string right(Pin);
  std::vector<Step> steps = {
      {{}, "1111", false, "That is not the PIN.", 1},
      {{}, "2222", false, "That is not the PIN.", 2},
      {{}, "3333", false, "That is not the PIN.", 3},
      {{}, "4444", false, "That is not the PIN.", 4},
      {{}, "5555", false, "That is not right. Too many wrong tries. Try again in 30 seconds.", 5},
      {base::seconds(10), right, false, "Too many wrong tries. Try again in 20 seconds.", 5},
      {base::seconds(20), "6666", false, "That is not right. Too many wrong tries. Try again in 60 seconds.", 6},
      {base::seconds(60), "7777", false, "That is not right. Too many wrong tries. Try again in 2 minutes.", 7},
      {base::seconds(1), right, false, "Too many wrong tries. Try again in 119 seconds.", 7},
      {base::seconds(119), "8888", false, "That is not right. Too many wrong tries. Try again in 4 minutes.", 8},
      {base::seconds(240), right, true, "The settings are open for 15 minutes.", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.words);
    f.t.clock->Advance(s.advance);
    Reply r = f.run(op("pinUnlock", s.pin));
    EXPECT_EQ(r.OK, s.ok);
    EXPECT_EQ(r.Words, s.words);
    EXPECT_EQ(f.saved().fails, s.fails);
    EXPECT_EQ(f.core->shut(), !s.ok);
  }
  EXPECT_FALSE(f.run(op("state")).State->Lock.Wait);
}

TEST(LockFlow, TheStateShowsTheRunningWait) {
  TestHost t;
  rampart::Lock four = *rampart::NewLock(Pin);
  four.fails = 4;
  t.files->Put("lock.sealed", four.JSON(), true);
  Flow f(std::move(t));
  ASSERT_EQ(f.run(op("pinUnlock", "0000")).Words, "That is not right. Too many wrong tries. Try again in 30 seconds.");
  f.t.clock->Advance(base::Duration(base::milliseconds(12500)));
  SettingsLockView v = f.run(op("state")).State->Lock;
  EXPECT_TRUE(v.Set);
  EXPECT_FALSE(v.Auth);
  EXPECT_EQ(v.Open, 0);
  EXPECT_EQ(v.Wait, 18) << "17.5 seconds, rounded up";
  Reply forgot = f.run(op("pinForgot", "AAAA-BBBB-CCCC-DDDD"));
  EXPECT_FALSE(forgot.OK);
  EXPECT_EQ(forgot.Words, "Too many wrong tries. Try again in 18 seconds.") << "nothing is checked during a wait";
  EXPECT_TRUE(f.t.files->Get("lock.sealed"));
}

TEST(LockFlow, RecoveryCodeRemovesTheForgottenPin) {
  Flow f;
  f.setPin();
  ASSERT_EQ(f.recovery.size(), 19u);
  f.run(op("pinLock"));
  Reply closed = f.run(op("pinRecovery"));
  EXPECT_TRUE(closed.Shut);
  EXPECT_EQ(closed.Key, "");

  Reply wrong = f.run(op("pinForgot", "AAAA-BBBB-CCCC-DDDD"));
  EXPECT_EQ(wrong.Words, "That is not the recovery code.");
  EXPECT_EQ(f.saved().fails, 1);

  std::string typed = f.recovery;
  std::erase(typed, '-');
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Reply right = f.run(op("pinForgot", typed.substr(0, 8) + " " + typed.substr(8)));
  EXPECT_TRUE(right.OK);
  EXPECT_EQ(right.Words, "The PIN is removed. Set a new one now; it comes with a new recovery code.");
  EXPECT_FALSE(f.t.files->Get("lock.sealed"));
  EXPECT_FALSE(right.State->Lock.Set);
  EXPECT_FALSE(f.core->shut());
  Reply notices = f.run(op("notices"));
  ASSERT_FALSE(notices.Notices.empty());
  EXPECT_EQ(notices.Notices.back().Text,
            "The settings PIN was removed with the recovery code. Set a new PIN under Settings PIN.");
  EXPECT_EQ(f.run(op("pinForgot", typed)).Words, "No PIN is set on this PC.");
}

TEST(LockFlow, ANewRecoveryCodeReplacesTheOld) {
  Flow f;
  f.setPin();
  Reply renewed = f.run(op("pinRecovery"));
  ASSERT_TRUE(renewed.OK);
  EXPECT_EQ(renewed.Words, "This is the new recovery code. The old one no longer works.");
  EXPECT_NE(renewed.Key, f.recovery);
  EXPECT_EQ(f.run(op("pinForgot", f.recovery)).Words, "That is not the recovery code.");
  EXPECT_TRUE(f.run(op("pinForgot", renewed.Key)).OK);
}

TEST(LockFlow, AuthenticatorLinkCarriesTheRawSecretAndCodesWorkOnce) {
  Flow f(R"("name":"Kid's PC/1","member":true)");
  f.setPin();
  EXPECT_EQ(f.run(op("codeUnlock", "123456")).Words, "No authenticator app is linked on this PC.");
  EXPECT_EQ(f.saved().fails, 0) << "nothing was checked";

  Reply begun = f.run(op("authBegin"));
  ASSERT_TRUE(begun.OK);
  std::string secret = begun.Key;
  std::erase(secret, ' ');
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(begun.Key.size(), 39u) << "eight groups of four";
  EXPECT_EQ(begun.Link, "otpauth://totp/Corvane:Kid%27s%20PC%2F1?secret=" + secret +
                            "&issuer=Corvane&algorithm=SHA1&digits=6&period=30");
  EXPECT_FALSE(f.saved().auth.size()) << "the waiting key is not saved";

  base::Time now = f.t.clock->Now();
  std::string code = codeAt(secret, now);
  // A code of none of the three steps around now.
  std::vector<std::string> near = {codeAt(secret, now - base::seconds(30)), code,
                                   codeAt(secret, now + base::seconds(30))};
  std::string other = "000000";
  for (int i = 1; std::find(near.begin(), near.end(), other) != near.end(); ++i) other = std::to_string(100000 + i);
  EXPECT_EQ(f.run(op("authSave", other)).Words,
            "That code does not match. Check that the key was typed in full and the phone's clock is right, then "
            "enter the newest code.");
  Reply linked = f.run(op("authSave", code.substr(0, 3) + " " + code.substr(3)));
  ASSERT_TRUE(linked.OK) << linked.Words;
  EXPECT_EQ(linked.Words, "The authenticator app is linked. A code from it opens the settings, just as the PIN does.");
  EXPECT_TRUE(linked.State->Lock.Auth);
  EXPECT_EQ(f.saved().auth, secret);
  EXPECT_EQ(f.run(op("authSave", code)).Words, "Start linking again: the key is no longer waiting.");

  f.run(op("pinLock"));
  Reply replayed = f.run(op("codeUnlock", code));
  EXPECT_FALSE(replayed.OK);
  EXPECT_EQ(replayed.Words, "That code is not right, or it was used already. Wait for the next code in the app.");
  EXPECT_EQ(f.saved().fails, 1) << "a replayed code counts as wrong";

  f.t.clock->Advance(base::seconds(30));
  Reply next = f.run(op("codeUnlock", codeAt(secret, f.t.clock->Now())));
  EXPECT_TRUE(next.OK) << next.Words;
  EXPECT_EQ(f.saved().fails, 0);
  EXPECT_EQ(f.saved().authStep, f.t.clock->Now().Unix() / 30);

  EXPECT_EQ(f.run(op("authRemove")).Words, "The authenticator app is unlinked. The PIN still opens the settings.");
  EXPECT_EQ(f.saved().auth, "");
  EXPECT_EQ(f.run(op("authRemove")).Words, "No authenticator app is linked on this PC.");
}

TEST(LockFlow, ANewPinDropsTheLinkAndTheWaitingKey) {
  Flow f;
  f.setPin();
  EXPECT_EQ(f.run(op("authBegin")).Link.substr(0, 39), "otpauth://totp/Corvane:This%20PC?secret");
  std::string secret = f.linkApp();
  f.run(op("authBegin"));
  Reply changed = f.run(op("pinSet", "4321"));
  EXPECT_EQ(changed.Words, "The PIN is changed. Link the authenticator app again if you use one.");
  EXPECT_FALSE(changed.State->Lock.Auth);
  EXPECT_EQ(f.run(op("authSave", codeAt(secret, f.t.clock->Now()))).Words,
            "Start linking again: the key is no longer waiting.");
  EXPECT_EQ(f.run(op("pinSet", "12a4")).Words, "A PIN is 4 to 12 digits.");
  EXPECT_EQ(f.run(op("authBegin")).OK, true);
  EXPECT_EQ(f.run(op("pinRemove")).Words, "The PIN is removed. Settings can be changed without it.");
  EXPECT_FALSE(f.t.files->Get("lock.sealed"));
  EXPECT_EQ(f.run(op("authBegin")).Words, "Set a PIN first.");
  EXPECT_EQ(f.run(op("pinRemove")).Words, "No PIN is set on this PC.");
}

TEST(LockFlow, FailedSavesKeepWhatWasInForce) {
  Flow f;
  f.t.files->unwritable.insert("lock.sealed");
  Reply refused = f.run(op("pinSet", std::string(Pin)));
  EXPECT_EQ(refused.Words, "The PIN could not be kept on this PC. Nothing was changed.");
  EXPECT_EQ(refused.Key, "");
  EXPECT_FALSE(refused.State->Lock.Set);

  f.t.files->unwritable.clear();
  f.setPin();
  std::string secret = f.linkApp();

  f.t.files->unwritable.insert("lock.sealed");
  EXPECT_EQ(f.run(op("pinRecovery")).Words,
            "A new recovery code could not be kept on this PC. The old one still works.");
  f.run(op("authBegin"));
  f.t.clock->Advance(base::seconds(60));
  Reply relink = f.run(op("authSave", codeAt(secret, f.t.clock->Now())));
  EXPECT_EQ(relink.Words,
            "That code does not match. Check that the key was typed in full and the phone's clock is "
            "right, then enter the newest code.")
      << "the new key is another secret";
  EXPECT_TRUE(relink.State->Lock.Auth) << "the app linked before stays linked";
  EXPECT_EQ(f.run(op("pinRemove")).Words, "The PIN could not be removed from this PC. Nothing was changed.");
  EXPECT_TRUE(f.core->settingsLock() && f.core->settingsLock()->IsSet());

  f.t.files->unwritable.clear();
  EXPECT_TRUE(f.run(op("pinForgot", f.recovery)).OK) << "the old recovery code still works";
}

TEST(LockFlow, AFailedLinkSaveLeavesThePreviousLink) {
  Flow f;
  f.setPin();
  std::string secret = f.linkApp();
  std::string next = f.begin();
  f.t.files->unwritable.insert("lock.sealed");
  EXPECT_EQ(f.run(op("authSave", codeAt(next, f.t.clock->Now()))).Words,
            "The link could not be kept on this PC. Nothing was changed.");
  EXPECT_EQ(f.core->settingsLock()->auth, secret);
  f.t.files->unwritable.clear();
  f.run(op("pinLock"));
  f.t.clock->Advance(base::seconds(30));
  EXPECT_TRUE(f.run(op("codeUnlock", codeAt(secret, f.t.clock->Now()))).OK);
}

TEST(LockFlow, ADamagedLockStaysClosedAndIsNeverWritten) {
  const std::string unreadable =
      "The saved settings PIN could not be read, so the settings stay closed. An administrator of this PC can "
      "uninstall Corvane and install it again to start afresh.";
  struct Case {
    std::string name;
    std::function<void(TestHost&)> arrange;
    bool set;
  };
  std::vector<Case> cases = {
      {"missing", [](TestHost&) {}, false},
      {"not JSON", [](TestHost& t) { t.files->Put("lock.sealed", "{\"salt\":", true); }, true},
      {"no hash", [](TestHost& t) { t.files->Put("lock.sealed", R"({"wait":"0001-01-01T00:00:00Z"})", true); }, true},
      {"not sealed", [](TestHost& t) { t.files->Put("lock.sealed", rampart::NewLock("1234")->JSON(), false); }, true},
      {"unreadable", [](TestHost& t) { t.files->unreadable.insert("lock.sealed"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    c.arrange(t);
    auto before = t.files->Get("lock.sealed");
    auto core = Core::New(t.Make());
    SettingsLockView v = core->Handle(op("state")).State->Lock;
    EXPECT_EQ(v.Set, c.set);
    EXPECT_EQ(v.Error, c.set ? unreadable : "");
    if (!c.set) continue;
    for (std::string name : {"pinUnlock", "codeUnlock", "pinForgot"}) {
      for (std::string text : {"1234", "000000", "AAAA-BBBB-CCCC-DDDD", ""}) {
        Reply r = core->Handle(op(name, text));
        EXPECT_FALSE(r.OK);
        EXPECT_EQ(r.Words, unreadable) << name << " " << text;
      }
    }
    EXPECT_TRUE(core->Handle(op("pinRecovery")).Shut);
    EXPECT_TRUE(core->Handle(op("pinSet", "5678")).Shut);
    EXPECT_TRUE(core->shut());
    auto after = t.files->Get("lock.sealed");
    EXPECT_EQ(after.has_value(), before.has_value());
    if (before && after) {
      EXPECT_EQ(after->bytes, before->bytes) << "nothing is written over the file";
    }
  }
}

// Every reply, notice and file of a whole lock session: the PIN shows nowhere, the recovery
// code only in the `key` of the reply that made it, the secret only in authBegin's key and
// link and in lock.sealed, which holds no PIN or recovery code.
TEST(LockFlow, SecretsAppearOnlyWhereTheyBelong) {
  Flow f(R"("name":"den","admin":true)");
  std::vector<std::string> replies;
  std::vector<std::string> recoveries;
  std::string secret;
  auto run = [&](Request r) {
    Reply reply = f.run(std::move(r));
    if (!reply.Key.empty() && reply.Link.empty()) recoveries.push_back(reply.Key);
    if (!reply.Link.empty()) {
      secret = reply.Key;
      std::erase(secret, ' ');
    }
    reply.Key.clear();
    reply.Link.clear();
    replies.push_back(base::json::Encode(reply));
    return replies.back();
  };
  run(op("pinSet", std::string(Pin)));
  run(op("authBegin"));
  run(op("authSave", codeAt(secret, f.t.clock->Now())));
  run(op("pinLock"));
  for (int i = 0; i < 5; ++i) run(op("pinUnlock", "99" + std::string(Pin)));
  f.t.clock->Advance(base::seconds(31));
  run(op("pinUnlock", std::string(Pin)));
  run(op("pinRecovery"));
  run(op("pinForgot", recoveries.front()));
  run(op("notices"));
  run(op("pinSet", std::string(Pin)));
  run(op("state"));
  ASSERT_EQ(recoveries.size(), 3u);
  ASSERT_EQ(secret.size(), 32u);

  std::vector<std::string> hidden = {std::string(Pin), secret};
  for (std::string code : recoveries) {
    hidden.push_back(code);
    std::erase(code, '-');
    hidden.push_back(code);
  }
  for (const std::string& reply : replies) {
    for (const std::string& h : hidden) EXPECT_EQ(reply.find(h), std::string::npos) << h << " in " << reply;
  }
  for (std::string name : {"book.json", "cyber.json", "profile.sealed", "lock.sealed"}) {
    auto file = f.t.files->Get(name);
    if (!file) continue;
    for (const std::string& h : hidden) {
      if (name == "lock.sealed" && h == secret) continue;
      EXPECT_EQ(file->bytes.find(h), std::string::npos) << h << " in " << name;
    }
  }
  EXPECT_EQ(f.saved().auth, "") << "the new PIN came without the old link";
}

}  // namespace lock_flow_test
}  // namespace windows::core
