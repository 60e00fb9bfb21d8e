#include "windows/clean/schedule.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/fixed_environment.h"
#include "platform/model/known_folders.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/test_pc.h"
#include "platform/watched_files.h"

namespace windows::clean {
namespace schedule_test {

const std::string kExe = "C:\\Program Files\\R&D Tools\\corvane.exe";
const std::string kCommand = "\"C:\\Program Files\\R&D Tools\\corvane.exe\" --safe-clean";
const std::string kTemp = "C:\\Users\\ann\\AppData\\Local\\Temp";
const std::string kSchtasks = "C:\\Windows\\System32\\schtasks.exe";
const std::string kOwnTask = "Corvane safe clean (ann)";
const std::string kBare = "Corvane safe clean";
const std::string kRefused = "Task Scheduler did not take the change.";

using platform::WatchedFiles;

// A stand-in PC signed in as CORP\ann on a Tuesday morning, with Task Scheduler's tool.
struct Pc {
  Pc() {
    t.Folder("C:\\Windows\\System32");
    t.Folder(kTemp);
    (void)processes.SetOwn(1, kExe);
    env.values = {{"USERDOMAIN", "CORP"}, {"USERNAME", "ann"}, {"TEMP", kTemp}};
  }

  Machine machine() {
    return Machine{noFiles ? nullptr : &files, &known, nullptr, &env, &clock, nullptr, &processes, &programs, nullptr};
  }
  std::optional<platform::model::Task> task(const std::string& name) { return programs.TaskNamed(name).value(); }
  void made(const std::string& name) {
    auto out = programs.Run(kSchtasks, ScheduleArgs(name, "daily", "C:\\old\\corvane.exe", clock.Now()),
                            base::seconds(30), false);
    ASSERT_FALSE(out.error.has_value()) << out.output;
    seen = programs.Calls().size();
  }
  // The tool's runs since the tasks were made.
  std::vector<platform::model::Call> calls() {
    auto all = programs.Calls();
    return {all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()};
  }
  std::vector<std::string> tempFiles() {
    std::vector<std::string> names;
    if (auto list = t.Disk().List(kTemp)) {
      for (const auto& e : *list) names.push_back(e.name);
    }
    return names;
  }
  std::vector<std::vector<std::string>> schtasksArgs() {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : calls()) out.push_back(call.args);
    return out;
  }

  platform::testing::TestPc t;
  platform::model::ModelProcesses processes{t.Pc()};
  WatchedFiles files{t.Disk()};
  platform::model::ModelPrograms programs{t.Pc(), processes, t.Disk()};
  platform::model::ModelKnownFolders known{t.Pc(), t.Disk()};
  platform::FixedEnvironment env;
  base::FakeClock clock{base::Time::FromCivil(2026, 12, 15, 9, 0, 0, 0, 3600)};
  bool noFiles = false;
  size_t seen = 0;
};

TEST(TaskScheduling, DailyFromTheDefinitionLeavesOnlyThePerAccountTask) {
  Pc pc;
  pc.made(kBare);
  ASSERT_TRUE(Schedule(pc.machine(), "daily").has_value());

  auto own = pc.task(kOwnTask);
  ASSERT_TRUE(own.has_value());
  std::string xml = ScheduleXML("daily", kExe, "CORP\\ann", pc.clock.Now());
  EXPECT_EQ(own->xml, xml);
  EXPECT_NE(xml.find("<Command>C:\\Program Files\\R&amp;D Tools\\corvane.exe</Command>"), std::string::npos);
  EXPECT_EQ(own->command, kCommand);
  EXPECT_EQ(own->schedule, "DAILY");
  EXPECT_EQ(own->start, "12:30");
  EXPECT_FALSE(pc.task(kBare).has_value());

  ASSERT_EQ(pc.files.writes.size(), 1u);
  const auto& [path, bytes] = pc.files.writes[0];
  EXPECT_TRUE(path.starts_with(kTemp + "\\corvane-task-")) << path;
  EXPECT_TRUE(path.ends_with(".xml")) << path;
  EXPECT_EQ(base::HexEncode(bytes.substr(0, 2)), "fffe");
  EXPECT_EQ(bytes.substr(2), base::Utf16LeFromUtf8(xml).value());
  EXPECT_TRUE(pc.tempFiles().empty());

  auto calls = pc.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/Create", "/TN", kOwnTask, "/XML", path, "/F"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"/Delete", "/TN", kBare, "/F"}));
  for (const auto& call : calls) {
    EXPECT_EQ(call.program, kSchtasks);
    EXPECT_EQ(call.timeout, base::seconds(30));
    EXPECT_FALSE(call.low);
  }
}

TEST(TaskScheduling, AnAccountWithoutAUserNameKeepsTheBareTask) {
  Pc pc;
  pc.env.values.erase("USERNAME");
  ASSERT_TRUE(Schedule(pc.machine(), "weekly").has_value());
  auto bare = pc.task(kBare);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->schedule, "WEEKLY");
  EXPECT_EQ(bare->day, "TUE");
  EXPECT_EQ(pc.calls().size(), 1u);
  EXPECT_TRUE(Scheduled(pc.machine()));
}

