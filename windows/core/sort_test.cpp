#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace sort_test {

using windows::core::testing::TestHost;

constexpr std::string_view Volume = "\\device\\harddiskvolume3";

Request op(std::string name, std::vector<std::string> list = {}) {
  Request r;
  r.Op = std::move(name);
  r.List = std::move(list);
  return r;
}

struct Prog {
  std::string name;
  std::string folder;  // inside the volume
  std::string group;
};

// The programs, each under its folder, with their groups; a program whose group is empty is
// given no rule entry.
rampart::Book bookOf(const std::vector<Prog>& programs) {
  rampart::Book b = rampart::NewBook();
  for (const Prog& p : programs) {
    std::string id = "win:" + p.name;
    EXPECT_TRUE(b.Add(id, p.name, std::string(Volume) + p.folder + "\\" + p.name, p.group.empty() ? "other" : p.group));
    if (p.group.empty()) b.rules.apps.erase(id);
  }
  return b;
}

SortView sortOf(const Reply& r) {
  auto v = base::json::Decode<SortView>(r.Sort.text);
  EXPECT_TRUE(v) << r.Sort.text;
  return v ? *v : SortView{};
}

std::vector<std::string> movesText(const SortView& v) {
  std::vector<std::string> out;
  for (const SortMove& m : v.Moves) out.push_back(m.Name + " " + m.From + ">" + m.To);
  return out;
}

const std::vector<Prog> Programs = {
    {"zoom.exe", "\\apps", "other"},                    // known name: work
    {"chrome.exe", "\\windows\\system32", "browsers"},  // a system folder beats the known name
    {"steam.exe", "\\games", "other"},                  // known name: games
    {"firefox.exe", "\\apps", "browsers"},              // already where it belongs
    {"notes.exe", "\\apps", "work"},                    // unknown name: never moved to other
    {"acrobat.exe", "\\apps", ""},                      // no rule entry: proposed, never moved
    {"explorer.exe", "\\windows", "other"},             // Windows' own shell
};

std::unique_ptr<Core> seeded(TestHost& t) {
  t.files->Put("book.json", bookOf(Programs).JSON());
  return Core::New(t.Make());
}

TEST(Sort, ProposalsFromSeededBook) {
  TestHost t;
  auto core = seeded(t);
  Reply r = core->Handle(op("sortPreview"));
  ASSERT_TRUE(r.OK);
  ASSERT_TRUE(r.State);
  SortView v = sortOf(r);
  EXPECT_FALSE(v.CanUndo);
  EXPECT_EQ(movesText(v),
            (std::vector<std::string>{"acrobat.exe other>work", "chrome.exe browsers>system",
                                      "explorer.exe other>system", "steam.exe other>games", "zoom.exe other>work"}));
  EXPECT_EQ(v.Moves[0].ID, "win:acrobat.exe");
}

TEST(Sort, AKnownGroupMissingFromTheRulesGetsNoMove) {
  rampart::Book b = bookOf(Programs);
  b.rules.groups.erase("games");
  for (const SortMove& m : SortMoves(b)) EXPECT_NE(m.ID, "win:steam.exe");
  EXPECT_EQ(SortMoves(b).size(), 4u);
}

TEST(Sort, MovesAreOrderedByNameWithoutRegardToCase) {
  rampart::Book b =
      bookOf({{"slack.exe", "\\a", "other"}, {"excel.exe", "\\a", "other"}, {"outlook.exe", "\\a", "other"}});
  b.programs["win:slack.exe"].name = "Slack.exe";
  b.programs["win:outlook.exe"].name = "Outlook.exe";
  std::vector<std::string> names;
  for (const SortMove& m : SortMoves(b)) names.push_back(m.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"excel.exe", "Outlook.exe", "Slack.exe"}));
}

