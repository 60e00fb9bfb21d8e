#include "platform/model/programs.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/model/known_folders.h"
#include "base/encoding.h"
#include "platform/test_pc.h"

namespace platform::model {
namespace programs_test {

constexpr const char* kSchtasks = "C:\\Windows\\System32\\schtasks.exe";
constexpr const char* kTaskkill = "C:\\Windows\\System32\\taskkill.exe";
constexpr const char* kCannotFind = "ERROR: The system cannot find the file specified.\r\n";
constexpr auto kWait = base::seconds(30);

// A task definition as the scheduler's export writes it; the parts a case changes are parameters.
std::string definition(std::string_view command = "C:\\Program Files\\A&amp;B\\corvane.exe",
                       std::string_view schedule =
                           "<ScheduleByWeek><WeeksInterval>1</WeeksInterval>"
                           "<DaysOfWeek><Tuesday /></DaysOfWeek></ScheduleByWeek>",
                       std::string_view root =
                           "Task version=\"1.2\" "
                           "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"") {
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<" + std::string(root) +
         ">\r\n  <RegistrationInfo><Description>Runs the clean.</Description></RegistrationInfo>\r\n"
         "  <Triggers><CalendarTrigger><StartBoundary>2026-12-15T12:30:00</StartBoundary><Enabled>true</Enabled>" +
         std::string(schedule) +
         "</CalendarTrigger></Triggers>\r\n"
         "  <Actions Context=\"Author\"><Exec><Command>" +
         std::string(command) + "</Command><Arguments>--safe-clean</Arguments></Exec></Actions>\r\n</" +
         std::string(root.substr(0, root.find(' '))) + ">\r\n";
}

std::string utf16File(std::string_view text) { return "\xFF\xFE" + *base::Utf16LeFromUtf8(text); }

struct Fixture : ::testing::Test {
  platform::testing::TestPc t;
  ModelProcesses procs{t.Pc()};
  ModelPrograms programs{t.Pc(), procs, t.Disk()};