TEST(TaskScheduling, WhenTheDefinitionFailsTheSwitchesMakeTheTask) {
  struct Case {
    std::string name;
    std::function<void(Pc&)> breakIt;
  } cases[] = {
      {"no temporary folder value", [](Pc& pc) { pc.env.values.erase("TEMP"); }},
      {"temporary folder missing", [](Pc& pc) { pc.env.values["TEMP"] = "C:\\Users\\ann\\gone"; }},
      {"write refused", [](Pc& pc) { pc.files.refuseWrites = true; }},
      {"no file facility", [](Pc& pc) { pc.noFiles = true; }},
      {"user name not UTF-8", [](Pc& pc) { pc.env.values["USERDOMAIN"] = "C\xffRP"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    c.breakIt(pc);
    ASSERT_TRUE(Schedule(pc.machine(), "weekly").has_value());
    auto own = pc.task(kOwnTask);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->xml, "");
    EXPECT_EQ(own->command, kCommand);
    EXPECT_EQ(own->schedule, "WEEKLY");
    EXPECT_EQ(own->day, "TUE");
    EXPECT_EQ(own->start, "12:30");
    EXPECT_TRUE(pc.tempFiles().empty());
    auto args = pc.schtasksArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), (std::vector<std::string>{"/Delete", "/TN", kBare, "/F"}));
  }
}

TEST(TaskScheduling, RefusedWhenNeitherFormIsTaken) {
  Pc pc;
  pc.programs.Hang("schtasks.exe", true);
  auto answer = Schedule(pc.machine(), "daily");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().What(), kRefused);
  EXPECT_TRUE(pc.tempFiles().empty());
  auto args = pc.schtasksArgs();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0][3], "/XML");
  EXPECT_EQ(args[1], ScheduleArgs(kOwnTask, "daily", kExe, pc.clock.Now()));
}

TEST(TaskScheduling, RemovingIsDoneWhenNoTaskIsLeft) {
  using platform::model::Scripted;
  const Scripted hangs{0, "", true};
  // The real tool's answer for a task it does not have: exit code 1, the words on standard error.
  const Scripted missingOnErrors{1, "", false, "ERROR: The system cannot find the file specified.\r\n"};
  // A tool that fails every call, saying something else: the queries' exit codes decide.
  const Scripted failsOtherwise{1, "", false, "ERROR: Access is denied.\r\n"};
  struct Case {
    std::string name;
    std::vector<std::string> tasks;
    std::optional<Scripted> tool;  // none: the model's own tool answers
    bool removed;
  } cases[] = {
      {"no task", {}, std::nullopt, true},
      {"both names", {kBare, kOwnTask}, std::nullopt, true},
      {"only the bare name", {kBare}, std::nullopt, true},
      {"tool hangs with no task", {}, hangs, false},
      {"tool hangs with the task", {kOwnTask}, hangs, false},
      {"no task, said on standard error", {}, missingOnErrors, true},
      {"every call fails by its exit code", {}, failsOtherwise, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    for (const auto& name : c.tasks) pc.made(name);
    pc.programs.Script("schtasks.exe", c.tool);
    auto answer = Schedule(pc.machine(), "");
    if (c.removed) {
      EXPECT_TRUE(answer.has_value()) << answer.error().What();
      EXPECT_FALSE(pc.task(kBare).has_value());
      EXPECT_FALSE(pc.task(kOwnTask).has_value());
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().What(), kRefused);
    }
    auto args = pc.schtasksArgs();
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[0], (std::vector<std::string>{"/Delete", "/TN", kBare, "/F"}));
    EXPECT_EQ(args[1], (std::vector<std::string>{"/Delete", "/TN", kOwnTask, "/F"}));
  }
}

TEST(TaskScheduling, ScheduledUnderEitherName) {
  struct Case {
    std::string name;
    std::vector<std::string> tasks;
    bool scheduled;
  } cases[] = {
      {"none", {}, false},
      {"per account", {kOwnTask}, true},
      {"bare", {kBare}, true},
      {"someone else's", {"Corvane safe clean (bob)"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    for (const auto& name : c.tasks) pc.made(name);
    EXPECT_EQ(Scheduled(pc.machine()), c.scheduled);
    auto calls = pc.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/Query", "/TN", kOwnTask}));
    if (calls.size() > 1) {
      EXPECT_EQ(calls[1].args, (std::vector<std::string>{"/Query", "/TN", kBare}));
    }
    for (const auto& call : calls) EXPECT_EQ(call.timeout, base::seconds(20));
  }
}

TEST(TaskScheduling, OtherSchedulesAreRefusedBeforeAnythingRuns) {
  Pc pc;
  pc.made(kOwnTask);
  EXPECT_FALSE(Schedule(pc.machine(), "monthly").has_value());
  EXPECT_TRUE(pc.task(kOwnTask).has_value());
  EXPECT_TRUE(pc.calls().empty());
}

}  // namespace schedule_test
}  // namespace windows::clean
