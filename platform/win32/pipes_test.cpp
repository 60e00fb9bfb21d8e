#include <gtest/gtest.h>
#include "base/windows_api.h"
#include <aclapi.h>
#include <sddl.h>

#include <future>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/win32/pipe_identity.h"
#include "platform/win32/pipes.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/test_peers/peer_process.h"
#include "platform/win32/test_peers/peers.h"
#include "platform/win32/wide.h"

namespace pipes_test {

using platform::Conn;
using platform::win32::CheckPipeServer;
using platform::win32::Handle;
using platform::win32::kSystemAccount;
using platform::win32::Narrow;
using platform::win32::OpenPipe;
using platform::win32::OwnAccount;
using platform::win32::PipeServerProcess;
using platform::win32::PipeServerRule;
using platform::win32::ProcessAccount;
using platform::win32::RequireAccount;
using platform::win32::RequireServer;
using platform::win32::ServiceProcess;
using platform::win32::Widen;
using platform::win32::Win32Pipes;
using platform::win32::peers::BesideMe;
using platform::win32::peers::PeerProcess;
using platform::win32::peers::ReadyEvent;
using platform::win32::peers::UniqueName;

// The service's own pipe security: all rights to the system account and the administrators,
// read and write to interactive users.
constexpr std::string_view kSecurity = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";
constexpr auto kDial = base::seconds(30);

std::string me() { return OwnAccount().value(); }
std::string pipeName() { return "\\\\.\\pipe\\" + UniqueName("corvane-test"); }
platform::PipeSpec specFor(const std::string& name) { return {name, std::string(kSecurity), 65536, 65536}; }

void send(Conn& c, std::string_view text) {
  auto w = c.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  ASSERT_TRUE(w) << w.error().What();
}

// Reads up to and including the next line feed (what came before an end or a failure
// otherwise), in large reads: one read per byte would cost a round trip to wine's server each.
class Lines {
 public:
  explicit Lines(Conn& c) : c_(c) {}
  std::string Next() {
    for (size_t end; (end = pending_.find('\n')) == std::string::npos;) {
      uint8_t buffer[65536];
      auto n = c_.Read(buffer);
      if (!n || *n == 0) return std::exchange(pending_, {});
      pending_.append(reinterpret_cast<const char*>(buffer), *n);
    }
    size_t end = pending_.find('\n') + 1;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end);
    return line;
  }

 private:
  Conn& c_;
  std::string pending_;
};

std::string readLine(Conn& c) { return Lines(c).Next(); }

base::Result<size_t> readSome(Conn& c) {
  uint8_t buffer[64];
  return c.Read(buffer);
}

// A pipe server in another process (win32_ipc_peer pipe-echo), serving as this test's own
// account: wine cannot run a process as the system account.
struct EchoPeer {
  std::string name = pipeName();
  ReadyEvent ready;
  PeerProcess process{L"win32_ipc_peer.exe", {"pipe-echo", name, std::string(kSecurity), ready.name}};

  bool Up() const { return process.Started() && process.AwaitReady(ready); }
};

// A listener of this process with one connection accepted: the server's end and the client's.
struct Pair {
  std::string name = pipeName();
  Win32Pipes pipes{me()};
  std::unique_ptr<platform::PipeListener> listener;
  std::unique_ptr<Conn> server, client;
  platform::PipeClient who;  // the client as the server was told it

  Pair() {
    auto l = pipes.Listen(specFor(name));
    if (!l) {
      ADD_FAILURE() << l.error().What();
      return;
    }
    listener = std::move(*l);
    auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
    auto c = pipes.Dial(name, kDial);
    if (!c) ADD_FAILURE() << c.error().What();
    auto s = accepted.get();
    if (!s) ADD_FAILURE() << s.error().What();
    if (c && s) {
      client = std::move(*c);
      server = std::move(s->conn);
      who = std::move(s->client);
    }
  }
};

