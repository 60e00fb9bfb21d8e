#include "windows/desk/cleaner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "base/json.h"
#include "platform/fixed_environment.h"
#include "platform/model/known_folders.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/recycle_bin.h"
#include "platform/model/registry.h"
#include "platform/model/shell.h"
#include "windows/clean/history.h"
#include "windows/clean/settings.h"
#include "windows/desk/clean_history.h"
#include "windows/desk/test_service.h"

namespace windows::desk {
namespace cleaner_test {

using base::hours;

const std::string kProfile = "C:\\Users\\Sample";
const std::string kLocal = kProfile + "\\AppData\\Local";
const std::string kRoaming = kProfile + "\\AppData\\Roaming";
const std::string kTemp = kLocal + "\\Temp";
const std::string kGpu = kLocal + "\\D3DSCache";
const std::string kFolder = kLocal + "\\Corvane\\clean";
const std::string kDocs = kProfile + "\\Documents";

// A gate the test opens: whoever waits at it stays until then.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void AwaitArrival() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return arrived_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

// The PC's recycle bin, whose emptying waits at a gate when one is set: a clean of the recycle
// bin kind then stays in its user part until the test lets it go on.
class HeldBin final : public platform::RecycleBin {
 public:
  HeldBin(const platform::StandInPc& pc, const base::Clock& clock) : bin_(pc, clock) {}
  base::Result<> Recycle(std::string_view path) override { return bin_.Recycle(path); }
  base::Result<platform::BinSize> Size() const override { return bin_.Size(); }
  base::Result<std::vector<platform::BinItem>> Items() const override { return bin_.Items(); }
  base::Result<> Restore(std::string_view id) override { return bin_.Restore(id); }
  base::Result<> Empty() override {
    if (gate) gate->Wait();
    return bin_.Empty();
  }
  Gate* gate = nullptr;

 private:
  platform::model::ModelRecycleBin bin_;
};

core::Request decoded(std::string_view line) {
  auto r = base::json::Decode<core::Request>(line);
  return r ? *r : core::Request{};
}

std::vector<std::string> ids(const base::List<clean::Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.ID);
  return out;
}

// The cleaner front with the real cleaner library on a fresh stand-in PC and a service whose
// answers each test scripts.
class Front : public ::testing::Test {
 protected:
  Front()
      : clock(platform::testing::TestPc::Later(base::Duration{0})),
        known(pc(), disk()),
        bin(pc(), clock),
        registry(pc(), false),
        processes(pc()),
        programs(pc(), processes, disk()),
        shell(pc(), disk()),
        cleaner(CleanerParts{machine(), service.Pipes()}) {
    env.values = {{"LOCALAPPDATA", kLocal}, {"APPDATA", kRoaming}, {"TEMP", kTemp}, {"USERNAME", "ann"}};
    for (const auto& f :
         {kTemp, kGpu, kDocs, kProfile + "\\Downloads", kProfile + "\\Videos", std::string("C:\\Windows\\System32")}) {
      t().Folder(f);
    }
  }

  const platform::testing::TestPc& t() const { return service.Pc(); }
  const platform::StandInPc& pc() const { return t().Pc(); }
  const platform::Files& disk() const { return t().Disk(); }
  clean::Machine machine() {
    return clean::Machine{.files = &disk(),
                          .known = &known,
                          .bin = &bin,
                          .env = &env,
                          .clock = &clock,
                          .registry = &registry,
                          .processes = &processes,
                          .programs = &programs,
                          .shell = &shell};
  }

  CleanReply ask(core::Request r) { return cleaner.Reply(r); }
  // A file the temporary-files kind takes: last changed two days ago.
  void oldTemp(const std::string& name, size_t size = 100) {
    t().Write(kTemp + "\\" + name, size);
    t().Times(kTemp + "\\" + name, clock.Now() - hours(48));
  }
  std::vector<clean::Entry> history() { return clean::History(disk(), kFolder); }
  clean::Settings stored() { return clean::LoadSettings(disk(), kFolder); }
  void store(const clean::Settings& s) { ASSERT_FALSE(clean::SaveSettings(disk(), kFolder, s).error); }
  std::vector<std::string> sentOps() {
    std::vector<std::string> out;
    for (const auto& line : service.Lines()) out.push_back(decoded(line).Op);
    return out;
  }

