// The scheduled safe clean on a fresh stand-in PC with the desktop program's own facilities,
// against a service that records what it is asked.
#include "windows/desk/safe_clean.h"

#include <gtest/gtest.h>

#include "platform/model/mutexes.h"
#include "windows/clean/history.h"
#include "windows/cmd/corvane/machine.h"
#include "windows/desk/clean_history.h"
#include "windows/desk/guard.h"
#include "windows/desk/test_service.h"

namespace windows::deskmain {
namespace safe_clean_test {

const std::string kLocal = "C:\\Users\\Sample\\AppData\\Local";
const std::string kTemp = kLocal + "\\Temp";
const std::string kDownloads = "C:\\Users\\Sample\\Downloads";

const std::string kDumps =
    R"({"ok":true,"words":"not used","clean":[{"id":"dumps","name":"Windows crash records","note":"","group":"windows","cost":"free","default":true,"bytes":2048,"files":1,"left":0}]})";

class SafeCleanPc : public ::testing::Test {
 protected:
  SafeCleanPc() : machine(service.Pc().Pc()) {
    const auto& t = service.Pc();
    t.Write(kTemp + "\\old.tmp", 1000);
    t.Times(kTemp + "\\old.tmp", base::SystemClock().Now() - base::hours(48));
    t.Write(kTemp + "\\fresh.tmp", 10);
    t.Write(kLocal + "\\D3DSCache\\shader.bin", 24);
    // Old downloads are no part of a safe clean.
    t.Write(kDownloads + "\\old.zip", 10);
    t.Times(kDownloads + "\\old.zip", base::SystemClock().Now() - base::hours(24 * 90));
  }

  void safeClean(platform::NamedMutexes& mutexes) {
    desk::SafeClean({.mutexes = mutexes, .machine = machine.Cleaner(), .pipes = machine.Pipes()});
  }
  std::vector<clean::Entry> history() {
    clean::Machine m = machine.Cleaner();
    return clean::History(*m.files, desk::CleanFolder(m));
  }

  desk::testing::TestService service;
  Machine machine;
};

TEST_F(SafeCleanPc, CleansTheSafeKindsAndAsksTheServiceForCrashRecords) {
  service.Answer(kDumps);
  platform::model::ModelMutexes mutexes(service.Pc().Pc(), 1);
  safeClean(mutexes);

  EXPECT_EQ(service.Lines(), std::vector<std::string>{R"({"op":"cleanRun","list":["dumps"],"scheduled":true})"});
  const auto& t = service.Pc();
  EXPECT_FALSE(t.Exists(kTemp + "\\old.tmp"));
  EXPECT_TRUE(t.Exists(kTemp + "\\fresh.tmp"));
  EXPECT_FALSE(t.Exists(kLocal + "\\D3DSCache\\shader.bin"));
  EXPECT_TRUE(t.Exists(kDownloads + "\\old.zip"));

  auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  const clean::Entry& e = entries[0];
  EXPECT_TRUE(e.Scheduled);
  EXPECT_EQ(e.Freed, 1000 + 24 + 2048);
  EXPECT_EQ(std::vector<std::string>(e.IDs), (std::vector<std::string>{"temp", "gpu", "dumps"}));
  EXPECT_EQ(e.Words.find("not used"), std::string::npos) << "the service's words are not part of it";
  EXPECT_TRUE(e.Words.starts_with("Freed 3 KB.")) << e.Words;
}

TEST_F(SafeCleanPc, WithoutTheServiceTheUsersPartIsStillRecorded) {
  platform::model::ModelMutexes mutexes(service.Pc().Pc(), 1);
  safeClean(mutexes);
  auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(entries[0].IDs), (std::vector<std::string>{"temp", "gpu"}));
  EXPECT_EQ(entries[0].Words.find("service"), std::string::npos) << entries[0].Words;
}

// Another safe clean of the same session holds the guard: this one cleans nothing, asks
// nothing and records nothing. One of another session runs.
TEST_F(SafeCleanPc, ASecondSafeCleanOfTheSessionDoesNothing) {
  service.Answer(kDumps);
  platform::model::ModelMutexes running(service.Pc().Pc(), 1);
  ASSERT_TRUE(desk::Only(running, desk::kSafeCleanGuard));

  platform::model::ModelMutexes second(service.Pc().Pc(), 1);
  safeClean(second);
  EXPECT_TRUE(service.Lines().empty());
  EXPECT_TRUE(service.Pc().Exists(kTemp + "\\old.tmp"));
  EXPECT_TRUE(history().empty());

  platform::model::ModelMutexes otherSession(service.Pc().Pc(), 2);
  safeClean(otherSession);
  EXPECT_EQ(service.Lines().size(), 1u);
  EXPECT_EQ(history().size(), 1u);
}

}  // namespace safe_clean_test
}  // namespace windows::deskmain