TEST(Win32Pipes, CarryBytesBetweenTwoProcessesAndTheLastWordsBeforeTheServerCloses) {
  EchoPeer peer;
  ASSERT_TRUE(peer.Up());
  Win32Pipes pipes(me());
  auto c = pipes.Dial(peer.name, kDial);
  ASSERT_TRUE(c) << c.error().What();
  Lines lines(**c);
  send(**c, "hello\n");
  EXPECT_EQ(lines.Next(), "hello\n");
  std::string big(200000, 'x');
  send(**c, big + "\n");
  EXPECT_EQ(lines.Next(), big + "\n");
  send(**c, "bye\n");
  EXPECT_EQ(lines.Next(), "bye\n");
  auto end = readSome(**c);
  ASSERT_TRUE(end) << end.error().What();
  EXPECT_EQ(*end, 0u);
  uint8_t byte;
  EXPECT_TRUE(platform::ReadFull(**c, {&byte, 1}).error().IsEndOfStream());
}

// The server is told who its client is, across processes: so it can share its connections
// fairly among them.
TEST(Win32Pipes, TheServerKnowsItsClientsProcessAndAccount) {
  EchoPeer peer;
  ASSERT_TRUE(peer.Up());
  Win32Pipes pipes(me());
  auto c = pipes.Dial(peer.name, kDial);
  ASSERT_TRUE(c) << c.error().What();
  Lines lines(**c);
  send(**c, "who\n");
  EXPECT_EQ(lines.Next(), std::to_string(GetCurrentProcessId()) + " " + me() + "\n");

  Pair own;
  EXPECT_EQ(own.who.process, GetCurrentProcessId());
  EXPECT_EQ(own.who.account, me());
}

// The acceptance side of the check is shown by naming this test's own account as the one the
// server must run as: wine cannot start a process as the system account.
TEST(Win32Pipes, AClientSendsNothingToAServerThatIsNotTheSystemAccount) {
  EchoPeer peer;
  ASSERT_TRUE(peer.Up());
  // Under wine (and for any test program) the test's account is not the system account.
  ASSERT_TRUE(RequireAccount(me(), kSystemAccount, "test").error().IsAccessDenied());

  Win32Pipes strict;
  auto refused = strict.Dial(peer.name, kDial);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().IsAccessDenied()) << refused.error().What();

  auto raw = OpenPipe(peer.name, kDial);
  ASSERT_TRUE(raw) << raw.error().What();
  auto server = PipeServerProcess(raw->Get());
  ASSERT_TRUE(server) << server.error().What();
  EXPECT_NE(*server, GetCurrentProcessId());
  EXPECT_EQ(ProcessAccount(*server).value(), me());
  EXPECT_TRUE(CheckPipeServer(raw->Get(), {std::string(kSystemAccount), {}}).error().IsAccessDenied());
  EXPECT_TRUE(CheckPipeServer(raw->Get(), {me(), {}}));
  raw->Reset();

  // The refused connection brought the server no byte.
  auto trusting = Win32Pipes(me()).Dial(peer.name, kDial);
  ASSERT_TRUE(trusting) << trusting.error().What();
  send(**trusting, "stats\n");
  std::istringstream stats(readLine(**trusting));
  unsigned connections = 99, bytes = 99;
  stats >> connections >> bytes;
  EXPECT_LE(connections, 2u);
  EXPECT_EQ(bytes, 0u);
}