  testing::TestService service;
  base::FakeClock clock;
  platform::FixedEnvironment env;
  platform::model::ModelKnownFolders known;
  HeldBin bin;
  platform::model::ModelRegistry registry;
  platform::model::ModelProcesses processes;
  platform::model::ModelPrograms programs;
  platform::model::ModelShell shell;
  Cleaner cleaner;
};

const std::string kDumps =
    R"({"id":"dumps","name":"Windows crash records","note":"","group":"windows","cost":"free","default":true,"bytes":4096,"files":2,"left":0})";

// A service that answers a clean of Windows' kinds only when the test opens the gate, and a
// progress question with the scripted text.
testing::TestService::Script heldService(Gate& gate, std::string progress) {
  return [&gate, progress](std::string_view line) -> base::Result<std::string> {
    core::Request r = decoded(line);
    if (r.Op == "cleanProgress") return progress;
    if (r.Op == "cleanRun") gate.Wait();
    return R"({"ok":true,"words":"Windows made a restore point first.","clean":[)" + kDumps + "]}";
  };
}

// While the service cleans Windows' kinds, the progress bar counts the user's kinds before
// them; a second clean is refused and leaves the running one's progress as it was.
TEST_F(Front, ProgressWhileTheServiceCleansAndASecondCleanRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> list;
    std::string serviceProgress;  // the service's answer to cleanProgress
    core::Progress shown;
  };
  const std::string running =
      R"({"ok":true,"progress":{"running":true,"step":"Windows crash records","done":1,"total":2}})";
  const Case cases[] = {
      {"the service's step, counted after the user's kinds",
       {"temp", "dumps", "gpu", "wtemp"},
       running,
       {true, "Windows crash records", 3, 4}},
      {"a service not yet under way leaves the front's own step",
       {"temp", "dumps", "gpu", "wtemp"},
       R"({"ok":true,"progress":{"running":false,"done":0,"total":0}})",
       {true, std::string(kWindowsStep), 2, 4}},
      {"a progress answer that is not a reply",
       {"temp", "dumps", "gpu", "wtemp"},
       "nonsense",
       {true, std::string(kWindowsStep), 2, 4}},
      {"only Windows' kinds count from 0",
       {"dumps"},
       R"({"ok":true,"progress":{"running":false}})",
       {true, std::string(kWindowsStep), 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    testing::TestService svc;
    svc.Start(heldService(gate, c.serviceProgress));
    Cleaner front(CleanerParts{machine(), svc.Pipes()});
    auto run = std::async(std::launch::async, [&] { return front.Reply({.Op = "cleanRun", .List = c.list}); });
    gate.AwaitArrival();

    for (int again = 0; again < 2; ++again) {
      CleanReply progress = front.Reply({.Op = "cleanProgress"});
      ASSERT_TRUE(progress.Progress);
      EXPECT_EQ(progress.Progress->Running, c.shown.Running);
      EXPECT_EQ(progress.Progress->Step, c.shown.Step);
      EXPECT_EQ(progress.Progress->Done, c.shown.Done);
      EXPECT_EQ(progress.Progress->Total, c.shown.Total);
      if (again == 0) {
        CleanReply second = front.Reply({.Op = "cleanRun", .List = {"temp"}});
        EXPECT_FALSE(second.OK);
        EXPECT_EQ(second.Words, "A clean is already running.");
      }
    }
    gate.Open();
    CleanReply done = run.get();
    EXPECT_TRUE(done.OK);
    // Only the Windows kinds reach the service's clean, in the page's order, and nothing else.
    std::vector<std::string> windowsKinds;
    for (const auto& id : c.list) {
      if (!IsUserKind(id)) windowsKinds.push_back(id);
    }
    core::Request sent;
    for (const auto& line : svc.Lines()) {
      if (decoded(line).Op == "cleanRun") sent = decoded(line);
    }
    EXPECT_EQ(base::json::Encode(sent), base::json::Encode(core::Request{.Op = "cleanRun", .List = windowsKinds}));
    EXPECT_EQ(ids(done.Clean).back(), "dumps");
    EXPECT_TRUE(done.Words.ends_with(". Windows made a restore point first.")) << done.Words;

    CleanReply after = front.Reply({.Op = "cleanProgress"});
    ASSERT_TRUE(after.Progress);
    EXPECT_FALSE(after.Progress->Running);
    EXPECT_EQ(after.Progress->Step, "");
    EXPECT_EQ(after.Progress->Total, 0);
    EXPECT_TRUE(front.Reply({.Op = "cleanRun", .List = {"temp"}}).OK) << "the next clean may run";
  }
}

// The user's part reports the library's steps against the whole run's total.
TEST_F(Front, TheUsersStepsCountAgainstTheWholeRun) {
  t().Write(kDocs + "\\old.txt", 10);
  ASSERT_TRUE(bin.Recycle(kDocs + "\\old.txt"));
  Gate gate;
  bin.gate = &gate;
  service.Answer(R"({"ok":true})");
  auto run = std::async(std::launch::async, [&] { return ask({.Op = "cleanRun", .List = {"bin", "dumps", "wer"}}); });
  gate.AwaitArrival();
  CleanReply progress = ask({.Op = "cleanProgress"});
  gate.Open();
  EXPECT_TRUE(run.get().OK);
  ASSERT_TRUE(progress.Progress);
  EXPECT_TRUE(progress.Progress->Running);
  EXPECT_EQ(progress.Progress->Step, "Recycle bin");
  EXPECT_EQ(progress.Progress->Done, 0);
  EXPECT_EQ(progress.Progress->Total, 3);
  EXPECT_EQ(sentOps(), std::vector<std::string>{"cleanRun"}) << "the service is not asked while the user part runs";
}

TEST_F(Front, ACleanOfEachSideRecordedInTheHistory) {
  const std::string kRefills = " Caches fill again with normal use, so some of this space comes back over time.";
  struct Case {
    std::string name;
    std::vector<std::string> list;
    bool serviceUp;
    std::vector<std::string> sent;  // operations the service was asked
    std::vector<std::string> items;
    std::string words;
  };
  const Case cases[] = {
      {"only the user's kinds never ask the service", {"temp"}, true, {}, {"temp"}, "Freed 100 B." + kRefills},
      {"the service's items follow the user's",
       {"dumps", "temp"},
       true,
       {"cleanRun"},
       {"temp", "dumps"},
       "Freed 4 KB." + kRefills},
      {"without the service the user's files are still cleaned",
       {"temp", "dumps"},
       false,
       {},
       {"temp"},
       "Freed 100 B." + kRefills +
           " Windows' own files could not be cleaned this time, because the service did not answer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestService svc;
    if (c.serviceUp) svc.Answer(R"({"ok":true,"clean":[)" + kDumps + "]}");
    oldTemp("left-over.tmp");
    size_t before = history().size();
    CleanReply r = Cleaner(CleanerParts{machine(), svc.Pipes()}).Reply({.Op = "cleanRun", .List = c.list});
    EXPECT_TRUE(r.OK);
    EXPECT_EQ(ids(r.Clean), c.items);
    EXPECT_EQ(r.Words, c.words);
    EXPECT_FALSE(t().Exists(kTemp + "\\left-over.tmp"));
    std::vector<std::string> sent;
    for (const auto& line : svc.Lines()) sent.push_back(decoded(line).Op);
    EXPECT_EQ(sent, c.sent);
    auto entries = history();
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.front().Words, r.Words);
    EXPECT_FALSE(entries.front().Scheduled);
  }
}

TEST(ServiceWait, OldUpdatePartsAndThePreviousWindowsWaitLonger) {
  struct Case {
    std::vector<std::string> kinds;
    int seconds;
  };
  const Case cases[] = {{{"dumps", "wer"}, 1800}, {{"dumps", "components"}, 4500}, {{"prevwin"}, 4500}, {{}, 1800}};
  for (const auto& c : cases) EXPECT_EQ(ServiceWait(c.kinds), base::seconds(c.seconds)) << c.seconds;
}

TEST_F(Front, AScanListsTheUsersKindsWithOrWithoutTheService) {
  oldTemp("a.tmp", 300);
  struct Case {
    bool serviceUp;
    size_t items;
    std::string words;
  };
  const Case cases[] = {
      {true, 10, ""},
      {false, 9,
       "Windows' own files could not be looked at, because Corvane's service did not answer. Your own files are "
       "listed."},
  };
  for (const auto& c : cases) {
    testing::TestService svc;
    if (c.serviceUp) svc.Answer(R"({"ok":true,"words":"not shown","clean":[)" + kDumps + "]}");
    CleanReply r = Cleaner(CleanerParts{machine(), svc.Pipes()}).Reply({.Op = "cleanScan"});
    EXPECT_TRUE(r.OK);
    EXPECT_EQ(r.Words, c.words);
    ASSERT_EQ(r.Clean.size(), c.items);
    EXPECT_EQ(r.Clean[0].ID, "temp");
    EXPECT_EQ(r.Clean[0].Bytes, 300);
    if (c.serviceUp) {
      EXPECT_EQ(r.Clean.back().ID, "dumps");
    }
  }
}

TEST_F(Front, FileListsOfEachSide) {
  oldTemp("listed.tmp", 50);
  struct Case {
    std::string name;
    std::string id;
    std::optional<std::string> service;  // its answer; none: not running
    bool ok;
    std::string listID;
  };
  const Case cases[] = {
      {"a user kind is listed here", "temp", std::nullopt, true, "temp"},
      {"a Windows kind by the service", "dumps", R"({"ok":true,"files":{"id":"dumps","rows":[],"more":0}})", true,
       "dumps"},
      {"a service answer without a list", "dumps", R"({"ok":true})", false, ""},
      {"no service", "wer", std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestService svc;
    if (c.service) svc.Answer(*c.service);
    CleanReply r = Cleaner(CleanerParts{machine(), svc.Pipes()}).Reply({.Op = "cleanFiles", .ID = c.id});
    EXPECT_EQ(r.OK, c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.Words, "The service did not answer, so Windows' own files cannot be listed now.");
      continue;
    }
    ASSERT_TRUE(r.Files);
    EXPECT_EQ(r.Files->ID, c.listID);
  }
  CleanReply local = ask({.Op = "cleanFiles", .ID = "temp"});
  ASSERT_EQ(local.Files->Rows.size(), 1u);
  EXPECT_EQ(local.Files->Rows[0].Path, kTemp + "\\listed.tmp");
  EXPECT_TRUE(service.Lines().empty());
}

TEST_F(Front, SettingsTakeOnlyWhatThePageMayChange) {
  clean::Settings first;
  first.Schedule = "daily";
  first.Protected = {kDocs};
  store(first);
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string words;
    std::vector<std::string> keep;
    double price;
  };
  const Case cases[] = {
      {"an empty text reads them", "", true, "", {}, 0},
      {"schedule and protected folders stay as stored",
       R"({"keep":["example.com"],"price":2.5,"advanced":true,"schedule":"weekly","protected":[]})",
       true,
       "Saved.",
       {"example.com"},
       2.5},
      {"a text that is not settings", "[1,2]", false, "These settings could not be read.", {"example.com"}, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CleanReply r = ask({.Op = "cleanSettings", .Text = c.text});
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Words, c.words);
    clean::Settings now = stored();
    EXPECT_EQ(now.Schedule, "daily");
    EXPECT_EQ(std::vector<std::string>(now.Protected), std::vector<std::string>{kDocs});
    EXPECT_EQ(std::vector<std::string>(now.Keep), c.keep);
    EXPECT_EQ(now.Price, c.price);
    if (c.ok) {
      ASSERT_TRUE(r.Settings);
      EXPECT_EQ(base::json::Encode(*r.Settings), base::json::Encode(now));
    }
  }
}

// A clean folder that cannot be made: a file stands where it should be.
TEST_F(Front, SettingsThatCannotBeSavedAreRefused) {
  t().Write(kFolder, "not a folder");
  const core::Request requests[] = {{.Op = "cleanSettings", .Text = R"({"price":1})"},
                                    {.Op = "protectAdd", .Text = kDocs},
                                    {.Op = "protectRemove", .Text = kDocs},
                                    {.Op = "cleanSchedule", .Text = "daily"}};
  for (const auto& r : requests) {
    CleanReply answer = ask(r);
    EXPECT_FALSE(answer.OK) << r.Op;
    EXPECT_EQ(answer.Words, "The settings could not be saved on this PC.") << r.Op;
  }
}

TEST_F(Front, TheScheduleSetsTheTaskAndTheSettings) {
  struct Case {
    std::string text;
    bool taskFails;
    bool ok;
    std::string words;
    std::string schedule;  // as stored afterwards
    bool scheduled;
  };
  const Case cases[] = {
      {"daily", false, true, "A safe clean runs every day at 12:30 while you are signed in.", "daily", true},
      {"weekly", false, true, "A safe clean runs once a week at 12:30 while you are signed in.", "weekly", true},
      {"daily", true, false, "Task Scheduler did not take the change.", "weekly", false},
      {"off", false, true, "The scheduled clean is off.", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    programs.Script("schtasks.exe",
                    c.taskFails ? std::optional(platform::model::Scripted{.exitCode = 1, .output = ""}) : std::nullopt);
    CleanReply r = ask({.Op = "cleanSchedule", .Text = c.text});
    programs.Script("schtasks.exe", std::nullopt);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Words, c.words);
    EXPECT_EQ(r.Scheduled, c.scheduled);
    EXPECT_EQ(stored().Schedule, c.schedule);
    if (c.ok) {
      ASSERT_TRUE(r.Settings);
      EXPECT_EQ(r.Settings->Schedule, c.schedule);
    }
    CleanReply h = ask({.Op = "cleanHistory"});
    EXPECT_EQ(h.Scheduled, !c.schedule.empty());
    auto task = programs.TaskNamed("Corvane safe clean (ann)");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->has_value(), !c.schedule.empty());
  }
}

