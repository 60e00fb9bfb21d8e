#include "windows/names/policy.h"

#include <gtest/gtest.h>

#include "platform/model/adapters.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/registry.h"
#include "platform/test_pc.h"

namespace windows::names {
namespace policy_test {

using platform::Hive;

struct Fixture : ::testing::Test {
  platform::testing::TestPc t;
  platform::model::ModelRegistry registry{t.Pc(), true};
  platform::model::ModelProcesses procs{t.Pc()};
  platform::model::ModelPrograms programs{t.Pc(), procs, t.Disk()};
  std::shared_ptr<Answerer> answerer = std::make_shared<Answerer>(nullptr, nullptr, nullptr);
  Names names{answerer, registry, programs, "C:\\Windows"};

  Fixture() { names.SetPort(0); }
  // The -Command argument of every PowerShell run so far.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : programs.Calls()) {
      if (c.program.ends_with("powershell.exe")) out.push_back(c.args.back());
    }
    return out;
  }
};

size_t count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST_F(Fixture, RestStartsTheAnswererAndWritesBatchedRules) {
  std::vector<std::string> sites;
  for (int i = 0; i < 85; i++) sites.push_back("site" + std::to_string(i) + ".example");
  sites.push_back("bad'; Remove-Item C:\\ -Recurse; '");
  ASSERT_TRUE(names.Rest(sites));
  EXPECT_EQ(names.At(), "127.0.0.1");
  EXPECT_FALSE(answerer->Addr().empty());
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 1u);
  const std::string& cmd = cmds[0];
  EXPECT_EQ(count(cmd, "Add-DnsClientNrptRule"), 3u);
  EXPECT_EQ(count(cmd, "-NameServers '127.0.0.1' -Comment 'Corvane'"), 3u);
  EXPECT_EQ(count(cmd, "'site"), 85u);
  EXPECT_EQ(count(cmd, "'.site"), 85u);
  EXPECT_EQ(cmd.find("Remove-Item"), std::string::npos);
  EXPECT_EQ(cmd.rfind("$ErrorActionPreference = 'Stop'; Get-DnsClientNrptRule", 0), 0u);
  EXPECT_TRUE(cmd.ends_with("Clear-DnsClientCache"));
  auto calls = programs.Calls();
  const auto& call = calls.back();
  EXPECT_EQ(call.program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(call.timeout, base::seconds(40));
  EXPECT_EQ(std::vector<std::string>(call.args.begin(), call.args.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));

  // A later Rest keeps the address and only rewrites the rules; none stops the answerer.
  std::string addr = answerer->Addr();
  ASSERT_TRUE(names.Rest({"kick.com"}));
  EXPECT_EQ(answerer->Addr(), addr);
  ASSERT_TRUE(names.Rest({}));
  EXPECT_EQ(names.At(), "");
  EXPECT_EQ(answerer->Addr(), "");
  EXPECT_EQ(count(commands().back(), "Add-DnsClientNrptRule"), 0u);
}

TEST_F(Fixture, TakenAddressMovesToTheNext) {
  auto holder = platform::BindUdp({base::Address::V4(127, 0, 0, 1), 5353});
  ASSERT_TRUE(holder) << holder.error().What();
  names.SetPort(5353);
  ASSERT_TRUE(names.Rest({"kick.com"}));
  EXPECT_EQ(names.At(), "127.0.0.53");
  EXPECT_NE(commands().back().find("-NameServers '127.0.0.53'"), std::string::npos);
  EXPECT_TRUE(names.Rest({}));
}