// A server of another account is refused unless it is the very process the service manager runs
// for the named service: a service that is not installed, not running, or running in a process
// of its own does not make a squatter one; the service's own process is taken.
TEST(Win32Pipes, OnlyTheServicesOwnProcessServesBesideTheSystemAccount) {
  EchoPeer peer;
  ASSERT_TRUE(peer.Up());
  const std::string service = UniqueName(platform::win32::peers::kTestService);
  Win32Pipes pipes(std::string(kSystemAccount), service);
  auto refused = [&](const char* when) {
    auto c = pipes.Dial(peer.name, kDial);
    ASSERT_FALSE(c) << when;
    EXPECT_TRUE(c.error().IsAccessDenied()) << when << ": " << c.error().What();
  };
  refused("not installed");
  platform::win32::Win32ServiceManager manager(/*startsWithWindows=*/false);
  ASSERT_TRUE(manager.Install(service, Narrow(BesideMe(L"win32_test_service.exe"))));
  EXPECT_TRUE(ServiceProcess(service).error().IsNotFound());
  refused("installed, stopped");
  auto started = manager.Start(service, kDial);
  ASSERT_TRUE(started) << started.error().What();
  refused("running in its own process");

  const PipeServerRule rule{std::string(kSystemAccount), service};
  auto own = ServiceProcess(service);
  ASSERT_TRUE(own) << own.error().What();
  EXPECT_TRUE(RequireServer(*own, rule, "the service")) << "the service's own process is taken";
  EXPECT_TRUE(RequireServer(GetCurrentProcessId(), rule, "this test").error().IsAccessDenied());
  EXPECT_TRUE(RequireServer(*own, {std::string(kSystemAccount), "CorvaneNoSuchService"}, "x").error().IsAccessDenied());

  EXPECT_TRUE(manager.Stop(service, kDial));
  EXPECT_TRUE(RequireServer(*own, rule, "the stopped service").error().IsAccessDenied());
  EXPECT_TRUE(manager.Remove(service));
}

TEST(Win32Pipes, AccountsCompareAsSids) {
  struct Case {
    std::string actual, expected;
    bool same;
  } cases[] = {
      {"S-1-5-18", "S-1-5-18", true},  {"s-1-5-18", "S-1-5-18", true},   {me(), me(), true}, {me(), "S-1-5-18", false},
      {"S-1-5-19", "S-1-5-18", false}, {"not a sid", "S-1-5-18", false}, {"", "", false},
  };
  for (const auto& c : cases) {
    auto r = RequireAccount(c.actual, c.expected, "pipe: the server");
    EXPECT_EQ(r.has_value(), c.same) << c.actual << " " << c.expected;
    if (!r) {
      EXPECT_TRUE(r.error().IsAccessDenied());
    }
  }
}

// Each ACE as (type, SID, rights with the generic ones mapped as for a pipe).
std::vector<std::tuple<int, std::string, ACCESS_MASK>> acesOf(PACL dacl) {
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  std::vector<std::tuple<int, std::string, ACCESS_MASK>> out;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ACCESS_MASK mask = allowed->Mask;
    MapGenericMask(&mask, &mapping);
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(&allowed->SidStart, &sid);
    out.emplace_back(allowed->Header.AceType, platform::win32::Narrow(sid), mask);
    LocalFree(sid);
  }
  return out;
}

TEST(Win32Pipes, ThePipeCarriesTheCallersSecurity) {
  std::string name = pipeName();
  Win32Pipes pipes(me());
  auto listener = pipes.Listen(specFor(name));
  ASSERT_TRUE(listener) << listener.error().What();
  auto client = OpenPipe(name, kDial);
  ASSERT_TRUE(client) << client.error().What();

  PSECURITY_DESCRIPTOR got = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetSecurityInfo(client->Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &got),
            static_cast<DWORD>(ERROR_SUCCESS));
  platform::win32::LocalMemory ownedGot(got);
  PSECURITY_DESCRIPTOR want = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(kSecurity)->c_str(), SDDL_REVISION_1, &want, nullptr));
  platform::win32::LocalMemory ownedWant(want);
  BOOL present = FALSE, defaulted = FALSE;
  PACL wantDacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(want, &present, &wantDacl, &defaulted));

  EXPECT_EQ(acesOf(dacl), acesOf(wantDacl));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(got, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the list inherits nothing";
}

TEST(Win32Pipes, AClientTheSecurityLeavesOutIsRefused) {
  std::string name = pipeName();
  Win32Pipes pipes(me());
  auto listener = pipes.Listen({name, "D:P(A;;GA;;;SY)", 4096, 4096});
  ASSERT_TRUE(listener) << listener.error().What();
  auto c = OpenPipe(name, kDial);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().IsAccessDenied()) << c.error().What();
}