// A task left by hand without a stored schedule is not shown as the scheduled clean.
TEST_F(Front, TheHistoryShowsAScheduleOnlyWhenStoredAndTaskThere) {
  ASSERT_TRUE(ask({.Op = "cleanSchedule", .Text = "daily"}).OK);
  clean::Settings s = stored();
  s.Schedule = "";
  store(s);
  CleanReply r = ask({.Op = "cleanHistory"});
  EXPECT_TRUE(r.OK);
  EXPECT_FALSE(r.Scheduled);
  ASSERT_TRUE(r.Settings);
}

TEST_F(Front, RecycleMovesOnlyWhatItMay) {
  const std::string docs = kDocs + "\\a.bin";
  const std::string video = kProfile + "\\Videos\\b.bin";
  const std::string appData = kLocal + "\\c.bin";
  const std::string outside = "C:\\Data\\d.bin";
  const std::string kept = kProfile + "\\Kept\\e.bin";
  const std::string starred = kDocs + "\\star.jpg";
  for (const auto& f : {docs, video, appData, outside, kept}) t().Write(f, 10);
  t().Write(starred, std::string("\xff\xd8") + "<x:xmpmeta><rdf:Description xmp:Rating=\"4\"/></x:xmpmeta>");
  clean::Settings s;
  s.Protected = {kProfile + "\\Kept"};
  store(s);
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> list;
    bool ok;
    std::string words;
    std::vector<std::string> gone;
  };
  const Case cases[] = {
      {"one file",
       "big",
       {docs},
       true,
       "1 file moved to the recycle bin. Space is freed when the bin is emptied.",
       {docs}},
      {"outside the profile, in its application data, protected, starred and missing",
       "big",
       {outside, appData, kept, starred, kProfile + "\\gone.bin"},
       true,
       "0 files moved to the recycle bin. Space is freed when the bin is emptied. 3 could not be moved: in use, "
       "gone already, or kept by Windows. 1 starred photo was kept: a photo with stars is never moved. 1 file was "
       "left where it is: the folder is protected.",
       {}},
      {"duplicates only from their own folders",
       "dupes",
       {video, kProfile + "\\Kept\\e.bin", kProfile + "\\Kept\\e.bin"},
       true,
       "1 file moved to the recycle bin. Space is freed when the bin is emptied. 2 files were left where they are: "
       "the folder is protected.",
       {video}},
      {"a list of no known kind", "photos", {outside}, false, "These files cannot be moved from here.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CleanReply r = ask({.Op = "recycle", .Text = c.text, .List = c.list});
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Words, c.words);
    for (const auto& f : c.gone) EXPECT_FALSE(t().Exists(f)) << f;
  }
  for (const auto& f : {appData, outside, kept, starred}) EXPECT_TRUE(t().Exists(f)) << f;
  auto inBin = bin.Items();
  ASSERT_TRUE(inBin);
  EXPECT_EQ(inBin->size(), 2u);
}

