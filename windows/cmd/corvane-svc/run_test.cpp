// One run of the service on a stand-in PC, through the same facilities the program uses.

#include "windows/svc/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "engine/mobile/manifest.h"
#include "engine/mobile/testing_service.h"
#include "platform/model/event_trace.h"
#include "platform/model/processes.h"
#include "platform/model/registry.h"
#include "platform/model/security.h"
#include "platform/posix/test_pc.h"
#include "windows/cmd/corvane-svc/machine.h"
#include "windows/core/core.h"
#include "windows/svc/pipe_core.h"
#include "windows/svc/update_policy.h"

namespace windows::svcmain {
namespace run_test {

using namespace std::chrono_literals;

constexpr std::string_view kData = "C:\\ProgramData\\Corvane";

// A run of the service in a task of its own, stopped and awaited when the test is done.
class Running {
 public:
  explicit Running(svc::Facilities f, svc::Build build = {}) : facilities_(std::move(f)), build_(std::move(build)) {
    result_ = std::async(std::launch::async, [this] { return svc::Run(facilities_, stop_, build_); });
  }
  ~Running() { (void)Stop(); }
  base::Result<> Stop() {
    stop_.RequestStop();
    if (!done_) {
      done_ = true;
      last_ = result_.get();
    }
    return last_;
  }
  // Whether the run ended by itself within the time.
  bool EndsWithin(std::chrono::milliseconds d) { return result_.wait_for(d) == std::future_status::ready; }