TEST(Win32Pipes, ASecondServerOfTheNameFailsAndNeverJoinsIt) {
  std::string name = pipeName();
  Win32Pipes pipes(me());
  auto first = pipes.Listen(specFor(name));
  ASSERT_TRUE(first) << first.error().What();
  auto second = pipes.Listen(specFor(name));
  EXPECT_FALSE(second);

  // A program that made the name first, as a pipe of its own.
  std::string squatted = pipeName();
  ReadyEvent ready;
  ReadyEvent release;
  PeerProcess squatter(L"win32_ipc_peer.exe", {"pipe-squat", squatted, ready.name, release.name});
  ASSERT_TRUE(squatter.AwaitReady(ready));
  auto taken = pipes.Listen(specFor(squatted));
  EXPECT_FALSE(taken);
  if (!taken) {
    EXPECT_NE(taken.error().What().find("served already"), std::string::npos) << taken.error().What();
  }
  SetEvent(release.event.Get());
  EXPECT_EQ(squatter.Wait(), 0u);
}

TEST(Win32Pipes, AClientWaitsWhileTheOnlyInstanceIsBusyAndIsServedOnceItFrees) {
  std::string name = pipeName();
  auto path = Widen(name).value();
  // A server of one instance only, so that one client makes it busy.
  Handle server(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                 0, nullptr));
  ASSERT_TRUE(server);
  Win32Pipes pipes(me());
  auto first = pipes.Dial(name, kDial);
  ASSERT_TRUE(first) << first.error().What();

  auto hurried = pipes.Dial(name, base::milliseconds(0));
  ASSERT_FALSE(hurried);
  EXPECT_TRUE(hurried.error().IsTimeout()) << hurried.error().What();

  auto patient = std::async(std::launch::async, [&] { return pipes.Dial(name, kDial); });
  (*first)->Close();
  DisconnectNamedPipe(server.Get());
  OVERLAPPED ov{};
  Handle met(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ov.hEvent = met.Get();
  if (!ConnectNamedPipe(server.Get(), &ov) && GetLastError() == ERROR_IO_PENDING) {
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(server.Get(), &ov, &n, TRUE));
  }
  auto second = patient.get();
  ASSERT_TRUE(second) << second.error().What();
}

TEST(Win32Pipes, ServesManyClientsAtOnceAndFreesTheNameOnClose) {
  std::string name = pipeName();
  Win32Pipes pipes(me());
  auto listener = pipes.Listen(specFor(name));
  ASSERT_TRUE(listener) << listener.error().What();
  std::vector<std::jthread> served;
  std::promise<base::Error> ended;
  std::jthread accepting([&] {
    for (;;) {
      auto conn = (*listener)->Accept();
      if (!conn) return ended.set_value(conn.error());
      served.emplace_back([c = std::move(conn->conn)] {
        std::string line = readLine(*c);
        send(*c, "echo " + line);
      });
    }
  });

  constexpr int kClients = 8;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kClients; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      auto c = pipes.Dial(name, kDial);
      if (!c) return c.error().What();
      std::string line = "client " + std::to_string(i) + "\n";
      c.value()->Write({reinterpret_cast<const uint8_t*>(line.data()), line.size()}).value();
      return readLine(**c);
    }));
  }
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(answers[i].get(), "echo client " + std::to_string(i) + "\n");

  (*listener)->Close();
  EXPECT_TRUE(ended.get_future().get().IsClosed());
  accepting.join();
  served.clear();
  auto gone = pipes.Dial(name, kDial);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().IsNotFound()) << gone.error().What();
}

