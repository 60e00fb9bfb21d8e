// The other process of the pipe and mutex tests, one role per run:
//   pipe-echo <pipe> <sddl> <ready event>   serves the pipe as this process's own account, one
//       connection after another: each line comes back, except "stats" (answered with the
//       connections and bytes of the connections before), "who" (answered with the client's
//       process id and account as the server was told them), "bye" (answered, then the connection
//       is closed) and "quit" (answered, then the program ends)
//   pipe-squat <pipe> <ready event> <release event>   holds the name as a plain pipe of its own
//   pipe-call <pipe> <line>   dials a pipe served as this process's own account, sends the line
//       and waits for one reply line; ends with peers::kCall* by whether and how soon it came
//   mutex <name>   creates the named mutex and ends with peers::kMutex*
// A ready event is set once the pipe is there.

#include "base/windows_api.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/mutexes.h"
#include "platform/win32/pipe_identity.h"
#include "platform/win32/pipes.h"
#include "platform/win32/test_peers/peers.h"
#include "platform/win32/wide.h"

namespace win32 = platform::win32;
namespace peers = platform::win32::peers;

namespace {

void signal(const std::wstring& event) {
  win32::Handle e(OpenEventW(EVENT_MODIFY_STATE, FALSE, event.c_str()));
  if (e) SetEvent(e.Get());
}

bool send(platform::Conn& conn, const std::string& text) {
  return conn.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}).has_value();
}

enum class After { Next, Quit };

// Serves one connection; counts the bytes it read into `bytes`.
After serve(platform::Conn& conn, const platform::PipeClient& client, unsigned connections, size_t bytesBefore,
            size_t& bytes) {
  std::string pending;
  uint8_t buffer[4096];
  for (;;) {
    auto n = conn.Read(buffer);
    if (!n || *n == 0) return After::Next;
    bytes += *n;
    pending.append(reinterpret_cast<const char*>(buffer), *n);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "stats") {
        send(conn, std::to_string(connections) + " " + std::to_string(bytesBefore) + "\n");
      } else if (line == "who") {
        send(conn, std::to_string(client.process) + " " + client.account + "\n");
      } else if (line == "bye") {
        send(conn, "bye\n");
        return After::Next;
      } else if (line == "quit") {
        send(conn, "quit\n");
        return After::Quit;
      } else if (!send(conn, line + "\n")) {
        return After::Next;
      }
    }
  }
}

int pipeEcho(const std::string& name, const std::string& sddl, const std::wstring& ready) {
  auto account = win32::OwnAccount();
  if (!account) return 1;
  win32::Win32Pipes pipes(*account);
  auto listener = pipes.Listen({name, sddl, 65536, 65536});
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().What().c_str());
    return 1;
  }
  signal(ready);
  unsigned connections = 0;
  size_t bytes = 0;
  for (;;) {
    auto conn = (*listener)->Accept();
    if (!conn) return 1;
    size_t got = 0;
    After after = serve(*conn->conn, conn->client, connections, bytes, got);
    ++connections;
    bytes += got;
    if (after == After::Quit) return 0;
  }
}

int pipeSquat(const std::string& name, const std::wstring& ready, const std::wstring& release) {
  auto path = win32::PipePath(name);
  if (!path) return 1;
  win32::Handle pipe(CreateNamedPipeW(path->c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096,
                                      4096, 0, nullptr));
  if (!pipe) return 1;
  signal(ready);
  win32::Handle done(OpenEventW(SYNCHRONIZE, FALSE, release.c_str()));
  if (done) WaitForSingleObject(done.Get(), INFINITE);
  return 0;
}

int pipeCall(const std::string& name, const std::string& line) {
  auto account = win32::OwnAccount();
  if (!account) return peers::kCallUnanswered;
  win32::Win32Pipes pipes(*account);
  auto start = std::chrono::steady_clock::now();
  auto conn = pipes.Dial(name, base::seconds(10));
  if (!conn) return peers::kCallUnanswered;
  (*conn)->SetReadDeadline(base::seconds(10));
  (*conn)->SetWriteDeadline(base::seconds(10));
  if (!send(**conn, line + "\n")) return peers::kCallUnanswered;
  std::string reply;
  uint8_t buffer[4096];
  while (reply.find('\n') == std::string::npos) {
    auto n = (*conn)->Read(buffer);
    if (!n || *n == 0) return peers::kCallUnanswered;
    reply.append(reinterpret_cast<const char*>(buffer), *n);
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return took.count() <= peers::kCallWithinMs ? peers::kCallServed : peers::kCallLate;
}

int mutex(const std::string& name) {
  win32::Win32Mutexes mutexes;
  auto created = mutexes.Create(name);
  if (!created) return peers::kMutexFailed;
  return *created ? peers::kMutexNew : peers::kMutexTaken;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(win32::Narrow(argv[i]));
  if (args.size() == 4 && args[0] == "pipe-echo") return pipeEcho(args[1], args[2], argv[4]);
  if (args.size() == 4 && args[0] == "pipe-squat") return pipeSquat(args[1], argv[3], argv[4]);
  if (args.size() == 3 && args[0] == "pipe-call") return pipeCall(args[1], args[2]);
  if (args.size() == 2 && args[0] == "mutex") return mutex(args[1]);
  std::fprintf(stderr, "usage: win32_ipc_peer pipe-echo|pipe-squat|pipe-call|mutex ...\n");
  return 64;
}
