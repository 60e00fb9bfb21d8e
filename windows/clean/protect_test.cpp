#include "windows/clean/protect.h"

#include <gtest/gtest.h>

#include "platform/test_pc.h"

namespace windows::clean {
namespace protect_test {

TEST(Protect, Under) {
  struct Case {
    const char* path;
    const char* folder;
    bool want;
  };
  for (auto c : std::initializer_list<Case>{
           {"C:\\Data\\Photos", "C:\\data", true},
           {"C:\\Data\\Photos", "C:\\Dat", false},
           {"C:\\Data", "c:\\DATA\\", true},
           {"C:\\Data\\.\\x\\..\\Photos", "C:\\Data\\Photos", true},
           {"D:\\x", "D:\\", true},
           {"D:\\", "D:\\", true},
           {"C:\\Data", "C:\\Data\\Photos", false},
           {"C:\\Data", "", false},
       }) {
    EXPECT_EQ(Under(c.path, {c.folder}), c.want) << c.path << " under " << c.folder;
  }
}

TEST(Protect, ProtectPathSentences) {
  platform::testing::TestPc t;
  t.Folder("C:\\Users\\Sample\\Pictures\\Family");
  t.Write("C:\\Users\\Sample\\file.txt", "x");
  struct Case {
    const char* typed;
    const char* path;
    const char* words;
  };
  const char* notFound = "No folder with this name was found on this PC. Check the name and try again.";
  for (auto c : std::initializer_list<Case>{
           {"  \"C:\\Users\\Sample\\Pictures\\Family\\\"  ", "C:\\Users\\Sample\\Pictures\\Family", ""},
           {"  ", "", "Type or paste the folder's full name, for example C:\\Users\\Sample\\Pictures\\Family."},
           {"Family", "",
            "Give the folder's full name, starting with its drive, for example C:\\Users\\Sample\\Pictures\\Family."},
           {"C:\\", "",
            "A whole drive cannot be protected: then nothing on it could be cleaned and the page would not say why. "
            "Choose a folder."},
           {"C:\\Users\\Sample\\nothing", "", notFound},
           {"C:\\Users\\Sample\\file.txt", "", notFound},
       }) {
    auto got = ProtectPath(t.Disk(), c.typed);
    EXPECT_EQ(got.path, c.path) << c.typed;
    EXPECT_EQ(got.words, c.words) << c.typed;
  }
}

TEST(Protect, AddProtect) {
  auto first = AddProtect({"C:\\Users\\Sample\\Pictures", "D:\\Work"}, "C:\\Users\\Sample");
  EXPECT_EQ(first.words, "");
  EXPECT_EQ(first.folders, (std::vector<std::string>{"D:\\Work", "C:\\Users\\Sample"}));
  auto again = AddProtect(first.folders, "C:\\Users\\Sample\\Pictures\\Family");
  EXPECT_EQ(again.folders, first.folders);
  EXPECT_EQ(again.words, "That folder is already protected, by itself or as part of a folder above it.");

  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("C:\\P" + std::to_string(i));
  auto full = AddProtect(twenty, "D:\\New");
  EXPECT_EQ(full.folders, twenty);
  EXPECT_EQ(full.words,
            "The list holds 20 folders at most. Remove one first, or protect the folder above several of them.");
  // One that holds several listed folders makes room for itself.
  auto wide = AddProtect(twenty, "C:\\");
  EXPECT_EQ(wide.folders, std::vector<std::string>{"C:\\"});
}

TEST(Protect, Inside) {
  platform::testing::TestPc t;
  t.Write("C:\\Users\\Sample\\Downloads\\a.zip", "x");
  t.Write("C:\\Users\\Sample\\Downloads\\Keep\\b.zip", "x");
  t.Write("C:\\elsewhere\\c", "x");
  t.Link("C:\\Users\\Sample\\Downloads\\link", "C:\\elsewhere\\c");
  std::vector<std::string> roots{"C:\\Users\\Sample\\Downloads"};
  std::vector<std::string> keep{"C:\\Users\\Sample\\Downloads\\Keep"};
  EXPECT_TRUE(Inside(t.Disk(), "C:\\Users\\Sample\\Downloads\\a.zip", roots, keep));
  EXPECT_FALSE(Inside(t.Disk(), "C:\\Users\\Sample\\Downloads\\Keep\\b.zip", roots, keep));
  EXPECT_FALSE(Inside(t.Disk(), "C:\\Users\\Sample\\Downloads\\link", roots, keep));
  EXPECT_FALSE(Inside(t.Disk(), "C:\\elsewhere\\c", roots, keep));
  EXPECT_FALSE(Inside(t.Disk(), "C:\\Users\\Sample\\Downloads\\x\\..\\a.zip", roots, keep));
  EXPECT_FALSE(Inside(t.Disk(), "C:\\Users\\Sample\\Downloads", roots, keep));
}

}  // namespace protect_test
}  // namespace windows::clean
