#include <gtest/gtest.h>

#include <sstream>

#include "base/json.h"
#include "windows/rampart/book.h"

namespace windows::rampart {
namespace book_json_test {

base::Time at(int day, int hour, int minute = 0) { return base::Time::FromCivil(2026, 3, day, hour, minute, 0); }

// The keys at the top level of an indented text, in the order written.
std::vector<std::string> topKeys(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 2 && line[0] == ' ' && line[1] == '"') keys.push_back(line.substr(2, line.find('"', 2) - 2));
  }
  return keys;
}

Book everyField() {
  Book b = NewBook();
  EXPECT_TRUE(b.Add("win:chrome.exe", "chrome.exe", "\\device\\harddiskvolume3\\program files\\google\\chrome.exe",
                    "browsers"));
  b.newPrograms.push_back({"win:x.exe", "x.exe", "\\device\\harddiskvolume3\\x\\x.exe", at(2, 9), true});
  b.vpnOn = b.atSea = b.blockAll = b.usbScan = true;
  b.studyBreakUntil = at(2, 10);
  b.studyBreakDay = "2026-03-02";
  b.studyBreaks = 1;
  b.off = b.keepNetOff = b.localNet = true;
  b.held = {{"windows", at(1, 8)}};
  b.updatesUntil = at(3, 1);
  b.pausedUntil = at(3, 2);
  b.learnUntil = at(3, 3);
  b.learned = {"win:chrome.exe"};
  b.welcome = true;
  b.server = "203.0.113.7:51820";
  b.temp = {{"win:chrome.exe", at(3, 4)}};
  b.fleetPin = std::string(43, 'A') + "=";
  b.fleetProfile = 5000000000;
  b.fleetSync = at(3, 5);
  b.fleetNew = {"x.exe"};
  b.dataPlan = R"({"known":true})";
  b.autoUpdateOff = true;
  b.autoUpdateNight = "2026-03-01";
  return b;
}

TEST(BookJson, StartingBookAsSaved) {
  std::string groups;
  for (const char* g : {"banking", "browsers", "games", "other", "shopping", "social", "system", "trading", "travel",
                        "video", "work"}) {
    bool direct = std::string_view(g) == "banking" || std::string_view(g) == "trading";
    groups += std::string(groups.empty() ? "" : ",") + "\"" + g + "\":{\"wifi\":true,\"mobile\":true,\"roaming\":true" +
              (direct ? ",\"route\":\"direct\"" : "") + "}";
  }
  const std::string zero = "\"0001-01-01T00:00:00Z\"";
  EXPECT_EQ(base::json::Encode(NewBook()),
            "{\"rules\":{\"version\":1,\"groups\":{" + groups +
                "},\"apps\":{},\"newAppAllowed\":false,\"atSea\":{\"allowGroups\":[],\"allowApps\":[]}},"
                "\"programs\":{},\"new\":null,\"vpnOn\":false,\"atSea\":false,\"blockAll\":false,"
                "\"studyBreakUntil\":" +
                zero + ",\"updatesUntil\":" + zero + ",\"pausedUntil\":" + zero + ",\"learnUntil\":" + zero +
                ",\"fleetSync\":" + zero + "}");

  std::string text = NewBook().JSON();
  EXPECT_TRUE(
      text.starts_with("{\n \"rules\": {\n  \"version\": 1,\n  \"groups\": {\n   \"banking\": {\n"
                       "    \"wifi\": true,\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n \"fleetSync\": \"0001-01-01T00:00:00Z\"\n}")) << text;
}

TEST(BookJson, EveryKeyInItsFixedOrder) {
  EXPECT_EQ(topKeys(everyField().JSON()),
            (std::vector<std::string>{"rules",         "programs",    "new",           "vpnOn",
                                      "atSea",         "blockAll",    "usbScan",       "studyBreakUntil",
                                      "studyBreakDay", "studyBreaks", "off",           "keepNetOff",
                                      "localNet",      "held",        "updatesUntil",  "pausedUntil",
                                      "learnUntil",    "learned",     "welcome",       "server",
                                      "temp",          "fleetPin",    "fleetProfile",  "fleetSync",
                                      "fleetNew",      "dataPlan",    "autoUpdateOff", "autoUpdateNight"}));
}

