#include "windows/core/pwned.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace pwned_test {

using windows::core::testing::Gate;
using windows::core::testing::TestHost;

constexpr std::string_view kNotFound =
    "This password is not in the lists of leaked passwords that were checked. That does not make it strong: use a "
    "long one, and a different one for each site.";

std::string found(std::string_view seen) {
  return "This password is in the lists of leaked passwords, seen " + std::string(seen) +
         ". That happens when a website is broken into; it is not your fault. Stop using it: change it on "
         "every site where you use it, and switch on two-step sign-in.";
}

Request check(std::string text) {
  Request r;
  r.Op = "pwCheck";
  r.Text = std::move(text);
  return r;
}

TEST(PwnedPrefix, SplitsTheCapitalHexDigestOfTheTextAsTyped) {
  struct Case {
    std::string password;
    std::string prefix, suffix;
  } cases[] = {
      {"password", "5BAA6", "1E4C9B93F3F0682250B6CF8331B7EE68FD8"},
      {"   ", "088FB", "1A4AB057F4FCF7D487006499060C7FE5773"},  // not trimmed
      {"p\xC3\xA4ssword", "23B74", "494475F5F874980B7676D511E23D886DA64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    PwnedSplit split = PwnedPrefix(c.password);
    EXPECT_EQ(split.prefix, c.prefix);
    EXPECT_EQ(split.suffix, c.suffix);
  }
}

TEST(PwnedCount, FindsTheSuffixInAnyCaseAndReadsItsCount) {
  const std::string suffix = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
  struct Case {
    std::string name;
    std::string answer;
    int64_t count;
  } cases[] = {
      {"among others",
       "0018A45C4D1DEF81644B54AB7F969B88D65:3\n" + suffix + ":9659365\n00D4F6E8FA6EECAD2A3AA415EEC418D38EC:2", 9659365},
      {"lower case, CR LF", "00D4F6E8FA6EECAD2A3AA415EEC418D38EC:2\r\n1e4c9b93f3f0682250b6cf8331b7ee68fd8:12\r\n", 12},
      {"blanks around the line and the count", "  " + suffix + ":  7  \r\n", 7},
      {"padding only", suffix + ":0\r\n", 0},
      {"count does not read", suffix + ":many\r\n", 0},
      {"not there", "0018A45C4D1DEF81644B54AB7F969B88D65:3\r\n", 0},
      {"no colon", suffix + "\r\n", 0},
      {"empty answer", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PwnedCount(c.answer, suffix), c.count);
  }
}

TEST(PwCheck, AnswersFromTheRangeOfThePrefixOnly) {
  struct Case {
    std::string name;
    std::string text;
    bool hook;
    base::Result<std::string> answer;
    bool ok;
    int64_t pwned;
    std::string words;
  } cases[] = {
      {"found", "password", true, "1E4C9B93F3F0682250B6CF8331B7EE68FD8:3\r\n", true, 3, found("3 times")},
      {"seen once", "password", true, "1E4C9B93F3F0682250B6CF8331B7EE68FD8:1\r\n", true, 1, found("1 time")},
      {"only on a padding line", "password", true, "1E4C9B93F3F0682250B6CF8331B7EE68FD8:0\r\n", true, -1,
       std::string(kNotFound)},
      {"blanks are checked as typed", "   ", true, "1A4AB057F4FCF7D487006499060C7FE5773:41\r\n", true, 41,
       found("41 times")},
      {"empty", "", true, "", false, 0, "Type the password to check."},
      {"no hook", "password", false, "", false, 0, "This PC cannot run the check."},
      {"lookup fails", "password", true, base::Fail("https: timed out"), false, 0,
       "The check could not reach the list of leaked passwords. Try again when the internet works."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    Host h = t.Make();
    std::vector<std::string> asked;
    if (c.hook) {
      h.PwnedRange = [&](std::string_view prefix) {
        asked.emplace_back(prefix);
        return c.answer;
      };
    }
    auto core = Core::New(std::move(h));
    Reply r = core->Handle(check(c.text));
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Pwned, c.pwned);
    EXPECT_EQ(r.Words, c.words);
    ASSERT_TRUE(r.State);
    EXPECT_EQ(r.State->PwnedOK, c.hook);
    bool reached = c.hook && !c.text.empty();
    EXPECT_EQ(asked, reached ? std::vector<std::string>{PwnedPrefix(c.text).prefix} : std::vector<std::string>{});
  }
}

// The password goes nowhere: not into the reply, the data folder or the notices.
TEST(PwCheck, ThePasswordIsKeptNowhere) {
  TestHost t;
  Host h = t.Make();
  h.PwnedRange = [](std::string_view) -> base::Result<std::string> {
    return std::string("23B74494475F5F874980B7676D511E23D886DA64:0");
  };
  auto core = Core::New(std::move(h));
  const std::string password = "Tr0ub4dor&3-unique";
  Reply r = core->Handle(check(password));
  EXPECT_TRUE(r.OK);
  std::string reply = base::json::Encode(r);
  Request notices;
  notices.Op = "notices";
  std::string noticed = base::json::Encode(core->Handle(notices));
  core->Close();
  for (const std::string& text : {reply, noticed}) EXPECT_EQ(text.find(password), std::string::npos) << text;
  for (const char* name : {"book.json", "usage.json", "seen.json", "lessons.json", "cyber.json"}) {
    auto file = t.files->Get(name);
    if (file) {
      EXPECT_EQ(file->bytes.find(password), std::string::npos) << name;
    }
  }
}

// A slow lookup does not hold up the rest of the service.
TEST(PwCheck, RunsOutsideTheCoreLock) {
  TestHost t;
  Host h = t.Make();
  Gate lookup;
  h.PwnedRange = [&](std::string_view) -> base::Result<std::string> {
    lookup.Wait();
    return std::string();
  };
  auto core = Core::New(std::move(h));
  Reply checked;
  std::thread task([&] { checked = core->Handle(check("password")); });
  lookup.AwaitWaiter();
  Request state;
  state.Op = "state";
  EXPECT_TRUE(core->Handle(state).OK);
  lookup.Open();
  task.join();
  EXPECT_EQ(checked.Pwned, -1);
}

}  // namespace pwned_test
}  // namespace windows::core