 private:
  svc::Facilities facilities_;
  svc::Build build_;
  svc::StopSignal stop_;
  std::future<base::Result<>> result_;
  base::Result<> last_;
  bool done_ = false;
};

// Asks for the state until the pipe answers, for up to 20 seconds.
base::Result<core::Reply> stateOnceServing(Machine& m) {
  base::Result<core::Reply> r = base::Fail("never asked");
  for (int i = 0; i < 200; ++i) {
    r = svc::CallService(m.Pipes(), base::seconds(10), core::Request{.Op = "state"});
    if (r) return r;
    std::this_thread::sleep_for(100ms);
  }
  return r;
}

size_t workingRules(Machine& m) {
  auto state = m.Filtering().State();
  EXPECT_TRUE(state) << state.error().What();
  size_t n = 0;
  for (const auto& r : state->rules) n += r.persistent ? 0 : 1;
  return n;
}

TEST(Run, ServesThePipeUntilStoppedThenTakesItsRulesAway) {
  platform::posix::TestPc pc;
  Machine m(pc.Pc());
  {
    Running run(m.Facilities());
    auto state = stateOnceServing(m);
    ASSERT_TRUE(state) << state.error().What();
    EXPECT_TRUE(state->OK);
    EXPECT_GT(workingRules(m), 0u);
    EXPECT_TRUE(pc.Disk().Info(std::string(kData) + "\\book.json"));
    ASSERT_TRUE(run.Stop());
  }
  EXPECT_EQ(workingRules(m), 0u);
  auto after = svc::CallService(m.Pipes(), base::seconds(5), core::Request{.Op = "state"});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().What(), svc::kNotRunning);
}

// Data use counted since the last save is written as the run stops, through the same data
// files the run made for the core.
TEST(Run, SavesTheDataUseCountedSinceTheLastSaveWhenItStops) {
  platform::posix::TestPc pc;
  Machine m(pc.Pc());
  platform::model::ModelProcesses processes(pc.Pc());
  auto fox = processes.LaunchPath("C:\\Program Files\\Mozilla Firefox\\firefox.exe", 1);
  ASSERT_TRUE(fox) << fox.error().What();
  {
    Running run(m.Facilities());
    ASSERT_TRUE(stateOnceServing(m));
    platform::model::ModelEventTracing kernel(pc.Pc());
    ASSERT_TRUE(kernel.Emit(platform::model::KernelProcessStart(
        *fox, 4, 1, "\\Device\\HarddiskVolume3\\Program Files\\Mozilla Firefox\\firefox.exe")));
    auto event = platform::model::KernelNetworkEvent(
        {.pid = *fox, .bytes = 70000, .send = false, .destination = "93.184.216.34"});
    ASSERT_TRUE(event) << event.error().What();
    // The first count is saved at once; the second waits for the next save, here the stop.
    auto countedToday = [&](uint64_t bytes) {
      for (int i = 0; i < 200; ++i) {
        auto state = svc::CallService(m.Pipes(), base::seconds(10), core::Request{.Op = "state"});
        if (state && state->State && !state->State->Data.Rows.empty() && state->State->Data.Rows.front().Day == bytes)
          return true;
        std::this_thread::sleep_for(100ms);
      }
      return false;
    };
    ASSERT_TRUE(kernel.Emit(*event));
    ASSERT_TRUE(countedToday(70000));
    ASSERT_TRUE(kernel.Emit(*event));
    ASSERT_TRUE(countedToday(140000));
    ASSERT_TRUE(run.Stop());
  }
  auto usage = pc.Disk().Info(std::string(kData) + "\\usage.json");
  ASSERT_TRUE(usage) << usage.error().What();
  EXPECT_GT(usage->size, 0);
}

// The probes, the range lookup and the Windows side of a clean reach the stand-in PC.
TEST(Run, FillsTheProbeRangeAndCleanHooks) {
  platform::posix::TestPc pc;
  pc.Folder("C:\\Windows\\System32");
  Machine m(pc.Pc());
  svc::Build build;
  build.RangeSite = "https://range.invalid";
  Running run(m.Facilities(), build);
  auto state = stateOnceServing(m);
  ASSERT_TRUE(state && state->State) << (state ? "no state" : state.error().What());
  EXPECT_TRUE(state->State->SecureOK);
  EXPECT_TRUE(state->State->HealthOK);
  EXPECT_TRUE(state->State->PwnedOK);
  auto scan = svc::CallService(m.Pipes(), base::seconds(60), core::Request{.Op = "cleanScan"});
  ASSERT_TRUE(scan) << scan.error().What();
  EXPECT_EQ(scan->Clean.size(), 8u);
}

// Names of the working rules that carry the key's start (each filter is laid for IPv4 and IPv6).
std::set<std::string> rulesNamed(Machine& m, std::string_view start) {
  std::set<std::string> out;
  auto state = m.Filtering().State();
  if (!state) return out;
  for (const auto& r : state->rules) {
    if (r.name.starts_with(start)) out.insert(r.name);
  }
  return out;
}

TEST(Run, HoldsWindowsUpdatesWithTheFirewallAndWindowsOwnPolicy) {
  platform::posix::TestPc pc;
  pc.Write("C:\\Windows\\System32\\wuauclt.exe", "MZ");
  Machine m(pc.Pc());
  platform::model::ModelRegistry registry(pc.Pc(), true);
  auto noAutoUpdate = [&] {
    return registry.GetNumber(platform::Hive::LocalMachine, svc::WindowsUpdatePolicy.key, "NoAutoUpdate");
  };
  Running run(m.Facilities());
  ASSERT_TRUE(stateOnceServing(m));
  EXPECT_FALSE(noAutoUpdate());

  auto held =
      svc::CallService(m.Pipes(), base::seconds(10), core::Request{.Op = "updateHold", .ID = "windows", .On = true});
  ASSERT_TRUE(held && held->OK);
  EXPECT_EQ(held->State->Holds.Kinds[0].Found, 1);
  EXPECT_EQ(held->State->Holds.PolicyError, "");
  EXPECT_EQ(noAutoUpdate().value_or(0), 1u);
  EXPECT_EQ(rulesNamed(m, "Corvane p:hold:"),
            std::set<std::string>{"Corvane p:hold:\\device\\harddiskvolume3\\windows\\system32\\wuauclt.exe"});

  auto allowed =
      svc::CallService(m.Pipes(), base::seconds(10), core::Request{.Op = "updateHold", .ID = "windows", .On = false});
  ASSERT_TRUE(allowed && allowed->OK);
  EXPECT_FALSE(noAutoUpdate());
  EXPECT_TRUE(rulesNamed(m, "Corvane p:hold:").empty());
}

TEST(Run, EndsWithTheErrorOfARequiredStepAndLeavesNothingLaid) {
  platform::posix::TestPc pc;
  Machine noData(pc.Pc(), {{"ProgramData", "ProgramData"}, {"SystemRoot", "C:\\Windows"}});
  {
    Running run(noData.Facilities());
    ASSERT_TRUE(run.EndsWithin(20s));
    auto r = run.Stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), "data folder: ProgramData does not name a full path");
  }

  // A second instance finds the pipe taken: it fails there, after building its core, and
  // closes what it had laid; the first goes on serving.
  Machine m(pc.Pc());
  Running first(m.Facilities());
  ASSERT_TRUE(stateOnceServing(m));
  size_t laid = workingRules(m);
  {
    Running second(m.Facilities());
    ASSERT_TRUE(second.EndsWithin(20s));
    EXPECT_FALSE(second.Stop());
  }
  EXPECT_EQ(workingRules(m), laid);
  EXPECT_TRUE(svc::CallService(m.Pipes(), base::seconds(10), core::Request{.Op = "state"}));
}