TEST(BookJson, WriteReadWriteIsByteIdentical) {
  for (const Book& b : {NewBook(), everyField()}) {
    std::string first = b.JSON();
    auto back = ParseBook(first);
    ASSERT_TRUE(back) << back.error().What();
    EXPECT_EQ(back->JSON(), first);
  }
}

TEST(BookJson, NewBookReadBackKeepsGroupsAndAnEmptyAppsMap) {
  auto back = ParseBook(NewBook().JSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rules.groups.size(), 11u);
  EXPECT_TRUE(back->rules.apps.Made());
  EXPECT_TRUE(back->rules.apps.empty());
  EXPECT_FALSE(back->newPrograms.Made());
}

TEST(BookJson, OldBookIsUpgraded) {
  // An older book: no newer groups, no programs or apps maps, keys in other capitals.
  auto b = ParseBook(R"({"Rules":{"version":1,"groups":{"system":{"wifi":true},"social":{},"banking":{},)"
                     R"("trading":{},"games":{"wifi":false},"other":{"wifi":true,"mobile":false}},)"
                     R"("atSea":{"allowGroups":["other"]}},"VPNON":true,"someOldKey":3})");
  ASSERT_TRUE(b) << b.error().What();
  EXPECT_TRUE(b->vpnOn);
  EXPECT_TRUE(b->programs.Made());
  EXPECT_TRUE(b->rules.apps.Made());
  for (const char* g : {"shopping", "video", "work", "travel", "browsers"}) {
    ASSERT_TRUE(b->rules.groups.contains(g)) << g;
    EXPECT_EQ(b->rules.groups[g].wifi, true) << g;
    EXPECT_EQ(b->rules.groups[g].mobile, false) << g;
  }
  EXPECT_EQ(b->rules.atSea.allowGroups,
            (std::vector<std::string>{"other", "shopping", "video", "work", "travel", "browsers"}));
  auto again = ParseBook(b->JSON());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->JSON(), b->JSON());
  EXPECT_NE(b->JSON().find("\"programs\": {}"), std::string::npos);
}

TEST(BookJson, RefusedTexts) {
  struct Case {
    const char* text;
    const char* error;  // the start of the message
  } cases[] = {
      {"{not json", "json"},
      {R"({"programs":{}})", "the saved rules are empty"},
      {R"({"rules":null})", "the saved rules are empty"},
      {R"({"rules":{"version":2}})", "rule format version 2 is not supported (this build reads version 1)"},
      {R"({"rules":{"version":1,"groups":{"boats":{}}}})", "unknown group \"boats\""},
      {R"({"rules":{"version":1},"vpnOn":"yes"})", "json: vpnOn"},
  };
  for (const auto& c : cases) {
    auto b = ParseBook(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_TRUE(b.error().What().starts_with(c.error)) << c.text << " gave " << b.error().What();
  }
}

TEST(BookJson, PlanSitesAreCheckedWithTheServiceLookup) {
  const char* text = R"({"rules":{"version":1,"study":{"on":true,"sites":["netflix"]}}})";
  // The built-in site list is the lookup unless told otherwise.
  auto b = ParseBook(text);
  ASSERT_TRUE(b) << b.error().What();
  EXPECT_EQ(b->rules.study->sites, std::vector<std::string>{"netflix"});
  EXPECT_FALSE(ParseBook(text, nullptr));
  EXPECT_FALSE(ParseBook(R"({"rules":{"version":1,"study":{"on":true,"sites":["chess"]}}})"));
}

TEST(BookJson, UnreadableFileIsReplacedByTheStartingBookWithItsNote) {
  for (const char* text : {"", "garbage", R"({"rules":{"version":2}})"}) {
    LoadedBook loaded = LoadBook(text);
    EXPECT_EQ(loaded.book.JSON(), NewBook().JSON()) << text;
    EXPECT_EQ(loaded.note, "The saved rules could not be read, so Corvane started again with the starting rules.");
  }
  LoadedBook good = LoadBook(everyField().JSON());
  EXPECT_EQ(good.note, "");
  EXPECT_EQ(good.book.JSON(), everyField().JSON());
}

}  // namespace book_json_test
}  // namespace windows::rampart