TEST_F(Front, ProtectedFoldersAddedAndRemoved) {
  t().Folder(kProfile + "\\Projects");
  CleanReply added = ask({.Op = "protectAdd", .Text = kProfile + "\\Projects\\"});
  EXPECT_TRUE(added.OK);
  EXPECT_EQ(added.Words, kProfile + "\\Projects is protected from now on.");
  EXPECT_EQ(std::vector<std::string>(stored().Protected), std::vector<std::string>{kProfile + "\\Projects"});

  CleanReply twice = ask({.Op = "protectAdd", .Text = kProfile + "\\Projects\\Sub"});
  EXPECT_FALSE(twice.OK);
  EXPECT_FALSE(twice.Words.empty());
  EXPECT_FALSE(ask({.Op = "protectAdd", .Text = "relative\\path"}).OK);

  struct Case {
    std::string text;
    std::vector<std::string> left;
  };
  const Case cases[] = {{"C:\\Elsewhere", {kProfile + "\\Projects"}}, {"c:\\users\\sample\\PROJECTS", {}}};
  for (const auto& c : cases) {
    CleanReply r = ask({.Op = "protectRemove", .Text = c.text});
    EXPECT_TRUE(r.OK);
    EXPECT_EQ(r.Words, c.text + " is no longer protected. Clean up may list what is in it again.");
    ASSERT_TRUE(r.Settings);
    EXPECT_EQ(std::vector<std::string>(r.Settings->Protected), c.left);
    EXPECT_EQ(std::vector<std::string>(stored().Protected), c.left);
  }
}

