#include "windows/clean/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "windows/clean/safety.h"

namespace windows::clean {
namespace read_ahead_test {

using platform::DirEntry;
using platform::FileType;

DirEntry entry(std::string name, FileType type) {
  DirEntry e;
  e.name = std::move(name);
  e.info.type = type;
  if (type == FileType::Link) e.info.attributes = platform::kAttrReparsePoint;
  return e;
}

// A tree in memory, five folders wide and four deep, each folder with two files, one link
// and one folder named "keep" that the walk never enters; every listing is noted.
class Tree {
 public:
  Tree() { grow("C:\\t", 0); }

  ReadAhead::Listing List(const std::string& folder) const {
    {
      std::lock_guard lock(mu_);
      listed_.insert(folder);
    }
    auto it = folders_.find(folder);
    if (it == folders_.end()) return base::Fail(base::NotFound("cannot list " + folder));
    return it->second;
  }
  std::set<std::string> Listed() const {
    std::lock_guard lock(mu_);
    return listed_;
  }

 private:
  void grow(const std::string& folder, int depth) {
    auto& entries = folders_[folder];
    entries = {entry("a.txt", FileType::Regular), entry("keep", FileType::Folder), entry("link", FileType::Link),
               entry("z.txt", FileType::Regular)};
    folders_[Child(folder, "keep")] = {entry("secret", FileType::Regular)};
    if (depth == 3) return;
    for (char c = '1'; c <= '5'; ++c) {
      std::string name = std::string("d") + c;
      entries.push_back(entry(name, FileType::Folder));
      grow(Child(folder, name), depth + 1);
    }
  }

  std::map<std::string, std::vector<DirEntry>> folders_;
  mutable std::mutex mu_;
  mutable std::set<std::string> listed_;
};

bool enters(const std::string& folder, int) { return !folder.ends_with("\\keep"); }

// Every file path in walk order, each folder's listing taken through take.
void walk(const std::string& folder, const std::function<ReadAhead::Listing(const std::string&)>& take,
          std::vector<std::string>& out) {
  auto entries = take(folder);
  if (!entries) {
    out.push_back("error " + folder);
    return;
  }
  for (const auto& e : *entries) {
    std::string path = Child(folder, e.name);
    if (e.info.type == FileType::Folder && PlainInfo(e.info) && enters(path, 0)) {
      walk(path, take, out);
    } else {
      out.push_back(path);
    }
  }
}

TEST(ReadAhead, WalkSeesWhatItWouldListItself) {
  Tree tree;
  std::vector<std::string> direct;
  walk(
      "C:\\t", [&](const std::string& f) { return tree.List(f); }, direct);
  for (size_t readers : {1u, 2u, 8u}) {
    Tree fresh;
    std::vector<std::string> ahead;
    {
      ReadAhead reader([&](const std::string& f) { return fresh.List(f); }, enters, "C:\\t", readers);
      walk(
          "C:\\t", [&](const std::string& f) { return reader.Take(f); }, ahead);
    }
    EXPECT_EQ(ahead, direct) << readers;
    for (const auto& f : fresh.Listed()) EXPECT_FALSE(f.ends_with("\\keep") || f.ends_with("\\link")) << f;
    EXPECT_EQ(fresh.Listed().size(), 1u + 5 + 25 + 125) << readers;
  }
}

TEST(ReadAhead, DepthLimitsWhatIsReadAhead) {
  Tree tree;
  {
    ReadAhead reader([&](const std::string& f) { return tree.List(f); },
                     [](const std::string& f, int depth) { return depth <= 1 && enters(f, depth); }, "C:\\t", 4);
    ASSERT_TRUE(reader.Take("C:\\t"));
    ASSERT_TRUE(reader.Take("C:\\t\\d1"));
  }
  for (const auto& f : tree.Listed()) EXPECT_LE(std::count(f.begin(), f.end(), '\\'), 2) << f;
}

TEST(ReadAhead, FolderNotForeseenOrUnreadableIsListedAsAsked) {
  Tree tree;
  ReadAhead reader([&](const std::string& f) { return tree.List(f); }, enters, "C:\\t", 2);
  EXPECT_TRUE(reader.Take("C:\\t\\keep"));   // refused by the enter test, read when asked all the same
  EXPECT_FALSE(reader.Take("C:\\missing"));  // the listing's error comes through
}

TEST(ReadAhead, WalkThatStopsEarlyEndsTheReaders) {
  Tree tree;
  ReadAhead reader([&](const std::string& f) { return tree.List(f); }, enters, "C:\\t", 8);
  EXPECT_TRUE(reader.Take("C:\\t"));
}

// Walks that stop after one, two or three folders, while the readers read ahead or wait for
// work: every reader ends each time (one that never does hangs the test).
TEST(ReadAhead, EveryStopEndsTheReaders) {
  const std::vector<std::string> walked{"C:\\t", "C:\\t\\d1", "C:\\t\\d1\\d1"};
  for (size_t round = 0; round < 200; ++round) {
    Tree tree;
    ReadAhead reader([&](const std::string& f) { return tree.List(f); }, enters, "C:\\t", 8);
    for (size_t i = 0; i <= round % walked.size(); ++i) EXPECT_TRUE(reader.Take(walked[i])) << walked[i];
  }
}

}  // namespace read_ahead_test
}  // namespace windows::clean
