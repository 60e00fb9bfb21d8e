#include "platform/model/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/text.h"
#include "platform/model/state_file.h"
#include "platform/test_pc.h"

namespace platform::model {
namespace registry_test {

constexpr Hive kLm = Hive::LocalMachine;
constexpr Hive kCu = Hive::CurrentUser;

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// The error of a call that should fail; a success reads as an error that no case expects.
template <typename T>
base::Error errorOf(base::Result<T> got) {
  if (got.has_value()) return base::Error("unexpected success");
  return std::move(got).error();
}

TEST(ModelRegistry, TypedValuesRoundTripAndRefuseOtherTypes) {
  struct Case {
    const char* what;
    std::function<base::Result<>(ModelRegistry&)> set;
    const char* name;
    RegistryType type;
    std::string text;
    std::vector<uint8_t> bytes;
    uint64_t number;
  };
  const std::string key = "Software\\Corvane";
  const std::vector<Case> cases = {
      {"text",
       [&](ModelRegistry& r) { return r.SetText(kCu, key, "v", "C:\\Program Files\\x.exe"); },
       "v",
       RegistryType::Text,
       "C:\\Program Files\\x.exe",
       {},
       0},
      {"expandable text stays unexpanded",
       [&](ModelRegistry& r) { return r.SetText(kCu, key, "v", "%SystemRoot%\\a", true); },
       "v",
       RegistryType::ExpandText,
       "%SystemRoot%\\a",
       {},
       0},
      {"empty text as the default value",
       [&](ModelRegistry& r) { return r.SetText(kCu, key, "", ""); },
       "",
       RegistryType::Text,
       "",
       {},
       0},
      {"binary with zero bytes inside",
       [&](ModelRegistry& r) {
         return r.SetBinary(kCu, key, "v", {3, 0, 0, 0, 0xff, 0x80});
       },
       "v",
       RegistryType::Binary,
       "",
       {3, 0, 0, 0, 0xff, 0x80},
       0},
      {"empty binary",
       [&](ModelRegistry& r) { return r.SetBinary(kCu, key, "v", {}); },
       "v",
       RegistryType::Binary,
       "",
       {},
       0},
      {"dword zero",
       [&](ModelRegistry& r) { return r.SetNumber(kCu, key, "v", 0); },
       "v",
       RegistryType::Dword,
       "",
       {},
       0},
      {"dword max",
       [&](ModelRegistry& r) { return r.SetNumber(kCu, key, "v", 0xffffffffu); },
       "v",
       RegistryType::Dword,
       "",
       {},
       0xffffffffu},
      {"qword above 32 bits",
       [&](ModelRegistry& r) { return r.SetQword(kCu, key, "v", 0x1'0000'0001ull); },
       "v",
       RegistryType::Qword,
       "",
       {},
       0x1'0000'0001ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::testing::TestPc t;
    ModelRegistry writer(t.Pc(), false);
    ASSERT_TRUE(c.set(writer).has_value());
    // A fresh instance reads what the first one saved.
    ModelRegistry r(t.Pc(), false);
    std::string name = c.name;
    ASSERT_EQ(r.TypeOf(kCu, key, name).value(), c.type);
    auto text = r.GetText(kCu, key, name);
    auto bytes = r.GetBinary(kCu, key, name);
    auto number = r.GetNumber(kCu, key, name);
    bool isText = c.type == RegistryType::Text || c.type == RegistryType::ExpandText;
    bool isNumber = c.type == RegistryType::Dword || c.type == RegistryType::Qword;
    bool isBinary = c.type == RegistryType::Binary;
    // The getter of the value's own type reads it; every other getter says wrong type.
    EXPECT_TRUE(isText ? text == c.text : text.error().IsWrongType());
    EXPECT_TRUE(isBinary ? bytes == c.bytes : bytes.error().IsWrongType());
    EXPECT_TRUE(isNumber ? number == c.number : number.error().IsWrongType());
  }
}

TEST(ModelRegistry, MissingIsNotFoundAndOtherTypeIsWrongType) {
  platform::testing::TestPc t;
  ModelRegistry r(t.Pc(), false);
  ASSERT_TRUE(r.SetNumber(kCu, "Software\\X", "Foo", 7).has_value());
  struct Case {
    std::function<base::Error()> read;
    bool notFound;
    std::string message;
  };
  auto textError = [&](std::string key, std::string name) {
    return [&r, key, name] { return errorOf(r.GetText(kCu, key, name)); };
  };
  const std::vector<Case> cases = {
      {textError("Software\\X", "Bar"), true, "registry: no value Bar in HKCU\\Software\\X"},
      {textError("Software\\X", ""), true, "registry: no default value in HKCU\\Software\\X"},
      {textError("Software\\Y", "Foo"), true, "registry: no key HKCU\\Software\\Y"},
      {textError("", "Foo"), true, "registry: no value Foo in HKCU"},
      {[&] { return errorOf(r.GetNumber(kLm, "Software\\X", "Foo")); }, true, "registry: no key HKLM\\Software\\X"},
      {[&] { return errorOf(r.SubKeys(kCu, "Software\\Y")); }, true, "registry: no key HKCU\\Software\\Y"},
      {[&] { return errorOf(r.ValueNames(kCu, "Software\\X\\Z")); }, true, "registry: no key HKCU\\Software\\X\\Z"},
      {textError("Software\\X", "Foo"), false, "registry: the value Foo in HKCU\\Software\\X is not text"},
      {[&] { return errorOf(r.GetBinary(kCu, "software\\x", "foo")); }, false,
       "registry: the value Foo in HKCU\\software\\x is not binary"},
  };
  for (const auto& c : cases) {
    auto e = c.read();
    SCOPED_TRACE(c.message);
    EXPECT_EQ(e.What(), c.message);
    EXPECT_EQ(e.IsNotFound(), c.notFound);
    EXPECT_EQ(e.IsWrongType(), !c.notFound);
  }
  // The hive itself always exists, empty or not.
  EXPECT_EQ(r.SubKeys(kLm, "").value(), names({}));
  EXPECT_EQ(r.ValueNames(kCu, "").value(), names({}));
}

TEST(ModelRegistry, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  platform::testing::TestPc t;
  ModelRegistry r(t.Pc(), false);
  struct Case {
    const char* first;
    const char* again;
  };
  const std::vector<Case> cases = {
      {"Corvane", "cORVANE"}, {"Ärzte Ölbad", "äRZTE öLBAD"}, {"Łódź", "łÓDŹ"}, {"Москва", "мОСКВА"},
      {"Ωμέγα", "ωμέγα"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string key = std::string("Software\\") + c.first;
    std::string again = std::string("SOFTWARE\\") + c.again;
    ASSERT_TRUE(r.SetNumber(kCu, key, c.first, 1).has_value());
    ASSERT_TRUE(r.SetNumber(kCu, again, c.again, 2).has_value());
    EXPECT_EQ(r.GetNumber(kCu, key, c.first).value(), 2u);
    EXPECT_EQ(r.ValueNames(kCu, again).value(), std::vector<std::string>{c.first});
    EXPECT_EQ(r.SubKeys(kCu, "software").value().back(), c.first);
  }
  EXPECT_EQ(r.SubKeys(kCu, "").value(), names({"Software"}));
  // Letters with no case partner stay distinct from their look-alikes.
  ASSERT_TRUE(r.SetNumber(kCu, "Software\\ß", "v", 1).has_value());
  EXPECT_TRUE(r.GetNumber(kCu, "Software\\SS", "v").error().IsNotFound());
}

TEST(ModelRegistry, KeyPaths) {
  struct Case {
    const char* path;
    const char* same;  // where a value written at path reads back; empty when refused
  };
  const std::vector<Case> cases = {
      {"A\\B", "a\\b"}, {"A\\B\\", "A\\B"},  {"A/B", "a/b"},        {"", ""},
      {"\\A", nullptr}, {"A\\\\B", nullptr}, {"A\\B\\\\", nullptr}, {"\\", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform::testing::TestPc t;
    ModelRegistry r(t.Pc(), false);
    auto set = r.SetText(kCu, c.path, "v", "x");
    if (c.same == nullptr) {
      ASSERT_FALSE(set.has_value());
      EXPECT_FALSE(set.error().IsNotFound());
      EXPECT_EQ(set.error().What(), std::string("registry: bad key path ") + base::Quote(c.path));
      EXPECT_FALSE(r.GetText(kCu, c.path, "v").error().IsNotFound());
      EXPECT_EQ(r.SubKeys(kCu, "").value(), names({}));
      continue;
    }
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(r.GetText(kCu, c.same, "v").value(), "x");
  }
  platform::testing::TestPc t;
  ModelRegistry r(t.Pc(), false);
  ASSERT_TRUE(r.SetText(kCu, "A/B", "v", "x").has_value());
  EXPECT_EQ(r.SubKeys(kCu, "").value(), names({"A/B"}));  // "/" is part of the name, not a separator
}

TEST(ModelRegistry, ListsInTheOrderEntriesWereMade) {
  platform::testing::TestPc t;
  ModelRegistry r(t.Pc(), false);
  for (const char* k : {"Run\\zeta", "Run\\Alpha", "Run\\mid\\deep", "Run\\beta"})
    ASSERT_TRUE(r.SetNumber(kCu, k, "x", 1).has_value());
  for (const char* v : {"z", "A", "m", ""}) ASSERT_TRUE(r.SetText(kCu, "Run", v, v).has_value());
  EXPECT_EQ(r.SubKeys(kCu, "Run").value(), names({"zeta", "Alpha", "mid", "beta"}));
  EXPECT_EQ(r.ValueNames(kCu, "Run").value(), names({"z", "A", "m", ""}));

  // Writing again keeps the place, even with another type; deleting and writing again goes last.
  ASSERT_TRUE(r.SetNumber(kCu, "run", "a", 5).has_value());
  ASSERT_TRUE(r.DeleteValue(kCu, "Run", "Z").has_value());
  ASSERT_TRUE(r.SetText(kCu, "Run", "z", "again").has_value());
  ASSERT_TRUE(r.DeleteKey(kCu, "Run\\ZETA").has_value());
  ASSERT_TRUE(r.SetNumber(kCu, "Run\\Zeta", "x", 1).has_value());
  ModelRegistry later(t.Pc(), false);
  EXPECT_EQ(later.ValueNames(kCu, "Run").value(), names({"A", "m", "", "z"}));
  EXPECT_EQ(later.GetNumber(kCu, "Run", "A").value(), 5u);
  EXPECT_EQ(later.SubKeys(kCu, "Run").value(), names({"Alpha", "mid", "beta", "Zeta"}));
}

TEST(ModelRegistry, InstancesOverOnePcSeeEachOthersWrites) {
  platform::testing::TestPc t;
  ModelRegistry admin(t.Pc(), true);
  ModelRegistry user(t.Pc(), false);
  ASSERT_TRUE(admin.SetNumber(kLm, "SOFTWARE\\Corvane", "Held", 1).has_value());
  EXPECT_EQ(user.GetNumber(kLm, "software\\corvane", "held").value(), 1u);
  ASSERT_TRUE(user.SetText(kCu, "Software\\Corvane", "Mode", "sea").has_value());
  EXPECT_EQ(admin.GetText(kCu, "Software\\Corvane", "Mode").value(), "sea");
  ASSERT_TRUE(admin.SetNumber(kCu, "Software\\Corvane", "Size", 3).has_value());
  ASSERT_TRUE(user.SetNumber(kCu, "Software\\Corvane", "Count", 4).has_value());
  ASSERT_TRUE(admin.DeleteValue(kCu, "Software\\Corvane", "Mode").has_value());
  EXPECT_EQ(user.ValueNames(kCu, "Software\\Corvane").value(), names({"Size", "Count"}));

  // Each hive has a file of its own, in the documented form.
  EXPECT_EQ(
      ReadState(t.Pc().StatePath("registry/local-machine.json")).value(),
      R"({"keys":[{"path":"SOFTWARE"},{"path":"SOFTWARE\\Corvane","values":[{"name":"Held","type":"REG_DWORD","number":1}]}]})");
  ASSERT_TRUE(admin.SetBinary(kCu, "", "", {1, 2}).has_value());
  ASSERT_TRUE(admin.SetText(kCu, "", "e", "%x%", true).has_value());
  EXPECT_EQ(
      ReadState(t.Pc().StatePath("registry/current-user.json")).value(),
      R"({"keys":[{"path":"Software"},{"path":"Software\\Corvane","values":[)"
      R"({"name":"Size","type":"REG_DWORD","number":3},{"name":"Count","type":"REG_DWORD","number":4}]},)"
      R"({"path":"","values":[{"name":"","type":"REG_BINARY","bytes":"AQI="},{"name":"e","type":"REG_EXPAND_SZ","text":"%x%"}]}]})");
}

TEST(ModelRegistry, ChangesFromTwoInstancesAtOnceAreAllKept) {
  platform::testing::TestPc t;
  auto writeMany = [&t](std::string prefix) {
    ModelRegistry r(t.Pc(), false);
    for (int i = 0; i < 25; ++i)
      ASSERT_TRUE(r.SetNumber(kCu, "Software\\Busy", prefix + std::to_string(i), i).has_value());
  };
  {
    std::jthread a(writeMany, "a");
    std::jthread b(writeMany, "b");
  }
  ModelRegistry r(t.Pc(), false);
  EXPECT_EQ(r.ValueNames(kCu, "Software\\Busy").value().size(), 50u);
}

TEST(ModelRegistry, LocalMachineChangesNeedRights) {
  platform::testing::TestPc t;
  ModelRegistry admin(t.Pc(), true);
  ASSERT_TRUE(admin.SetText(kLm, "SOFTWARE\\X", "v", "kept").has_value());
  ModelRegistry user(t.Pc(), false);
  const std::string denied = "registry: access denied to HKLM\\SOFTWARE\\X";
  struct Case {
    const char* what;
    std::function<base::Result<>()> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"text", [&] { return user.SetText(kLm, "SOFTWARE\\X", "v", "new"); }, denied},
      {"binary", [&] { return user.SetBinary(kLm, "SOFTWARE\\X", "v", {1}); }, denied},
      {"number", [&] { return user.SetNumber(kLm, "SOFTWARE\\X", "v", 1); }, denied},
      {"qword", [&] { return user.SetQword(kLm, "SOFTWARE\\X", "v", 1); }, denied},
      {"new key", [&] { return user.SetNumber(kLm, "SOFTWARE\\X\\New", "v", 1); }, denied + "\\New"},
      {"value", [&] { return user.DeleteValue(kLm, "SOFTWARE\\X", "v"); }, denied},
      {"missing value of a key that opens", [&] { return user.DeleteValue(kLm, "SOFTWARE\\X", "w"); }, denied},
      {"key", [&] { return user.DeleteKey(kLm, "SOFTWARE\\X"); }, denied},
      {"parent key", [&] { return user.DeleteKey(kLm, "software"); }, "registry: access denied to HKLM\\software"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.change();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().What(), c.message);
    EXPECT_FALSE(r.error().IsNotFound());
  }
  EXPECT_EQ(user.GetText(kLm, "SOFTWARE\\X", "v").value(), "kept");
  EXPECT_EQ(user.SubKeys(kLm, "SOFTWARE\\X").value(), names({}));
  // A key that does not open is not found before rights are looked at, as on Windows.
  EXPECT_TRUE(user.DeleteValue(kLm, "SOFTWARE\\Gone", "v").error().IsNotFound());
  EXPECT_TRUE(user.DeleteKey(kLm, "SOFTWARE\\Gone").error().IsNotFound());
}

TEST(ModelRegistry, DeleteKeyTakesTheWholeSubtreeAndNothingElse) {
  platform::testing::TestPc t;
  ModelRegistry r(t.Pc(), true);
  for (const char* k : {"S\\App\\One\\Deep", "S\\App\\Two", "S\\AppX", "S\\App2", "S\\Other"}) {
    ASSERT_TRUE(r.SetNumber(kLm, k, "v", 1).has_value());
  }
  ASSERT_TRUE(r.SetNumber(kLm, "S\\App", "own", 1).has_value());
  ASSERT_TRUE(r.DeleteKey(kLm, "s\\app").has_value());
  EXPECT_EQ(r.SubKeys(kLm, "S").value(), names({"AppX", "App2", "Other"}));
  EXPECT_TRUE(r.SubKeys(kLm, "S\\App").error().IsNotFound());
  EXPECT_TRUE(r.GetNumber(kLm, "S\\App\\One\\Deep", "v").error().IsNotFound());
  // Made again, the key holds nothing of the old one.
  ASSERT_TRUE(r.SetNumber(kLm, "S\\App\\One", "new", 1).has_value());
  EXPECT_EQ(r.ValueNames(kLm, "S\\App").value(), names({}));
  EXPECT_EQ(r.SubKeys(kLm, "S\\App\\One").value(), names({}));

  EXPECT_TRUE(r.DeleteKey(kLm, "S\\Missing").error().IsNotFound());
  EXPECT_TRUE(r.DeleteValue(kLm, "S\\Other", "nothing").error().IsNotFound());
  auto root = r.DeleteKey(kLm, "");
  ASSERT_FALSE(root.has_value());
  EXPECT_FALSE(root.error().IsNotFound());
  EXPECT_EQ(r.SubKeys(kLm, "").value(), names({"S"}));
}

TEST(ModelRegistry, ADamagedStateFileIsAnErrorAndIsNotOverwritten) {
  const std::vector<const char*> damaged = {
      "",
      "{\"keys\":[",
      "[1,2]",
      R"({"keys":[{"path":"A\\B"}]})",                                        // a key before the key above it
      R"({"keys":[{"path":"A"},{"path":"a"}]})",                              // a key twice
      R"({"keys":[{"path":"\\A"}]})",                                         // a bad path
      R"({"keys":[{"path":"A","values":[{"name":"v","type":"REG_FOO"}]}]})",  // an unknown type
      R"({"keys":[{"path":"A","values":[{"name":"v","type":"REG_DWORD","number":4294967296}]}]})",
      R"({"keys":[{"path":"A","values":[{"name":"v","type":"REG_SZ"},{"name":"V","type":"REG_SZ"}]}]})",
      R"({"keys":[{"path":"A","values":[{"name":"v","type":"REG_BINARY","bytes":"%%"}]}]})",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    platform::testing::TestPc t;
    std::string file = t.Pc().StatePath("registry/current-user.json");
    ASSERT_TRUE(WriteState(file, text).has_value());
    ModelRegistry r(t.Pc(), false);
    auto read = r.SubKeys(kCu, "");
    ASSERT_FALSE(read.has_value());
    EXPECT_FALSE(read.error().IsNotFound());
    EXPECT_TRUE(read.error().What().starts_with("registry: damaged state file " + file + ": ")) << read.error().What();
    EXPECT_FALSE(r.GetText(kCu, "A", "v").error().IsNotFound());
    EXPECT_FALSE(r.SetText(kCu, "A", "v", "x").has_value());
    EXPECT_FALSE(r.DeleteKey(kCu, "A").has_value());
    EXPECT_EQ(ReadState(file).value(), text);
    // The other hive has its own file and is unharmed.
    EXPECT_TRUE(ModelRegistry(t.Pc(), true).SetText(kLm, "A", "v", "x").has_value());
  }
}

}  // namespace registry_test
}  // namespace platform::model