TEST_F(Front, ChangesAtTheSameTimeAllLast) {
  constexpr int kFolders = 8;
  std::vector<std::string> folders;
  for (int i = 0; i < kFolders; ++i) {
    folders.push_back(kProfile + "\\Keep" + std::to_string(i));
    t().Folder(folders.back());
  }
  std::vector<std::thread> adds;
  for (const auto& f : folders) adds.emplace_back([&, f] { EXPECT_TRUE(ask({.Op = "protectAdd", .Text = f}).OK); });
  adds.emplace_back([&] { EXPECT_TRUE(ask({.Op = "cleanSettings", .Text = R"({"price":3})"}).OK); });
  for (auto& a : adds) a.join();
  std::vector<std::string> kept(stored().Protected);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, folders);
  EXPECT_EQ(stored().Price, 3);
}

TEST_F(Front, StartupEntriesForEveryoneGoToTheService) {
  ASSERT_TRUE(platform::model::ModelRegistry(pc(), true)
                  .SetText(platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Tool",
                           "C:\\Tool\\tool.exe"));
  ASSERT_TRUE(registry.SetText(platform::Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Mine",
                               "C:\\Mine\\mine.exe"));
  struct Case {
    std::string name;
    std::string id;
    std::optional<std::string> service;
    bool ok;
    std::string words;
    bool asked;
  };
  const Case cases[] = {
      {"for everyone, by the service", "machine-run|Tool",
       R"({"ok":true,"words":"It no longer starts with Windows.","state":{"on":true}})", true,
       "It no longer starts with Windows.", true},
      {"for everyone, without the service", "machine-run|Tool", std::nullopt, false,
       "The service did not answer. Programs that start for everyone cannot be changed now.", false},
      {"the user's own, here", "user-run|Mine", R"({"ok":true})", true, "It no longer starts with Windows.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestService svc;
    if (c.service) svc.Answer(*c.service);
    CleanReply r = Cleaner(CleanerParts{machine(), svc.Pipes()}).Reply({.Op = "startupSet", .ID = c.id, .On = false});
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Words, c.words);
    EXPECT_FALSE(r.State);
    EXPECT_EQ(r.Startup.size(), c.ok ? 2u : 0u);
    EXPECT_EQ(svc.Lines().size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(svc.Lines()[0], R"({"op":"startupSet","id":"machine-run|Tool"})");
    }
  }
  auto listed = ask({.Op = "startupList"}).Startup;
  auto mine = std::find_if(listed.begin(), listed.end(), [](const clean::Startup& s) { return s.Name == "Mine"; });
  ASSERT_NE(mine, listed.end());
  EXPECT_FALSE(mine->On);
}