  RunOutput schtasks(std::vector<std::string> args) { return programs.Run(kSchtasks, args, kWait, false); }
  RunOutput createFromFile(const std::string& name, const std::string& bytes, bool replace = true) {
    t.Write("C:\\Users\\Sample\\AppData\\Local\\Temp\\corvane-task-1.xml", bytes);
    std::vector<std::string> args = {"/Create", "/TN", name, "/XML",
                                     "C:\\Users\\Sample\\AppData\\Local\\Temp\\corvane-task-1.xml"};
    if (replace) args.push_back("/F");
    return schtasks(args);
  }
};

using ModelProgramsTest = Fixture;

TEST_F(ModelProgramsTest, TaskFromDefinitionIsKeptQueriedReplacedAndDeleted) {
  const std::string name = "Corvane safe clean (ann)";
  auto created = createFromFile(name, utf16File(definition()));
  ASSERT_FALSE(created.error.has_value()) << created.output;
  EXPECT_EQ(created.output, "SUCCESS: The scheduled task \"" + name + "\" has successfully been created.\r\n");

  auto task = programs.TaskNamed("corvane SAFE clean (ANN)");
  ASSERT_TRUE(task.has_value() && task->has_value());
  EXPECT_EQ((*task)->xml, definition());
  EXPECT_EQ((*task)->command, "\"C:\\Program Files\\A&B\\corvane.exe\" --safe-clean");
  EXPECT_EQ((*task)->schedule, "WEEKLY");
  EXPECT_EQ((*task)->day, "TUE");
  EXPECT_EQ((*task)->start, "12:30");

  auto query = schtasks({"/Query", "/TN", name});
  EXPECT_FALSE(query.error.has_value());
  EXPECT_NE(query.output.find(name), std::string::npos);

  // Over an existing task only /F replaces it.
  auto again = createFromFile(
      name, utf16File(definition("C:\\Other\\x.exe", "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>")),
      false);
  EXPECT_TRUE(again.error.has_value());
  EXPECT_TRUE(again.output.starts_with("ERROR:")) << again.output;
  EXPECT_EQ((*programs.TaskNamed(name))->schedule, "WEEKLY");
  auto replaced = createFromFile(
      name, utf16File(definition("C:\\Other\\x.exe", "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>")));
  ASSERT_FALSE(replaced.error.has_value()) << replaced.output;
  EXPECT_EQ((*programs.TaskNamed(name))->schedule, "DAILY");
  EXPECT_EQ((*programs.TaskNamed(name))->day, "");

  // Without /F the tool asks, and with nothing to read it keeps the task.
  auto unconfirmed = schtasks({"/Delete", "/TN", name});
  EXPECT_TRUE(unconfirmed.error.has_value());
  EXPECT_TRUE(programs.TaskNamed(name)->has_value());

  auto deleted = schtasks({"/Delete", "/TN", name, "/F"});
  EXPECT_FALSE(deleted.error.has_value());
  EXPECT_EQ(deleted.output, "SUCCESS: The scheduled task \"" + name + "\" was successfully deleted.\r\n");
  EXPECT_FALSE(programs.TaskNamed(name)->has_value());

  auto missing = schtasks({"/Delete", "/TN", name, "/F"});
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.output, kCannotFind);
  auto gone = schtasks({"/Query", "/TN", name});
  ASSERT_TRUE(gone.error.has_value());
  EXPECT_EQ(gone.output, kCannotFind);
}

TEST_F(ModelProgramsTest, DefinitionsTheSchedulerWouldRefuseRegisterNothing) {
  const std::string good = definition();
  std::string odd = utf16File(good);
  odd.pop_back();
  std::string loneSurrogate =
      utf16File("<?xml version=\"1.0\"?>") + std::string("\x00\xD8", 2) + *base::Utf16LeFromUtf8(good);
  struct row {
    const char* why;
    std::string bytes;
    const char* output;  // the start of what the tool writes
  } rows[] = {
      {"no byte-order mark", *base::Utf16LeFromUtf8(good), "ERROR: The task XML is malformed."},
      {"UTF-8 text", good, "ERROR: The task XML is malformed."},
      {"big-endian mark", "\xFE\xFF" + *base::Utf16LeFromUtf8(good), "ERROR: The task XML is malformed."},
      {"declared UTF-8", utf16File("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + good.substr(good.find('\n'))),
       "ERROR: The task XML is malformed."},
      {"odd byte count", odd, "ERROR: The task XML is malformed."},
      {"lone surrogate", loneSurrogate, "ERROR: The task XML is malformed."},
      {"cut short", utf16File(good.substr(0, good.size() / 2)), "ERROR: The task XML is malformed."},
      {"bare ampersand", utf16File(definition("C:\\A&B\\corvane.exe")), "ERROR: The task XML is malformed."},
      {"other root", utf16File(definition("x.exe", "<ScheduleByDay/>", "Job")),
       "ERROR: The task XML contains an unexpected node."},
      {"no namespace", utf16File(definition("x.exe", "<ScheduleByDay/>", "Task version=\"1.2\"")),
       "ERROR: The task XML contains an unexpected node."},
      {"empty command", utf16File(definition("", "<ScheduleByDay/>")), "ERROR: The task XML contains a value which"},
      {"weekday misspelt",
       utf16File(definition("x.exe", "<ScheduleByWeek><DaysOfWeek><Tue/></DaysOfWeek></ScheduleByWeek>")),
       "ERROR: The task XML contains an unexpected node."},
      {"no exec", utf16File("<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Actions/></Task>"),
       "ERROR: The task XML is missing a required element or attribute."},
      {"exec without command",
       utf16File("<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Actions><Exec>"
                 "<Arguments>x</Arguments></Exec></Actions></Task>"),
       "ERROR: The task XML is missing a required element or attribute."},
  };
  for (const auto& r : rows) {
    auto out = createFromFile("t", r.bytes);
    EXPECT_TRUE(out.error.has_value()) << r.why;
    EXPECT_TRUE(out.output.starts_with(r.output)) << r.why << ": " << out.output;
    EXPECT_FALSE(programs.TaskNamed("t")->has_value()) << r.why;
  }
  auto noFile = schtasks({"/Create", "/TN", "t", "/XML", "C:\\nowhere.xml", "/F"});
  EXPECT_EQ(noFile.output, kCannotFind);
}

TEST_F(ModelProgramsTest, SwitchFormIsCheckedLikeTheTool) {
  const std::string cmd = "\"C:\\Program Files\\Corvane\\corvane.exe\" --safe-clean";
  struct row {
    std::vector<std::string> args;  // after /Create /TN t /TR cmd
    bool ok;
    const char* schedule;
    const char* day;
    const char* start;
  } rows[] = {
      {{"/SC", "WEEKLY", "/D", "TUE", "/ST", "12:30", "/F"}, true, "WEEKLY", "TUE", "12:30"},
      {{"/SC", "DAILY", "/ST", "12:30", "/F"}, true, "DAILY", "", "12:30"},
      {{"-sc", "weekly", "/d", "mon,fri", "/st", "9:05", "/f"}, true, "WEEKLY", "MON,FRI", "09:05"},
      {{"/SC", "DAILY", "/D", "TUE", "/ST", "12:30", "/F"}, false, "", "", ""},
      {{"/SC", "WEEKLY", "/D", "TUESDAY", "/ST", "12:30", "/F"}, false, "", "", ""},
      {{"/SC", "WEEKLY", "/D", "TUE", "/ST", "24:00", "/F"}, false, "", "", ""},
      {{"/SC", "WEEKLY", "/D", "TUE", "/ST", "12:3", "/F"}, false, "", "", ""},
      {{"/SC", "HOURLY", "/ST", "12:30", "/F"}, false, "", "", ""},
      {{"/SC", "DAILY", "/ST"}, false, "", "", ""},
      {{"/SC", "DAILY", "/SC", "DAILY", "/F"}, false, "", "", ""},
      {{"/SC", "DAILY", "/Force"}, false, "", "", ""},
      {{"/ST", "12:30", "/F"}, false, "", "", ""},
  };
  for (const auto& r : rows) {
    std::vector<std::string> args = {"/Create", "/TN", "t", "/TR", cmd};
    args.insert(args.end(), r.args.begin(), r.args.end());
    auto out = schtasks(args);
    std::string what = ::testing::PrintToString(r.args);
    EXPECT_EQ(!out.error.has_value(), r.ok) << what << ": " << out.output;
    auto task = *programs.TaskNamed("t");
    ASSERT_EQ(task.has_value(), r.ok) << what;
    if (!r.ok) {
      EXPECT_TRUE(out.output.starts_with("ERROR:")) << what;
      continue;
    }
    EXPECT_EQ(task->command, cmd);
    EXPECT_EQ(task->schedule, r.schedule) << what;
    EXPECT_EQ(task->day, r.day) << what;
    EXPECT_EQ(task->start, r.start) << what;
    ASSERT_FALSE(schtasks({"/Delete", "/TN", "t", "/F"}).error.has_value());
  }
  // Names and command lines the tool refuses.
  EXPECT_TRUE(schtasks({"/Create", "/TN", "a:b", "/TR", cmd, "/SC", "DAILY"}).error.has_value());
  EXPECT_TRUE(schtasks({"/Create", "/TN", "t", "/TR", std::string(262, 'x'), "/SC", "DAILY"}).error.has_value());
  EXPECT_FALSE(schtasks({"/Create", "/TN", "t", "/TR", std::string(261, 'x'), "/SC", "DAILY"}).error.has_value());
  EXPECT_TRUE(schtasks({"/Change", "/TN", "t"}).error.has_value());
}

TEST_F(ModelProgramsTest, TaskkillClosesTheNameInTheCallersSession) {
  uint32_t willing = *procs.Launch("chrome.exe", 1);
  uint32_t stubborn = *procs.Launch("chrome.exe", 1, false);
  uint32_t other = *procs.Launch("chrome.exe", 2);

  auto asked = programs.Run(kTaskkill, {"/IM", "Chrome.exe"}, base::seconds(10), false);
  EXPECT_NE(asked.output.find("SUCCESS: Sent termination signal to the process \"chrome.exe\" with PID " +
                              std::to_string(willing) + ".\r\n"),
            std::string::npos)
      << asked.output;
  EXPECT_NE(asked.output.find("with PID " + std::to_string(stubborn)), std::string::npos);
  EXPECT_NE(asked.output.find("PID " + std::to_string(other) + " could not be terminated"), std::string::npos);
  EXPECT_FALSE(procs.SessionOf(willing).has_value());
  EXPECT_TRUE(procs.SessionOf(stubborn).has_value());
  EXPECT_TRUE(procs.SessionOf(other).has_value());

  ASSERT_TRUE(procs.SetOwn(2, "C:\\Program Files\\Corvane\\corvane.exe").has_value());
  auto forced = programs.Run(kTaskkill, {"/F", "/IM", "chrome.exe"}, base::seconds(10), false);
  EXPECT_NE(forced.output.find("SUCCESS: The process \"chrome.exe\" with PID " + std::to_string(other) +
                               " has been terminated.\r\n"),
            std::string::npos)
      << forced.output;
  EXPECT_FALSE(procs.SessionOf(other).has_value());
  EXPECT_TRUE(procs.SessionOf(stubborn).has_value());

  auto none = programs.Run(kTaskkill, {"/IM", "notepad.exe"}, base::seconds(10), false);
  ASSERT_TRUE(none.error.has_value());
  EXPECT_NE(none.error->What().find("128"), std::string::npos);
  EXPECT_EQ(none.output, "ERROR: The process \"notepad.exe\" not found.\r\n");
  EXPECT_TRUE(programs.Run(kTaskkill, {"/PID", "4"}, base::seconds(10), false).error.has_value());
}

TEST_F(ModelProgramsTest, HungProgramTimesOutAtOnceAndDoesNothing) {
  programs.Hang("SCHTASKS.EXE", true);
  auto out = schtasks({"/Create", "/TN", "t", "/TR", "x.exe", "/SC", "DAILY"});
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->What(), "schtasks.exe timed out after 30s");
  EXPECT_EQ(out.output, "");
  EXPECT_FALSE(programs.TaskNamed("t")->has_value());
  // Another program is not affected, and the hang ends when lifted.
  EXPECT_EQ(programs.Run(kTaskkill, {"/IM", "x.exe"}, base::milliseconds(1500), false).output,
            "ERROR: The process \"x.exe\" not found.\r\n");
  ModelPrograms(t.Pc(), procs, t.Disk()).Hang("schtasks.exe", false);
  EXPECT_FALSE(schtasks({"/Create", "/TN", "t", "/TR", "x.exe", "/SC", "DAILY"}).error.has_value());
}

TEST_F(ModelProgramsTest, ScriptedToolGivesItsAnswerAndDoesNothingElse) {
  struct Case {
    std::string name;
    Scripted script;
    std::string output;
    std::string error;  // empty: none
  } cases[] = {
      {"success with output", {0, "SUCCESS: done.\r\n", false}, "SUCCESS: done.\r\n", ""},
      {"failure with output", {1, kCannotFind, false}, kCannotFind, "schtasks.exe exited with code 1"},
      {"failure without output", {-2147467259, "", false}, "", "schtasks.exe exited with code -2147467259"},
      {"hang", {0, "never seen", true}, "", "schtasks.exe timed out after 30s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    programs.Script("SchTasks.exe", c.script);
    auto out = schtasks({"/Create", "/TN", "t", "/TR", "x.exe", "/SC", "DAILY"});
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(out.error ? out.error->What() : "", c.error);
    EXPECT_FALSE(programs.TaskNamed("t")->has_value());
  }
  // Scripts are kept with the PC, one per tool; taken away, the model answers again.
  programs.Script("taskkill.exe", Scripted{0, "SUCCESS\r\n", false});
  ModelPrograms again(t.Pc(), procs, t.Disk());
  EXPECT_EQ(again.Run(kTaskkill, {"/IM", "x.exe"}, kWait, false).output, "SUCCESS\r\n");
  again.Script("schtasks.exe", std::nullopt);
  EXPECT_FALSE(schtasks({"/Create", "/TN", "t", "/TR", "x.exe", "/SC", "DAILY"}).error.has_value());
  EXPECT_TRUE(programs.TaskNamed("t")->has_value());
  EXPECT_EQ(programs.Run(kTaskkill, {"/IM", "x.exe"}, kWait, false).output, "SUCCESS\r\n");
  // Only modelled tools take a script.
  programs.Script("cmd.exe", Scripted{0, "x", false});
  EXPECT_TRUE(programs.Run("C:\\Windows\\System32\\cmd.exe", {}, kWait, false).error.has_value());
}

// PowerShell knows a script by its first line; the two probe scripts answer with a fixture of
// a typical PC until a test gives them answers of their own.
TEST_F(ModelProgramsTest, PowerShellAnswersEachScriptByItsFirstLine) {
  constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  auto run = [&](const std::string& script) {
    return programs.Run(kPowerShell, {"-NoProfile", "-Command", script}, base::seconds(40), false);
  };
  const std::string safety = std::string(kSafetyProbeLine) + "\r\n$r = 1";
  const std::string health = "  " + std::string(kHealthProbeLine) + "  \n$r = 2";
  for (const std::string& probe : {safety, health}) {
    auto out = run(probe);
    EXPECT_FALSE(out.error.has_value());
    auto fixture = base::json::Decode<base::json::Value>(out.output);
    ASSERT_TRUE(fixture.has_value()) << out.output;
    EXPECT_TRUE(fixture->is_object());
  }
  EXPECT_EQ(run("Get-DnsClientNrptRule").output, "");

  programs.AnswerScript(kSafetyProbeLine, Scripted{0, "{\"cfa\":1}"});
  programs.AnswerScript("# other", Scripted{1, "half", false, "Access is denied.\r\n"});
  struct Case {
    std::string script;
    std::string output;
    std::string error;  // empty: none
    std::string errors;
  } cases[] = {
      {safety, "{\"cfa\":1}", "", ""},
      {"# other\nGet-Thing", "half", "powershell.exe exited with code 1", "Access is denied.\r\n"},
      {"Get-Thing\n# other", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto out = run(c.script);
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(out.error ? out.error->What() : "", c.error);
    EXPECT_EQ(out.errors, c.errors);
  }
  programs.AnswerScript(kHealthProbeLine, Scripted{0, "never seen", true});
  auto hung = run(health);
  ASSERT_TRUE(hung.error.has_value());
  EXPECT_TRUE(hung.error->IsTimeout());
  EXPECT_EQ(hung.output, "");
  // Answers are kept with the PC; taken away, the fixture answers again.
  ModelPrograms again(t.Pc(), procs, t.Disk());
  again.AnswerScript(kSafetyProbeLine, std::nullopt);
  EXPECT_NE(run(safety).output, "{\"cfa\":1}");
  EXPECT_EQ(again.Calls().back().args.back(), safety);
}

TEST_F(ModelProgramsTest, OnlyModelledProgramsRunAndEveryCallIsRecorded) {
  t.Write("C:\\Tools\\helper.exe", "MZ");
  auto slashes = programs.Run("c:/windows/SYSTEM32/SchTasks.exe", {"/Query"}, kWait, true);
  EXPECT_FALSE(slashes.error.has_value()) << slashes.output;
  auto other = programs.Run("C:\\Windows\\System32\\cmd.exe", {"/c", "dir"}, kWait, false);
  ASSERT_TRUE(other.error.has_value());
  EXPECT_TRUE(other.error->What().starts_with("cannot start C:\\Windows\\System32\\cmd.exe: ")) << other.error->What();

  EXPECT_TRUE(programs.Start("C:\\Windows\\explorer.exe", "explorer.exe /select,\"C:\\a b.txt\"").has_value());
  EXPECT_TRUE(programs.Start("C:\\Tools\\helper.exe", "helper.exe").has_value());
  EXPECT_FALSE(programs.Start("C:\\Tools\\missing.exe", "missing.exe").has_value());
  EXPECT_FALSE(programs.Start("C:\\Tools", "x").has_value());

  auto calls = ModelPrograms(t.Pc(), procs, t.Disk()).Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].program, "c:/windows/SYSTEM32/SchTasks.exe");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"/Query"});
  EXPECT_EQ(calls[0].timeout, kWait);
  EXPECT_TRUE(calls[0].low);
  EXPECT_FALSE(calls[0].started);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"/c", "dir"}));
  EXPECT_TRUE(calls[2].started);
  EXPECT_EQ(calls[2].commandLine, "explorer.exe /select,\"C:\\a b.txt\"");
  EXPECT_EQ(calls[4].program, "C:\\Tools\\missing.exe");
}

TEST_F(ModelProgramsTest, SystemToolsLiveInTheConfiguredWindowsFolder) {
  ASSERT_TRUE(ModelKnownFolders(t.Pc(), t.Disk()).Set(KnownFolder::Windows, "D:\\Win").has_value());
  EXPECT_FALSE(programs.Run("D:\\Win\\System32\\schtasks.exe", {"/Query"}, kWait, false).error.has_value());
  EXPECT_TRUE(programs.Run(kSchtasks, {"/Query"}, kWait, false).error.has_value());
  EXPECT_TRUE(programs.Start("D:\\Win\\explorer.exe", "explorer.exe").has_value());
  EXPECT_FALSE(programs.Start("C:\\Windows\\explorer.exe", "explorer.exe").has_value());
}

}  // namespace programs_test
}  // namespace platform::model
