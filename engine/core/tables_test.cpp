#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "engine/core/tables.h"
#include "engine/rules/set.h"

namespace engine::core {
namespace tables_test {

const Tables& carried() {
  static const Tables tables = [] {
    auto t = Load();
    EXPECT_TRUE(t.has_value()) << t.error().What();
    return t.value_or(Tables());
  }();
  return tables;
}

TEST(Tables, CarriedListsHoldTheFixedCountsAndIds) {
  const Tables& t = carried();
  EXPECT_EQ(t.Adult().size(), 56u);
  EXPECT_EQ(t.Betting().size(), 50u);

  const SiteList& sites = t.Sites();
  EXPECT_EQ(sites.version, 1);
  std::vector<std::pair<std::string, std::string>> groups;
  for (const auto& g : sites.groups) groups.emplace_back(g.id, g.name);
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::string>>{{"social", "Social and short video"},
                                                                      {"chat", "Chat"},
                                                                      {"games", "Games and game shops"},
                                                                      {"video", "Video and streaming"},
                                                                      {"shopping", "Online shopping"}}));

  std::map<std::string, std::vector<std::string>> ids;
  size_t domains = 0;
  std::vector<std::string> notRested;
  for (const auto& s : sites.services) {
    ids[s.group].push_back(s.id);
    domains += s.domains.size();
    EXPECT_GE(s.domains.size(), 1u) << s.id;
    EXPECT_LE(s.domains.size(), 14u) << s.id;
    EXPECT_FALSE(s.name.empty()) << s.id;
    if (!s.rest) notRested.push_back(s.id);
  }
  EXPECT_EQ(sites.services.size(), 78u);
  EXPECT_EQ(domains, 231u);
  EXPECT_EQ(notRested, (std::vector<std::string>{"linkedin", "skype", "youtube"}));
  using V = std::vector<std::string>;
  EXPECT_EQ(ids["social"],
            (V{"facebook", "instagram", "threads", "tiktok", "snapchat", "x", "reddit", "pinterest", "tumblr", "bereal",
               "bluesky", "mastodon", "vk", "9gag", "likee", "kwai", "sharechat", "linkedin"}));
  EXPECT_EQ(ids["chat"], (V{"whatsapp", "telegram", "messenger", "discord", "signal", "viber", "wechat", "line", "kik",
                            "imo", "botim", "skype", "randomchat", "companions"}));
  EXPECT_EQ(ids["video"], (V{"youtube", "netflix", "twitch", "kick", "primevideo", "disneyplus", "hotstar", "shahid",
                             "osn", "crunchyroll", "dailymotion", "bilibili"}));
  EXPECT_EQ(ids["games"],
            (V{"steam", "epic", "roblox", "minecraft", "riot", "ea", "xbox", "playstation", "nintendo", "blizzard",
               "ubisoft", "supercell", "pubg", "freefire", "hoyoverse", "cloudgaming", "gameshops", "browsergames"}));
  EXPECT_EQ(ids["shopping"], (V{"amazon", "ebay", "aliexpress", "temu", "shein", "noon", "flipkart", "myntra", "meesho",
                                "ajio", "walmart", "etsy", "shopee", "lazada", "namshi", "ikea"}));
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(t.Find("x")->name, "X (Twitter)");
  EXPECT_EQ(t.Find("epic")->name, "Epic Games and Fortnite");
  EXPECT_EQ(t.Find("randomchat")->name, "Chat with strangers");
  EXPECT_EQ(t.Find("companions")->name, "AI companions");
  EXPECT_EQ(t.Find("gameshops")->name, "Other game shops");
  EXPECT_EQ(t.Find("browsergames")->name, "Browser game sites");
}

// A name that is not already in the name form could never match a looked-up name.
TEST(Tables, EveryCarriedNameIsInTheNameForm) {
  const Tables& t = carried();
  std::set<std::string> seen;
  auto check = [&](const std::string& name, std::string_view where) {
    EXPECT_TRUE(rules::ValidSite(name)) << where << ": " << name;
  };
  for (const auto& n : t.Adult()) check(n, "adult");
  for (const auto& n : t.Betting()) check(n, "betting");
  for (const auto& s : t.Sites().services) {
    for (const auto& d : s.domains) {
      check(d, s.id);
      EXPECT_TRUE(seen.insert(d).second) << "listed twice: " << d;
    }
  }
}

TEST(Tables, IndexFindsServicesById) {
  const Tables& t = carried();
  ASSERT_NE(t.Find("netflix"), nullptr);
  EXPECT_EQ(t.Find("netflix")->group, "video");
  EXPECT_EQ(t.Find("netflix")->domains.front(), "netflix.com");
  EXPECT_EQ(t.Find("Netflix"), nullptr);  // ids are exact
  EXPECT_EQ(t.Find("netflix.com"), nullptr);
  EXPECT_EQ(Tables().Find("netflix"), nullptr);
}

TEST(Tables, BrokenTextNamesTheList) {
  const std::string family = R"({"adult": ["a.example"], "gambling": ["b.example"]})";
  const std::string sites = R"({"version": 1, "groups": [], "services": []})";
  struct Case {
    const char* name;
    std::string family, sites;
    std::string prefix;  // of the error
  } cases[] = {
      {"family not JSON", "{\"adult\": [", sites, "family.json: json: "},
      {"family wrong type", R"({"adult": "a.example"})", sites, "family.json: json: adult: "},
      {"sites not JSON", family, "", "sites.json: json: "},
      {"sites wrong type", family, R"({"services": [{"rest": "yes"}]})", "sites.json: json: services: "},
  };
  for (const auto& c : cases) {
    auto got = Tables::Load(c.family, c.sites);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().What().starts_with(c.prefix)) << c.name << ": " << got.error().What();
  }
  auto ok = Tables::Load(family, sites);
  ASSERT_TRUE(ok.has_value()) << ok.error().What();
  EXPECT_EQ(ok->Adult(), Names{"a.example"});
}

TEST(Tables, SiteListWritesItsFieldsInOrder) {
  SiteList list;
  list.version = 1;
  list.groups = {SiteGroup{"chat", "Chat"}};
  list.services = {Service{"kik", "Kik", "chat", false, {"kik.com"}}};
  EXPECT_EQ(base::json::Encode(list),
            R"({"version":1,"groups":[{"id":"chat","name":"Chat"}],)"
            R"("services":[{"id":"kik","name":"Kik","group":"chat","rest":false,"domains":["kik.com"]}]})");
}

TEST(IsService, HooksTheSiteListIntoValidation) {
  rules::Quiet plan;
  plan.on = true;
  plan.windows = {rules::QuietWindow{1200, 1260, {1}}};
  rules::Set set;
  set.version = 1;
  set.study = plan;

  struct Case {
    std::string site;
    bool valid;
  } cases[] = {{"netflix", true}, {"youtube", true}, {"chess", false}, {"Netflix", false}, {"chess.com", true}};
  for (const auto& c : cases) {
    set.study->sites = {c.site};
    EXPECT_EQ(set.Validate(IsService).has_value(), c.valid) << c.site;
  }
  auto parsed = rules::Parse(
      R"({"version":1,"study":{"on":true,"windows":[{"from":1200,"to":1260,"days":[1]}],"sites":["netflix"]}})",
      IsService);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().What();
  auto refused = rules::Parse(
      R"({"version":1,"study":{"on":true,"windows":[{"from":1200,"to":1260,"days":[1]}],"sites":["chess"]}})",
      IsService);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().What().starts_with("\"chess\" is neither a service on the list nor a site name like "))
      << refused.error().What();
}

}  // namespace tables_test
}  // namespace engine::core
