#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <functional>
#include <string>

#include "platform/win32/registry.h"

namespace registry_test {

using platform::Hive;
using platform::win32::Win32Registry;
using K = base::ErrorKind;

constexpr Hive kCu = Hive::CurrentUser;

template <typename T>
base::Result<> outcome(const base::Result<T>& r) {
  if (!r) return base::Fail(r.error());
  return {};
}

// A key of the test's own under HKCU, removed before and after, so test programs running at
// once in one wine prefix never meet.
class Scratch {
 public:
  Scratch() : key_("Software\\CorvaneTest\\" + std::to_string(GetCurrentProcessId())) {
    (void)reg.DeleteKey(kCu, key_);
  }
  ~Scratch() { (void)reg.DeleteKey(kCu, key_); }
  std::string Key(std::string_view below = {}) const { return below.empty() ? key_ : key_ + "\\" + std::string(below); }

  // The type and size a value is stored with, read past the seam.
  DWORD StoredType(std::string_view below, const wchar_t* name) const {
    std::string k = Key(below);
    std::wstring wide(k.begin(), k.end());
    DWORD type = REG_NONE;
    if (RegGetValueW(HKEY_CURRENT_USER, wide.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return REG_NONE;
    }
    return type;
  }
  // Writes a value of any type past the seam, for types the seam never writes.
  void WriteRaw(std::string_view below, const wchar_t* name, DWORD type, const void* data, DWORD size) const {
    std::string path = Key(below);
    std::wstring wide(path.begin(), path.end());
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
  }

  Win32Registry reg;

 private:
  std::string key_;
};

TEST(Win32Registry, ValuesReadBackAsWrittenWithTheirTypes) {
  Scratch s;
  auto& r = s.reg;
  ASSERT_TRUE(r.SetText(kCu, s.Key("A\\B"), "Plain", "C:\\Program Files\\Corvane")) << "creates the keys above";
  ASSERT_TRUE(r.SetText(kCu, s.Key("A\\B"), "Wide", "Ærø – 日本 🚢"));
  ASSERT_TRUE(r.SetText(kCu, s.Key("A\\B"), "", "the default value"));
  ASSERT_TRUE(r.SetText(kCu, s.Key("A\\B"), "Empty", ""));
  ASSERT_TRUE(r.SetBinary(kCu, s.Key("A\\B"), "Bytes", {0, 1, 0xfe, 0xff}));
  ASSERT_TRUE(r.SetBinary(kCu, s.Key("A\\B"), "NoBytes", {}));
  ASSERT_TRUE(r.SetNumber(kCu, s.Key("A\\B"), "Small", 0xfffffffeu));
  uint64_t big = 0x1122334455667788ull;
  s.WriteRaw("A\\B", L"Big", REG_QWORD, &big, sizeof big);

  EXPECT_EQ(r.GetText(kCu, s.Key("A\\B"), "Plain").value_or("?"), "C:\\Program Files\\Corvane");
  EXPECT_EQ(r.GetText(kCu, s.Key("a\\b"), "WIDE").value_or("?"), "Ærø – 日本 🚢") << "names match without case";
  EXPECT_EQ(r.GetText(kCu, s.Key("A\\B"), "").value_or("?"), "the default value");
  EXPECT_EQ(r.GetText(kCu, s.Key("A\\B"), "Empty").value_or("?"), "");
  EXPECT_EQ(r.GetBinary(kCu, s.Key("A\\B"), "Bytes").value_or(std::vector<uint8_t>{}),
            (std::vector<uint8_t>{0, 1, 0xfe, 0xff}));
  auto none = r.GetBinary(kCu, s.Key("A\\B"), "NoBytes");
  ASSERT_TRUE(none) << none.error().What();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(r.GetNumber(kCu, s.Key("A\\B"), "Small").value_or(0), 0xfffffffeu);
  EXPECT_EQ(r.GetNumber(kCu, s.Key("A\\B"), "Big").value_or(0), big);

  EXPECT_EQ(s.StoredType("A\\B", L"Plain"), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(s.StoredType("A\\B", L"Bytes"), static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(s.StoredType("A\\B", L"Small"), static_cast<DWORD>(REG_DWORD));
  ASSERT_TRUE(r.SetText(kCu, s.Key("A\\B"), "plain", "again"));
  EXPECT_EQ(r.GetText(kCu, s.Key("A\\B"), "Plain").value_or("?"), "again") << "written again in place";
}

TEST(Win32Registry, ExpandableTextIsReadAsStored) {
  Scratch s;
  SetEnvironmentVariableW(L"CORVANE_REG_TEST", L"expanded");
  const std::string texts[] = {
      "%SystemRoot%\\System32\\svchost.exe", "%CORVANE_REG_TEST%", "%NOT_A_VARIABLE_HERE%\\x", "100% sure", "%", "",
  };
  for (const auto& text : texts) {
    ASSERT_TRUE(s.reg.SetText(kCu, s.Key(), "Path", text, true)) << text;
    EXPECT_EQ(s.StoredType("", L"Path"), static_cast<DWORD>(REG_EXPAND_SZ)) << text;
    EXPECT_EQ(s.reg.GetText(kCu, s.Key(), "Path").value_or("?"), text);
  }
  // One written by another program, without our closing NUL, reads the same.
  const wchar_t bare[] = L"%SystemRoot%\\bare";
  s.WriteRaw("", L"Bare", REG_EXPAND_SZ, bare, sizeof bare - sizeof(wchar_t));
  EXPECT_EQ(s.reg.GetText(kCu, s.Key(), "Bare").value_or("?"), "%SystemRoot%\\bare");
}

TEST(Win32Registry, MissingIsNotFoundAndAnotherTypeIsWrongType) {
  Scratch s;
  auto& r = s.reg;
  ASSERT_TRUE(r.SetText(kCu, s.Key(), "Text", "t"));
  ASSERT_TRUE(r.SetNumber(kCu, s.Key(), "Number", 7));
  ASSERT_TRUE(r.SetBinary(kCu, s.Key(), "Four", {1, 2, 3, 4}));
  const wchar_t multi[] = L"a\0b\0";
  s.WriteRaw("", L"Multi", REG_MULTI_SZ, multi, sizeof multi);
  enum Getter { Text, Binary, Number };
  struct Case {
    Getter get;
    std::string key, name;
    K kind;
  } cases[] = {
      {Text, s.Key(), "Text", K::Other},
      {Text, s.Key(), "Number", K::WrongType},
      {Text, s.Key(), "Four", K::WrongType},
      {Text, s.Key(), "Multi", K::WrongType},
      {Binary, s.Key(), "Four", K::Other},
      {Binary, s.Key(), "Text", K::WrongType},
      {Binary, s.Key(), "Number", K::WrongType},
      {Number, s.Key(), "Number", K::Other},
      {Number, s.Key(), "Four", K::WrongType},
      {Number, s.Key(), "Text", K::WrongType},
      {Number, s.Key(), "Multi", K::WrongType},
      {Text, s.Key(), "Missing", K::NotFound},
      {Text, s.Key(), "", K::NotFound},
      {Binary, s.Key(), "Missing", K::NotFound},
      {Number, s.Key(), "Missing", K::NotFound},
      {Text, s.Key("Gone"), "Text", K::NotFound},
      {Number, s.Key("Gone\\Deeper"), "Number", K::NotFound},
  };
  for (const auto& c : cases) {
    base::Result<> got;
    if (c.get == Text) got = outcome(r.GetText(kCu, c.key, c.name));
    if (c.get == Binary) got = outcome(r.GetBinary(kCu, c.key, c.name));
    if (c.get == Number) got = outcome(r.GetNumber(kCu, c.key, c.name));
    std::string label = std::to_string(c.get) + " " + c.key + " " + c.name;
    if (c.kind == K::Other) {
      EXPECT_TRUE(got) << label << ": " << got.error().What();
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().Kind(), c.kind) << label << ": " << got.error().What();
      EXPECT_EQ(got.error().What().rfind("registry: ", 0), 0u) << got.error().What();
    }
  }
  EXPECT_TRUE(r.SubKeys(kCu, s.Key("Gone")).error().IsNotFound());
  EXPECT_TRUE(r.ValueNames(kCu, s.Key("Gone")).error().IsNotFound());
  EXPECT_TRUE(r.DeleteValue(kCu, s.Key(), "Missing").error().IsNotFound());
  EXPECT_TRUE(r.DeleteValue(kCu, s.Key("Gone"), "Text").error().IsNotFound());
  EXPECT_TRUE(r.DeleteKey(kCu, s.Key("Gone")).error().IsNotFound());
  EXPECT_TRUE(r.DeleteKey(kCu, s.Key("Gone\\Deeper")).error().IsNotFound());
}

TEST(Win32Registry, ListsKeysAndValuesAndDeletesWholeTrees) {
  Scratch s;
  auto& r = s.reg;
  ASSERT_TRUE(r.SetNumber(kCu, s.Key("App\\One\\Deep"), "v", 1));
  ASSERT_TRUE(r.SetNumber(kCu, s.Key("App\\Two"), "v", 2));
  ASSERT_TRUE(r.SetNumber(kCu, s.Key("App"), "x", 3));
  ASSERT_TRUE(r.SetNumber(kCu, s.Key("Apple"), "v", 4));
  EXPECT_EQ(r.SubKeys(kCu, s.Key()).value_or(std::vector<std::string>{}), (std::vector<std::string>{"App", "Apple"}));
  EXPECT_EQ(r.SubKeys(kCu, s.Key("App")).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(r.ValueNames(kCu, s.Key("App")).value_or(std::vector<std::string>{}), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(r.SubKeys(kCu, s.Key("App\\Two"))->empty());

  ASSERT_TRUE(r.DeleteValue(kCu, s.Key("App"), "X"));
  EXPECT_TRUE(r.ValueNames(kCu, s.Key("App"))->empty());
  ASSERT_TRUE(r.DeleteKey(kCu, s.Key("app")));
  EXPECT_TRUE(r.SubKeys(kCu, s.Key("App")).error().IsNotFound());
  EXPECT_TRUE(r.GetNumber(kCu, s.Key("App\\One\\Deep"), "v").error().IsNotFound());
  EXPECT_EQ(r.GetNumber(kCu, s.Key("Apple"), "v").value_or(0), 4u) << "a key named alike stays";
  EXPECT_EQ(r.SubKeys(kCu, s.Key()).value_or(std::vector<std::string>{}), (std::vector<std::string>{"Apple"}));
}

TEST(Win32Registry, KeyPaths) {
  Scratch s;
  auto& r = s.reg;
  ASSERT_TRUE(r.SetNumber(kCu, s.Key("K") + "\\", "v", 1)) << "one trailing separator is dropped";
  EXPECT_EQ(r.GetNumber(kCu, s.Key("K"), "v").value_or(0), 1u);
  for (std::string bad : {"\\" + s.Key(), s.Key() + "\\\\K", s.Key() + "\\K\\\\", std::string("Software\\\xff")}) {
    auto set = r.SetNumber(kCu, bad, "v", 1);
    ASSERT_FALSE(set) << bad;
    EXPECT_EQ(set.error().Kind(), K::Other) << set.error().What();
    EXPECT_FALSE(r.GetNumber(kCu, bad, "v").error().IsNotFound()) << bad;
  }
  auto hive = r.DeleteKey(kCu, "");
  ASSERT_FALSE(hive);
  EXPECT_FALSE(hive.error().IsNotFound());
  EXPECT_TRUE(r.SubKeys(kCu, "")) << "the hive itself lists";
}

TEST(Win32Registry, EachHiveIsTheSystemsOwn) {
  Win32Registry r;
  wchar_t root[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH), 0u);
  std::wstring wide(root);
  auto systemRoot = r.GetText(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot");
  ASSERT_TRUE(systemRoot) << systemRoot.error().What();
  EXPECT_EQ(*systemRoot, std::string(wide.begin(), wide.end()));
  EXPECT_TRUE(r.SubKeys(kCu, "Software\\Microsoft"));
  EXPECT_TRUE(r.GetText(kCu, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot").error().IsNotFound());
}

}  // namespace registry_test