TEST(Win32Pipes, NamesThatAreNoPipeOrServeNothingFail) {
  Win32Pipes pipes(me());
  auto missing = pipes.Dial(pipeName(), kDial);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound()) << missing.error().What();

  for (std::string bad : {"C:\\Windows\\win.ini", "\\\\.\\pipe\\", "corvane", "\\\\server\\pipe\\corvane"}) {
    auto d = pipes.Dial(bad, kDial);
    ASSERT_FALSE(d) << bad;
    EXPECT_NE(d.error().What().find("not a pipe name"), std::string::npos) << d.error().What();
    EXPECT_FALSE(pipes.Listen(specFor(bad))) << bad;
  }
  EXPECT_FALSE(pipes.Listen({pipeName(), "not SDDL", 0, 0}));
  EXPECT_FALSE(pipes.Listen({pipeName(), "", 0, 0}));
  // The test program is not the system account, which alone may serve by default.
  auto notSystem = Win32Pipes().Listen(specFor(pipeName()));
  ASSERT_FALSE(notSystem);
  EXPECT_TRUE(notSystem.error().IsAccessDenied()) << notSystem.error().What();
}

TEST(Win32Pipes, CloseFromAnotherThreadEndsABlockedReadAndTheOtherEndSeesTheEnd) {
  Pair p;
  ASSERT_TRUE(p.client);
  std::promise<void> reads;
  auto reading = std::async(std::launch::async, [&] {
    reads.set_value();
    return readSome(*p.client);
  });
  reads.get_future().wait();  // most often the read is under way by the close; either way it fails as closed
  p.client->Close();
  auto r = reading.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsClosed()) << r.error().What();
  EXPECT_TRUE(readSome(*p.client).error().IsClosed());
  uint8_t byte = 0;
  EXPECT_TRUE(p.client->Write({&byte, 1}).error().IsClosed());
  p.client->Close();

  auto end = readSome(*p.server);
  ASSERT_TRUE(end) << end.error().What();
  EXPECT_EQ(*end, 0u);
}

TEST(Win32Pipes, DeadlinesEndWaitsAsTimeOutsAndTheConnectionGoesOn) {
  Pair p;
  ASSERT_TRUE(p.client);
  p.client->SetReadDeadline(base::Duration(0));
  EXPECT_TRUE(readSome(*p.client).error().IsTimeout());
  p.client->SetReadDeadline(base::milliseconds(20));
  EXPECT_TRUE(readSome(*p.client).error().IsTimeout());

  // A deadline moved while a read waits reaches that read.
  p.client->ClearDeadlines();
  std::promise<void> reads;
  auto waiting = std::async(std::launch::async, [&] {
    reads.set_value();
    return readSome(*p.client);
  });
  reads.get_future().wait();
  p.client->SetReadDeadline(base::Duration(-1));
  EXPECT_TRUE(waiting.get().error().IsTimeout());

  p.client->ClearDeadlines();
  send(*p.server, "x\n");
  EXPECT_EQ(readLine(*p.client), "x\n");

  // Nobody reads the server's end: the write fills the pipe and runs into its deadline.
  p.client->SetWriteDeadline(base::milliseconds(20));
  std::vector<uint8_t> flood(16 << 20, 'f');
  auto w = p.client->Write(flood);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().IsTimeout()) << w.error().What();
}

// Neither end can end one direction alone: the refusal says so by its kind, and both
// directions carry on as before; only Close ends the stream.
TEST(Win32Pipes, CloseWriteIsRefusedForAByteModePipeAndChangesNothing) {
  Pair p;
  ASSERT_TRUE(p.client);
  send(*p.client, "before\n");
  for (Conn* end : {p.client.get(), p.server.get()}) {
    auto r = end->CloseWrite();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().IsWrongType()) << r.error().What();
  }
  EXPECT_EQ(readLine(*p.server), "before\n") << "what was written before is kept";
  send(*p.client, "still\n");
  EXPECT_EQ(readLine(*p.server), "still\n");
  send(*p.server, "back\n");
  EXPECT_EQ(readLine(*p.client), "back\n");
  p.client->Close();
  EXPECT_TRUE(p.client->CloseWrite().error().IsClosed());
  auto end = readSome(*p.server);
  ASSERT_TRUE(end) << end.error().What();
  EXPECT_EQ(*end, 0u);
}

}  // namespace pipes_test