TEST_F(Front, PagesAndFilesShownThroughTheShell) {
  t().Write(kDocs + "\\report.txt", 10);
  t().Write("C:\\Data\\secret.txt", 10);
  struct Case {
    core::Request request;
    bool ok;
    std::string words;
  };
  const Case cases[] = {
      {{.Op = "openSettings", .Text = "sec:defender"}, true, ""},
      {{.Op = "openSettings", .Text = "sec:nothing"}, false, "Windows could not open its settings page."},
      {{.Op = "showFile", .Path = kDocs + "\\report.txt"}, true, ""},
      {{.Op = "showFile", .Path = "C:\\Data\\secret.txt"}, false, "This file cannot be shown."},
      {{.Op = "showFile", .Path = kDocs}, false, "This file cannot be shown."},
      {{.Op = "uninstall", .ID = "hkcu|Nothing"}, false, ""},
  };
  for (const auto& c : cases) {
    CleanReply r = ask(c.request);
    EXPECT_EQ(r.OK, c.ok) << c.request.Op << " " << c.request.Text << c.request.Path;
    if (!c.words.empty()) {
      EXPECT_EQ(r.Words, c.words);
    }
    if (!c.ok) {
      EXPECT_FALSE(r.Words.empty());
    }
  }
  auto opened = shell.Opened();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened[0].target, "windowsdefender://threat");
}