TEST(Sort, ApplyAndUndoAcrossARestart) {
  TestHost t;
  auto core = seeded(t);
  Reply r = core->Handle(
      op("sortApply", {"win:zoom.exe", "win:zoom.exe", "win:chrome.exe", "win:acrobat.exe", "win:firefox.exe"}));
  ASSERT_TRUE(r.OK) << r.Words;
  EXPECT_EQ(r.Words, "Sorted: 2 programs moved to their groups. Undo puts them back.");
  SortView v = sortOf(r);
  EXPECT_TRUE(v.CanUndo);
  EXPECT_EQ(movesText(v),
            (std::vector<std::string>{"acrobat.exe other>work", "explorer.exe other>system", "steam.exe other>games"}));
  EXPECT_EQ(core->book().Group("win:zoom.exe"), "work");
  EXPECT_EQ(core->book().Group("win:chrome.exe"), "system");
  EXPECT_FALSE(core->book().rules.apps.contains("win:acrobat.exe"));
  EXPECT_NE(t.files->Get("seen.json")->bytes.find(R"("sortUndo":{"win:chrome.exe":"browsers","win:zoom.exe":"other"})"),
            std::string::npos);
  core->Close();

  core = Core::New(t.Make());
  EXPECT_EQ(core->book().Group("win:zoom.exe"), "work");
  EXPECT_TRUE(sortOf(core->Handle(op("sortPreview"))).CanUndo);
  r = core->Handle(op("sortUndo"));
  ASSERT_TRUE(r.OK);
  EXPECT_EQ(r.Words, "Last sorting undone.");
  EXPECT_FALSE(sortOf(r).CanUndo);
  EXPECT_EQ(core->book().Group("win:zoom.exe"), "other");
  EXPECT_EQ(core->book().Group("win:chrome.exe"), "browsers");
  core->Close();

  core = Core::New(t.Make());
  r = core->Handle(op("sortUndo"));
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Words, "There is nothing to undo.");
  EXPECT_EQ(sortOf(r).Moves.size(), 5u);  // the moves come with the refusal too
}

TEST(Sort, NothingMovedIsRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> list;
  } cases[] = {
      {"nothing ticked", {}},
      {"no move for it", {"win:firefox.exe", "win:notes.exe"}},
      {"no rule entry", {"win:acrobat.exe"}},
      {"not in the book", {"win:gone.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    auto core = seeded(t);
    Reply r = core->Handle(op("sortApply", c.list));
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Words, "Tick at least one program.");
    EXPECT_EQ(sortOf(r).Moves.size(), 5u);
    EXPECT_FALSE(t.files->Get("seen.json"));
    EXPECT_EQ(core->Handle(op("sortUndo")).Words, "There is nothing to undo.");
  }
}

TEST(Sort, UndoLeavesAProgramWhoseGroupIsGone) {
  TestHost t;
  auto core = seeded(t);
  ASSERT_TRUE(core->Handle(op("sortApply", {"win:zoom.exe", "win:chrome.exe"})).OK);
  core->book().rules.groups.erase("browsers");
  core->book().Forget("win:zoom.exe");
  Reply r = core->Handle(op("sortUndo"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(core->book().Group("win:chrome.exe"), "system");
  EXPECT_FALSE(core->book().rules.apps.contains("win:zoom.exe"));
  EXPECT_TRUE(core->seen().SortUndo.empty());
}

TEST(Sort, AMoveThatIsNotSavedLeavesNothingToUndo) {
  TestHost t;
  auto core = seeded(t);
  t.files->unwritable.insert("book.json");
  Reply r = core->Handle(op("sortApply", {"win:zoom.exe"}));
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Words, NotKept);
  EXPECT_EQ(core->book().Group("win:zoom.exe"), "other");
  EXPECT_FALSE(sortOf(r).CanUndo);
  EXPECT_FALSE(t.files->Get("seen.json"));
  EXPECT_EQ(core->Handle(op("sortUndo")).Words, "There is nothing to undo.");
}

TEST(Sort, OneMoveInTheSingular) {
  TestHost t;
  auto core = seeded(t);
  EXPECT_EQ(core->Handle(op("sortApply", {"win:explorer.exe"})).Words,
            "Sorted: 1 program moved to its group. Undo puts it back.");
}

}  // namespace sort_test
}  // namespace windows::core