TEST(Run, MovesACrashFileAsideOnlyOnceItIsLargerThanTheLimit) {
  struct Case {
    int64_t size;
    bool movedAside;
  };
  for (const Case& c : {Case{svc::kCrashFileLimit, false}, Case{svc::kCrashFileLimit + 1, true}}) {
    SCOPED_TRACE(c.size);
    platform::posix::TestPc pc;
    pc.Write(std::string(kData) + "\\crash.txt", std::string(static_cast<size_t>(c.size), 'x'));
    pc.Write(std::string(kData) + "\\crash.old.txt", "older");
    Machine m(pc.Pc());
    {
      Running run(m.Facilities());
      ASSERT_TRUE(stateOnceServing(m));
    }
    auto crash = pc.Disk().Info(std::string(kData) + "\\crash.txt");
    auto old = pc.Disk().Info(std::string(kData) + "\\crash.old.txt");
    ASSERT_TRUE(crash && old);
    EXPECT_EQ(crash->size, c.movedAside ? 0 : c.size);
    EXPECT_EQ(old->size, c.movedAside ? c.size : 5);
  }
}

// A request that waits on the network while the service stops: the stop ends that wait, the
// client gets the stopping answer, and the run ends within seconds instead of the request's
// own time limit (20 seconds to an hour).
class StopDuringRequest : public ::testing::Test {
 protected:
  StopDuringRequest() : m(pc.Pc()) {}

  // Starts the run, sends the request from a task of its own once the pipe serves, waits for
  // `reached` (the request is at its network wait), then stops the run and gives how long
  // the stop took; the request's reply is in `reply`.
  std::chrono::milliseconds stopWhile(svc::Build build, core::Request request, const std::function<bool()>& reached,
                                      const std::vector<core::Request>& before = {}) {
    run.emplace(m.Facilities(), std::move(build));
    EXPECT_TRUE(stateOnceServing(m));
    for (const auto& r : before) EXPECT_TRUE(svc::CallService(m.Pipes(), base::seconds(60), r));
    asking = std::thread([this, request] { reply = svc::CallService(m.Pipes(), base::seconds(180), request); });
    bool there = false;
    for (int i = 0; i < 600 && !there; ++i) {
      there = reached();
      if (!there) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(there) << "the request never reached its network wait";
    auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(run->Stop());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
    asking.join();
    return took;
  }

  void expectStoppingAnswer() {
    ASSERT_TRUE(reply) << reply.error().What();
    EXPECT_FALSE(reply->OK);
    EXPECT_EQ(reply->Words, core::Stopping);
  }

  ~StopDuringRequest() override {
    if (asking.joinable()) asking.join();
  }

  // A generous bound: a stop that waits for the request's own time limit takes 20 s and more.
  static constexpr auto kSoon = 5s;

  platform::posix::TestPc pc;
  Machine m;
  std::optional<Running> run;
  std::thread asking;
  base::Result<core::Reply> reply = base::Fail("no reply");
};

TEST_F(StopDuringRequest, AStalledRangeLookup) {
  std::atomic<bool> done{false};
  engine::mobile::testing::Service range;
  range.On("/range/5BAA6", [&](engine::mobile::testing::Connection& c, const std::string&) {
    while (!c.Stopping() && !done) std::this_thread::sleep_for(10ms);
  });
  svc::Build build;
  build.RangeSite = "http://" + range.Address();
  auto took = stopWhile(build, core::Request{.Op = "pwCheck", .Text = "password"},
                        [&] { return range.Requests().size() == 1; });
  done = true;
  EXPECT_LT(took, kSoon) << took.count() << " ms";
  expectStoppingAnswer();
}

TEST_F(StopDuringRequest, AnEnrolmentAgainstASilentPeer) {
  // A UDP port that takes the tunnel's handshakes and never answers.
  int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len), 0);
  auto key = [] { return base::Base64Encode(base::AsView(base::X25519GeneratePrivate().value())); };
  base::json::Value invite = {{"privateKey", key()},
                              {"addresses", {"10.9.0.2/32"}},
                              {"serverPublicKey", key()},
                              {"endpoint", "127.0.0.1:" + std::to_string(ntohs(at.sin_port))},
                              {"expires", base::SystemClock().Now().Unix() + 3600}};
  std::string link = "corvane://enrol#" + base::Base64UrlEncode(base::json::Write(invite));
  auto heard = [&] {
    pollfd p{silent, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  auto took = stopWhile({}, core::Request{.Op = "enrol", .Text = link, .Name = "Front desk"}, heard);
  ::close(silent);
  EXPECT_LT(took, kSoon) << took.count() << " ms";
  expectStoppingAnswer();
  EXPECT_FALSE(pc.Disk().Info(std::string(kData) + "\\profile.sealed")) << "no half-done enrolment is kept";
}

TEST_F(StopDuringRequest, ASlowDownloadWritesNothingAfterTheStopAndStartsNoInstaller) {
  auto keys = base::Ed25519Generate().value();
  const std::string installer(1 << 20, 'i');
  std::string manifest = base::json::Encode(
      engine::mobile::UpdateManifest{2, "2.0", static_cast<int64_t>(installer.size()),
                                     base::HexEncode(base::AsView(base::Sha256(installer))), "windows"});
  std::string envelope = base::json::Encode(engine::mobile::Envelope{
      manifest, base::Base64Encode(base::AsView(base::Ed25519Sign(keys.privateKey, manifest).value()))});
  std::atomic<bool> done{false};
  engine::mobile::testing::Service site;
  site.On("/update-windows.json", engine::mobile::testing::Reply(200, envelope));
  site.On("/corvane-setup.exe", [&](engine::mobile::testing::Connection& c, const std::string&) {
    // The first bytes at once, then nothing more.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer.size()) + "\r\n\r\n" +
           installer.substr(0, 65536));
    while (!c.Stopping() && !done) std::this_thread::sleep_for(10ms);
  });
  svc::Build build;
  build.Code = 1;
  build.UpdateKey = base::Base64Encode(base::AsView(keys.publicKey));
  build.UpdateSite = site.Url();
  const std::string target = std::string(kData) + "\\update\\corvane-setup.exe";
  auto arrived = [&] {
    auto info = pc.Disk().Info(target);
    return info && info->size == 65536;
  };
  auto took =
      stopWhile(build, core::Request{.Op = "update", .Text = "install"}, arrived, {core::Request{.Op = "update"}});
  auto afterStop = pc.Disk().Info(target);
  done = true;
  EXPECT_LT(took, kSoon) << took.count() << " ms";
  expectStoppingAnswer();
  ASSERT_TRUE(afterStop);
  EXPECT_EQ(afterStop->size, 65536) << "the download lands in the update folder and stops there";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / target)) << "nothing in the working folder";
  platform::model::ModelProcesses processes(pc.Pc());
  auto listed = processes.Snapshot();
  ASSERT_TRUE(listed) << listed.error().What();
  for (const auto& p : *listed) EXPECT_NE(p.name, "corvane-setup.exe") << "no installer was started";
}

