#include <gtest/gtest.h>

#include "windows/rampart/program_id.h"

namespace windows::rampart {
namespace program_id_test {

constexpr std::string_view kVol = "\\device\\harddiskvolume3";
std::string on(std::string_view inside) { return std::string(kVol) + std::string(inside); }
std::string onOther(std::string_view inside) { return "\\device\\harddiskvolume7" + std::string(inside); }

TEST(IDFor, Table) {
  struct Case {
    std::string path;
    ProgramName want;
  } cases[] = {
      {on("\\Program Files\\App\\Chrome.EXE "), {"win:chrome.exe", "chrome.exe"}},
      {"system", {"win:system", "system"}},
      {"  Tool.exe", {"win:tool.exe", "tool.exe"}},
      {on("\\apps\\"), {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(IDFor(c.path), c.want) << c.path;
}

TEST(Volume, Table) {
  struct Case {
    std::string path;
    std::string_view inside;
    std::string_view volume;
  } cases[] = {
      {on("\\windows\\x.exe"), "\\windows\\x.exe", kVol},
      {"\\device\\harddiskvolume3", "", "\\device\\harddiskvolume3"},
      {"c:\\windows\\x.exe", "c:\\windows\\x.exe", ""},
      {"system", "system", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(afterVolume(c.path), c.inside) << c.path;
    EXPECT_EQ(VolumeOf(c.path), c.volume) << c.path;
  }
}

TEST(IsSystem, Table) {
  struct Case {
    std::string path;
    std::string_view volume;
    bool want;
  } cases[] = {
      {"system", kVol, true},
      {on("\\windows\\system32\\svchost.exe"), kVol, true},
      {on("\\windows\\explorer.exe"), kVol, true},
      {on("\\windows\\notepad.exe"), kVol, false},
      {on("\\program files\\windows defender\\msmpeng.exe"), kVol, true},
      {on("\\programdata\\microsoft\\windows defender\\platform\\4.18\\msmpeng.exe"), kVol, true},
      {on("\\windowsold\\system32\\x.exe"), kVol, false},
      {onOther("\\windows\\system32\\svchost.exe"), kVol, false},  // another volume
      {onOther("\\windows\\system32\\svchost.exe"), "", true},     // volume not known yet
      {on("\\users\\a\\windows\\system32\\x.exe"), kVol, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSystem(c.path, c.volume), c.want) << c.path;
}

TEST(AsksFirst, Table) {
  EXPECT_TRUE(AsksFirst(on("\\windows\\system32\\windowspowershell\\v1.0\\PowerShell.exe")));
  EXPECT_TRUE(AsksFirst("c:/tools/curl.exe"));
  EXPECT_TRUE(AsksFirst("tftp.exe"));
  EXPECT_FALSE(AsksFirst(on("\\windows\\system32\\svchost.exe")));
  EXPECT_FALSE(AsksFirst(on("\\x\\curl.exe.bak")));
}

TEST(GroupGuess, Table) {
  EXPECT_EQ(GroupGuess(on("\\windows\\system32\\svchost.exe"), kVol), "system");
  EXPECT_EQ(GroupGuess(on("\\program files\\zoom\\Zoom.exe"), kVol), "work");
  EXPECT_EQ(GroupGuess(on("\\games\\battle.net.exe"), kVol), "games");
  EXPECT_EQ(GroupGuess(onOther("\\windows\\system32\\chrome.exe"), kVol), "browsers");
  EXPECT_EQ(GroupGuess(on("\\x\\unknown.exe"), kVol), "other");
  EXPECT_EQ(KnownGroups.size(), 42u);
}

TEST(Folders, AndDepth) {
  const std::string path = on("\\program files\\vendor\\app\\a.exe");
  Folders f = folders(path);
  EXPECT_EQ(f.folder, on("\\program files\\vendor\\app"));
  EXPECT_EQ(f.above, on("\\program files\\vendor"));
  EXPECT_EQ(depth(f.folder), 3);
  EXPECT_EQ(depth(f.above), 2);
  Folders none = folders("system");
  EXPECT_TRUE(none.folder.empty());
  EXPECT_TRUE(none.above.empty());
}

TEST(StoreApp, Table) {
  struct Case {
    std::string path;
    StoreApp want;
  } cases[] = {
      {on("\\program files\\windowsapps\\spotify_1.2.3.0_x64__zpdnekdrzrea0\\spotify.exe"),
       {"spotify_zpdnekdrzrea0", "\\spotify.exe", true}},
      {on("\\program files\\windowsapps\\maker.app_2.0_neutral_~_abc\\bin\\app.exe"),
       {"maker.app_abc", "\\bin\\app.exe", true}},
      {on("\\program files\\windowsapps\\spotify_1.2.3.0_x64__zpdnekdrzrea0"), {}},  // ends at the package
      {on("\\program files\\windowsapps\\short_1_x64\\a.exe"), {}},                  // too few parts
      {on("\\program files\\windowsapps\\_1_x64__pub\\a.exe"), {}},                  // empty name
      {on("\\program files\\other\\spotify_1.2.3.0_x64__zpdnekdrzrea0\\spotify.exe"), {}},
  };
  for (const auto& c : cases) {
    StoreApp got = storeApp(c.path);
    EXPECT_EQ(got.is, c.want.is) << c.path;
    EXPECT_EQ(got.family, c.want.family) << c.path;
    EXPECT_EQ(got.inside, c.want.inside) << c.path;
  }
}

TEST(Shared, Table) {
  for (const char* f :
       {"\\program files", "\\program files (x86)", "\\programdata", "\\windows", "\\users\\a\\downloads",
        "\\users\\a\\desktop", "\\users\\a\\documents", "\\users\\a\\appdata\\local", "\\users\\a\\appdata\\roaming",
        "\\users\\a\\appdata\\local\\temp", "\\temp"}) {
    EXPECT_TRUE(shared(on(f))) << f;
  }
  for (const char* f : {"\\program files\\vendor", "\\users\\a\\appdata\\local\\vendor", "\\windows\\system32"}) {
    EXPECT_FALSE(shared(on(f))) << f;
  }
}

TEST(SameHome, Table) {
  const std::string store1 = on("\\program files\\windowsapps\\app_1.0_x64__pub\\app.exe");
  const std::string store2 = on("\\program files\\windowsapps\\app_1.1_x64__pub\\app.exe");
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> known;
    bool want;
  } cases[] = {
      {"same folder", on("\\tools\\b\\a.exe"), {on("\\x\\a.exe"), on("\\tools\\b\\a.exe")}, true},
      {"store app in a new version folder", store2, {store1}, true},
      {"store app on another volume", onOther(std::string(afterVolume(store2))), {store1}, false},
      {"sibling under a vendor folder three deep",
       on("\\apps\\vendor\\suite\\two\\a.exe"),
       {on("\\apps\\vendor\\suite\\one\\a.exe")},
       true},
      {"sibling under a vendor folder two deep",
       on("\\apps\\vendor\\two\\a.exe"),
       {on("\\apps\\vendor\\one\\a.exe")},
       false},
      {"sibling under a shared folder",
       on("\\users\\bo\\appdata\\local\\two\\a.exe"),
       {on("\\users\\bo\\appdata\\local\\one\\a.exe")},
       false},
      {"sibling under program files itself",
       on("\\program files\\two\\a.exe"),
       {on("\\program files\\one\\a.exe")},
       false},
      {"no folder", "system", {"system"}, false},
      {"nothing known", on("\\a\\a.exe"), {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameHome(c.path, c.known), c.want) << c.name;
}

TEST(SpellingsWith, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    std::string spelling;
    V want;
  } cases[] = {
      {"system", "System", {"System", "system"}},
      {"system", "", {"System", "system"}},
      {"system", "SYSTEM", {"SYSTEM", "System", "system"}},
      {on("\\a\\b.exe"), on("\\A\\B.exe"), {on("\\A\\B.exe"), on("\\a\\b.exe")}},
      {on("\\a\\b.exe"), on("\\a\\b.exe"), {on("\\a\\b.exe")}},
      {on("\\a\\b.exe"), on("\\other\\b.exe"), {on("\\a\\b.exe")}},
  };
  for (const auto& c : cases) EXPECT_EQ(SpellingsWith(c.text, c.spelling), c.want) << c.text << " " << c.spelling;
}

}  // namespace program_id_test
}  // namespace windows::rampart