TEST_F(Fixture, PowerShellErrorsAndTimeOut) {
  programs.Script("powershell.exe", platform::model::Scripted{1, "", false, "\n  Access is denied.\r\nAt line:1\n"});
  auto failed = names.Rest({"kick.com"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "Access is denied.");
  programs.Hang("powershell.exe", true);
  auto hung = names.Rest({});
  ASSERT_FALSE(hung);
  EXPECT_NE(hung.error().What().find("timed out"), std::string::npos);
  // The answerer stops whatever PowerShell did.
  EXPECT_EQ(names.At(), "");
  EXPECT_EQ(answerer->Addr(), "");
}

TEST_F(Fixture, BrowserPoliciesAreWrittenMarkedAndTakenBack) {
  ASSERT_TRUE(registry.SetText(Hive::LocalMachine, "SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode", "secure"));
  ASSERT_TRUE(names.Browsers(true));
  EXPECT_EQ(*registry.GetText(Hive::LocalMachine, "SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode"), "secure");
  EXPECT_FALSE(
      registry.GetNumber(Hive::LocalMachine, MarkerKey, "SOFTWARE\\Policies\\Google\\Chrome\\DnsOverHttpsMode"));
  EXPECT_EQ(*registry.GetText(Hive::LocalMachine, "SOFTWARE\\Policies\\Vivaldi", "DnsOverHttpsMode"), "off");
  EXPECT_EQ(*registry.GetNumber(Hive::LocalMachine, MarkerKey, "SOFTWARE\\Policies\\Vivaldi\\DnsOverHttpsMode"), 1u);
  const std::string firefox = "SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS";
  EXPECT_EQ(*registry.GetNumber(Hive::LocalMachine, firefox, "Enabled"), 0u);
  EXPECT_EQ(*registry.GetNumber(Hive::LocalMachine, firefox, "Locked"), 1u);

  // The administrator changes Locked; taking back keeps it and removes both marks.
  ASSERT_TRUE(registry.SetNumber(Hive::LocalMachine, firefox, "Locked", 0));
  ASSERT_TRUE(names.Browsers(false));
  EXPECT_EQ(*registry.GetNumber(Hive::LocalMachine, firefox, "Locked"), 0u);
  EXPECT_FALSE(registry.GetNumber(Hive::LocalMachine, firefox, "Enabled"));
  EXPECT_FALSE(registry.GetNumber(Hive::LocalMachine, MarkerKey, firefox + "\\Locked"));
  EXPECT_FALSE(registry.GetNumber(Hive::LocalMachine, MarkerKey, firefox + "\\Enabled"));
  EXPECT_EQ(*registry.GetText(Hive::LocalMachine, "SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode"), "secure");
  EXPECT_FALSE(registry.GetText(Hive::LocalMachine, "SOFTWARE\\Policies\\Vivaldi", "DnsOverHttpsMode"));
  // Nothing marked: taking back again does nothing and fails nothing.
  EXPECT_TRUE(names.Browsers(false));
}

TEST_F(Fixture, SameTellsMissingOtherTypeAndEqual) {
  const PolicyValue& chrome = BrowserPolicies()[0];
  const PolicyValue& locked = BrowserPolicies()[5];
  EXPECT_FALSE(same(chrome, registry).exists);
  ASSERT_TRUE(registry.SetNumber(Hive::LocalMachine, chrome.key, chrome.name, 1));
  Same s = same(chrome, registry);
  EXPECT_TRUE(s.exists);
  EXPECT_FALSE(s.equal);
  ASSERT_TRUE(registry.SetNumber(Hive::LocalMachine, locked.key, locked.name, 1));
  EXPECT_TRUE(same(locked, registry).equal);
}

TEST_F(Fixture, ResolversSkipLoopbackLinkLocalAndDownAdapters) {
  platform::model::ModelAdapters adapters(t.Pc());
  std::vector<platform::model::LanAdapter> lan;
  for (int i = 0; i < 30; i++) lan.push_back({"Spare " + std::to_string(i), false, false, {"198.51.100.9"}});
  lan.push_back({"Ethernet", true, false, {"192.0.2.53", "fe80::1", "2001:db8::53", "192.0.2.53"}});
  lan.push_back({"Local only", true, false, {"127.0.0.1", "169.254.1.1"}});
  lan.push_back({"Loopback", true, true, {"192.0.2.99"}});
  ASSERT_TRUE(adapters.Set(lan));
  EXPECT_EQ(Resolvers(adapters), (std::vector<std::string>{"192.0.2.53:53", "[2001:db8::53]:53"}));
}

// The adapters are read again only once a second has passed, or when the clock went back.
TEST_F(Fixture, RecentResolversReadTheAdaptersAgainAfterASecond) {
  auto adapters = std::make_shared<platform::model::ModelAdapters>(t.Pc());
  auto clock = std::make_shared<base::FakeClock>();
  auto set = [&](std::string server) { ASSERT_TRUE(adapters->Set({{"Ethernet", true, false, {std::move(server)}}})); };
  set("192.0.2.53");
  RecentResolvers recent(*adapters, clock);
  struct Step {
    base::Duration advance;
    const char* server;  // on the adapter before the call
    const char* got;
  };
  const Step steps[] = {
      {base::seconds(0), "192.0.2.53", "192.0.2.53:53"},
      {base::milliseconds(999), "192.0.2.54", "192.0.2.53:53"},
      {base::milliseconds(1), "192.0.2.54", "192.0.2.54:53"},
      {base::seconds(-5), "192.0.2.55", "192.0.2.55:53"},
  };
  for (const Step& s : steps) {
    clock->Advance(s.advance);
    set(s.server);
    EXPECT_EQ(recent(), std::vector<std::string>{s.got}) << s.server;
  }
}

}  // namespace policy_test
}  // namespace windows::names
