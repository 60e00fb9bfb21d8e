#include "windows/clean/schedule.h"

#include <gtest/gtest.h>

#include "platform/fixed_environment.h"

namespace windows::clean {
namespace schedule_text_test {

const std::string kExe = "C:\\Program Files\\Corvane\\corvane.exe";

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(TaskName, CleansTheUserName) {
  struct Case {
    std::string account;
    std::string name;
  } cases[] = {
      {"CORP\\ann", "Corvane safe clean (ann)"},
      {"ann", "Corvane safe clean (ann)"},
      {"a/b\\c/dora", "Corvane safe clean (dora)"},
      {"CORP\\  ann \t\r\n", "Corvane safe clean (ann)"},
      {"CORP\\a:n*n?\"<>|x\x01\x1f\x7fy", "Corvane safe clean (annx\x7fy)"},
      {"CORP\\Zo\xc3\xab", "Corvane safe clean (Zo\xc3\xab)"},
      {"CORP\\:*?\"<>|", "Corvane safe clean"},
      {"CORP\\", "Corvane safe clean"},
      {"CORP\\   ", "Corvane safe clean"},
      {"", "Corvane safe clean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(TaskFor(c.account), c.name);
  }
}

TEST(TaskAccount, DomainOnlyWithAUserName) {
  struct Case {
    platform::FixedEnvironment::Values env;
    std::string account;
  } cases[] = {
      {{{"USERDOMAIN", "CORP"}, {"USERNAME", "ann"}}, "CORP\\ann"},
      {{{"USERNAME", "ann"}}, "ann"},
      {{{"USERDOMAIN", "CORP"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Account(platform::FixedEnvironment(c.env)), c.account);
  }
}

// Just after midnight two hours east of UTC: the UTC date is still the day before.
TEST(TaskDefinition, DailyForADomainAccount) {
  base::Time now = base::Time::FromCivil(2026, 3, 7, 0, 30, 0, 0, 2 * 3600);
  EXPECT_EQ(ScheduleXML("daily", kExe, "R&D\\ann", now), crlf(R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Corvane: the safe clean you scheduled under Clean up, History.</Description>
  </RegistrationInfo>
  <Triggers>
    <CalendarTrigger>
      <StartBoundary>2026-03-07T12:30:00</StartBoundary>
      <Enabled>true</Enabled>
      <ScheduleByDay>
        <DaysInterval>1</DaysInterval>
      </ScheduleByDay>
    </CalendarTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId>R&amp;D\ann</UserId>
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>LeastPrivilege</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <StartWhenAvailable>true</StartWhenAvailable>
    <ExecutionTimeLimit>PT1H</ExecutionTimeLimit>
    <Enabled>true</Enabled>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>C:\Program Files\Corvane\corvane.exe</Command>
      <Arguments>--safe-clean</Arguments>
    </Exec>
  </Actions>
</Task>
)"));
}

// Tuesday evening five hours west of UTC, which is already Wednesday in UTC.
TEST(TaskDefinition, WeeklyOnATuesdayForAnEmptyUserName) {
  base::Time now = base::Time::FromCivil(2026, 12, 15, 21, 0, 0, 0, -5 * 3600);
  EXPECT_EQ(ScheduleXML("weekly", "C:\\Tools & <More>\\\"corvane\".exe", "", now),
            crlf(R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Corvane: the safe clean you scheduled under Clean up, History.</Description>
  </RegistrationInfo>
  <Triggers>
    <CalendarTrigger>
      <StartBoundary>2026-12-15T12:30:00</StartBoundary>
      <Enabled>true</Enabled>
      <ScheduleByWeek>
        <WeeksInterval>1</WeeksInterval>
        <DaysOfWeek>
          <Tuesday />
        </DaysOfWeek>
      </ScheduleByWeek>
    </CalendarTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId></UserId>
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>LeastPrivilege</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <StartWhenAvailable>true</StartWhenAvailable>
    <ExecutionTimeLimit>PT1H</ExecutionTimeLimit>
    <Enabled>true</Enabled>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>C:\Tools &amp; &lt;More&gt;\&quot;corvane&quot;.exe</Command>
      <Arguments>--safe-clean</Arguments>
    </Exec>
  </Actions>
</Task>
)"));
}

TEST(TaskDefinition, AnythingButWeeklyIsDaily) {
  base::Time now = base::Time::FromCivil(2026, 12, 15, 9, 0, 0);
  for (std::string_view schedule : {"", "daily", "Weekly", "monthly"}) {
    SCOPED_TRACE(schedule);
    std::string xml = ScheduleXML(schedule, kExe, "ann", now);
    EXPECT_NE(xml.find("<ScheduleByDay>"), std::string::npos);
    EXPECT_EQ(xml.find("<ScheduleByWeek>"), std::string::npos);
  }
}

TEST(TaskSwitches, CreateOrDelete) {
  const std::string exe = "C:\\Tools & More\\corvane.exe";
  const std::string command = "\"C:\\Tools & More\\corvane.exe\" --safe-clean";
  const std::string name = "Corvane safe clean (ann)";
  base::Time tuesday = base::Time::FromCivil(2026, 12, 15, 21, 0, 0, 0, -5 * 3600);
  using Args = std::vector<std::string>;
  struct Case {
    std::string schedule;
    Args args;
  } cases[] = {
      {"daily", {"/Create", "/TN", name, "/TR", command, "/SC", "DAILY", "/ST", "12:30", "/F"}},
      {"weekly", {"/Create", "/TN", name, "/TR", command, "/SC", "WEEKLY", "/D", "TUE", "/ST", "12:30", "/F"}},
      {"", {"/Delete", "/TN", name, "/F"}},
      {"monthly", {"/Delete", "/TN", name, "/F"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule);
    EXPECT_EQ(ScheduleArgs(name, c.schedule, exe, tuesday), c.args);
  }
}

TEST(TaskSwitches, WeeklyDayOfEachWeekday) {
  const std::string days[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
  for (int i = 0; i < 7; ++i) {
    base::Time day = base::Time::FromCivil(2026, 12, 14 + i, 0, 15, 0, 0, 3600);  // 14 December is a Monday
    auto args = ScheduleArgs("n", "weekly", kExe, day);
    ASSERT_EQ(args.size(), 12u);
    EXPECT_EQ(args[8], days[i]);
  }
}

}  // namespace schedule_text_test
}  // namespace windows::clean