TEST_F(Front, FileSearchesHonourTheProtectedFolders) {
  const std::string a = kDocs + "\\a.bin", b = kProfile + "\\Downloads\\b.bin", c = kDocs + "\\Kept\\c.bin";
  for (const auto& f : {a, b, c}) t().Write(f, 5000, 'z');
  auto big = [&](const std::string& f) { std::filesystem::resize_file(t().Host(f), 200 * 1048576); };
  for (const auto& f : {kProfile + "\\Videos\\film.mkv", kLocal + "\\cache.bin", kDocs + "\\Kept\\huge.iso"}) {
    t().Write(f, 1);
    big(f);
  }
  clean::Settings s;
  s.Protected = {kDocs + "\\Kept"};
  store(s);

  CleanReply groups = ask({.Op = "dupes"});
  ASSERT_EQ(groups.Groups.size(), 1u);
  std::vector<std::string> paths;
  for (const auto& row : groups.Groups[0].Rows) paths.push_back(row.Path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{a, b}));

  CleanReply large = ask({.Op = "bigFiles"});
  ASSERT_EQ(large.Big.size(), 1u) << "application data and protected folders are not searched";
  EXPECT_EQ(large.Big[0].Path, kProfile + "\\Videos\\film.mkv");
}

TEST_F(Front, BrowsersAskedToClose) {
  struct Case {
    std::string name;
    bool firefoxCloses;
    std::vector<std::string> open;
    std::vector<std::string> left;
    std::string words;
  };
  const Case cases[] = {
      {"one stays open",
       false,
       {"chrome.exe", "firefox.exe"},
       {"firefox.exe"},
       "Some browsers are still open. Their locked files will be left."},
      {"all close", true, {"chrome.exe", "firefox.exe"}, {}, "The browsers are closed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(processes.Launch("chrome.exe", 1));
    ASSERT_TRUE(processes.Launch("firefox.exe", 1, c.firefoxCloses));
    ASSERT_TRUE(processes.Launch("msedge.exe", 2)) << "another user's browser";
    CleanReply open = ask({.Op = "cleanOpen"});
    std::vector<std::string> listed(open.Browsers);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.open);
    CleanReply closed = ask({.Op = "cleanClose"});
    EXPECT_TRUE(closed.OK);
    EXPECT_EQ(std::vector<std::string>(closed.Browsers), c.left);
    EXPECT_EQ(closed.Words, c.words);
    for (const auto& name : {"firefox.exe", "msedge.exe"}) {
      for (uint32_t session : {1u, 2u}) (void)processes.CloseNamed(name, session, true);
    }
  }
}

TEST_F(Front, TheAnswerIsOneJsonRecord) {
  EXPECT_EQ(cleaner.Answer({.Op = "nothing"}), R"({"ok":false})");
  std::string browsers = cleaner.Answer({.Op = "cleanOpen"});
  EXPECT_EQ(browsers, R"({"ok":true})") << "no browser runs, so no list";
  std::string progress = cleaner.Answer({.Op = "cleanProgress"});
  EXPECT_EQ(progress, R"({"ok":true,"progress":{"running":false,"done":0,"total":0}})");
}

}  // namespace cleaner_test
}  // namespace windows::desk