TEST(WriteLastError, ReplacesTheFileWithOneLineOnlyInAFolderThatPassesTheCheck) {
  platform::posix::TestPc pc;
  platform::model::ModelSecurity security(pc.Pc());
  platform::FixedEnvironment env(SystemEnvironment());
  base::Time at = base::Time::FromUnix(1765843200);  // 2025-12-16 00:00:00 UTC
  const std::string file = std::string(kData) + "\\last-error.txt";
  svc::WriteLastError(env, pc.Disk(), security, at, base::Error("first"));
  EXPECT_FALSE(pc.Disk().Info(file)) << "no data folder, no file";

  // A data folder that is a link, or that another account owns, is never written into.
  pc.Folder("C:\\Users\\ann\\elsewhere");
  pc.Link(std::string(kData), "C:\\Users\\ann\\elsewhere");
  svc::WriteLastError(env, pc.Disk(), security, at, base::Error("first"));
  EXPECT_FALSE(pc.Exists("C:\\Users\\ann\\elsewhere\\last-error.txt")) << "written through the link";
  std::filesystem::remove(pc.Host(std::string(kData)));
  pc.Folder(std::string(kData));
  ASSERT_EQ(::chown(pc.Host(std::string(kData)).c_str(), 1000, 1000), 0);
  svc::WriteLastError(env, pc.Disk(), security, at, base::Error("first"));
  EXPECT_FALSE(pc.Disk().Info(file)) << "written into another account's folder";

  ASSERT_EQ(::chown(pc.Host(std::string(kData)).c_str(), 0, 0), 0);
  svc::WriteLastError(env, pc.Disk(), security, at, base::Error("first"));
  svc::WriteLastError(env, pc.Disk(), security, at, base::Error("pipe: taken"));
  std::ifstream in(pc.Host(file), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, svc::LastErrorLine(at, base::Error("pipe: taken")));
  EXPECT_TRUE(text.ends_with(" pipe: taken\r\n")) << text;
}

}  // namespace run_test
}  // namespace windows::svcmain
