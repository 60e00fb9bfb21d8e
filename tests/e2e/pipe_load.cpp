// Many clients at once against the running service's pipe: each sends its share of requests,
// one after another on its connection; a tenth of them are bad (a line that is no request, or
// one longer than the service takes), after which the client expects its connection closed
// without a reply and dials again. Prints the counts; exits 1 when a good request went
// unanswered or a bad one was answered.
//
//   pipe_load <clients> <requests>     (CORVANE_PC names the stand-in PC)
//
// With "hold", opens that many connections at once and keeps them, sending nothing, for the
// given seconds: prints "held N" once they are open, then how many the service had closed.
//
//   pipe_load hold <connections> <seconds>
//
// With "unread", keeps that many connections for the given seconds that send requests and
// never read a reply, so that the service's writes wait on them: each writes requests until its
// own write stalls too (the service has stopped reading it), and dials again whenever the
// service closed it. Prints "unread N" each time the count of such stalled connections reaches
// a new high, and at the end how often the service closed one.
//
//   pipe_load unread <connections> <seconds>
//
// With "keep", keeps that many requests of the given line waiting for the given seconds: each
// connection sends the line, reads its reply and sends it again. Prints "sent N" once every
// connection has sent its first, and at the end how many replies came.
//
//   pipe_load keep <connections> <seconds> <line>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/model/pipes.h"
#include "platform/stand_in_pc.h"
#include "windows/svc/pipe_server.h"

namespace {

using Conn = std::unique_ptr<platform::Conn>;

struct Counts {
  std::atomic<int> answered{0}, unanswered{0}, closed{0}, answeredBad{0}, dialFailures{0};
};

// Reads one reply line; empty when the connection ended first.
std::string readLine(platform::Conn& conn) {
  std::string line;
  char buf[65536];
  while (line.empty() || line.back() != '\n') {
    auto n = conn.Read({reinterpret_cast<uint8_t*>(buf), sizeof buf});
    if (!n || *n == 0) return {};
    line.append(buf, *n);
  }
  return line;
}

bool send(platform::Conn& conn, const std::string& line) {
  return conn.Write({reinterpret_cast<const uint8_t*>(line.data()), line.size()}).has_value();
}

void client(platform::Pipes& pipes, int id, int requests, Counts& c) {
  Conn conn;
  for (int i = 0; i < requests; ++i) {
    if (!conn) {
      auto dialled = pipes.Dial(windows::svc::kPipeName, base::seconds(30));
      if (!dialled) {
        ++c.dialFailures;
        ++c.unanswered;
        continue;
      }
      conn = std::move(*dialled);
    }
    bool bad = (id * requests + i) % 10 == 9;
    std::string line;
    if (!bad) {
      line = i % 2 ? R"({"op":"notices","after":0})"
                     "\n"
                   : R"({"op":"state"})"
                     "\n";
    } else if (i % 20 == 19) {
      line = std::string(windows::svc::kMaxRequestLine + 10, ' ') + "\n";
    } else {
      line = "this is no request\n";
    }
    bool sent = send(*conn, line);
    std::string reply = sent ? readLine(*conn) : std::string();
    if (bad) {
      reply.empty() ? ++c.closed : ++c.answeredBad;
      conn.reset();
    } else if (reply.starts_with("{\"ok\":true")) {
      ++c.answered;
    } else {
      ++c.unanswered;
      conn.reset();
    }
  }
}

// Opens the connections and keeps them for the seconds; 0 when every dial succeeded. Its own
// open-file limit is raised as far as it may go: the flood must outlast the service's, not ours.
void raiseFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

int hold(platform::Pipes& pipes, int connections, int seconds) {
  raiseFileLimit();
  std::vector<Conn> held;
  for (int i = 0; i < connections; ++i) {
    auto dialled = pipes.Dial(windows::svc::kPipeName, base::seconds(30));
    if (!dialled) {
      std::fprintf(stderr, "dial %d: %s\n", i, dialled.error().What().c_str());
      return 1;
    }
    held.push_back(std::move(*dialled));
  }
  std::printf("held %zu\n", held.size());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  int closed = 0;
  for (auto& conn : held) {
    conn->SetReadDeadline(base::milliseconds(1));
    uint8_t b;
    auto n = conn->Read({&b, 1});
    closed += n && *n == 0;
  }
  std::printf("closed by the service %d\n", closed);
  return 0;
}

// A connection to the service, dialled again every 100 ms until `until`; none once it passed.
Conn dialUntil(platform::Pipes& pipes, std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    if (auto dialled = pipes.Dial(windows::svc::kPipeName, base::seconds(5))) return std::move(*dialled);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

// One connection after another whose replies stay unread, until `until`. A write that stalls
// means the service waits on this client; a write that fails otherwise means it closed us.
void unreadOne(platform::Pipes& pipes, std::chrono::steady_clock::time_point until, std::atomic<int>& stalled,
               std::atomic<int>& high, std::atomic<int>& closed) {
  std::string requests;
  while (requests.size() < 16384)
    requests += R"({"op":"state"})"
                "\n";
  while (Conn conn = dialUntil(pipes, until)) {
    bool stuck = false;
    while (std::chrono::steady_clock::now() < until) {
      conn->SetWriteDeadline(base::milliseconds(500));
      auto written = conn->Write({reinterpret_cast<const uint8_t*>(requests.data()), requests.size()});
      if (written) continue;
      if (!written.error().IsTimeout()) break;
      if (!stuck) {
        stuck = true;
        int now = ++stalled;
        for (int seen = high.load(); now > seen;) {
          if (high.compare_exchange_weak(seen, now)) {
            std::printf("unread %d\n", now);
            std::fflush(stdout);
            break;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (stuck) --stalled;
    if (std::chrono::steady_clock::now() < until) ++closed;
  }
}

int unread(platform::Pipes& pipes, int connections, int seconds) {
  raiseFileLimit();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<int> stalled{0}, high{0}, closed{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < connections; ++i) {
    tasks.emplace_back([&] { unreadOne(pipes, until, stalled, high, closed); });
  }
  for (auto& t : tasks) t.join();
  std::printf("closed by the service %d\n", closed.load());
  return 0;
}

int keep(platform::Pipes& pipes, int connections, int seconds, const std::string& line) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<int> sent{0}, replies{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < connections; ++i) {
    tasks.emplace_back([&] {
      bool first = true;
      while (Conn conn = dialUntil(pipes, until)) {
        conn->SetReadDeadline(base::seconds(seconds));
        while (std::chrono::steady_clock::now() < until && send(*conn, line + "\n")) {
          if (first && ++sent == connections) {
            std::printf("sent %d\n", connections);
            std::fflush(stdout);
          }
          first = false;
          if (readLine(*conn).empty()) break;
          ++replies;
        }
      }
    });
  }
  for (auto& t : tasks) t.join();
  std::printf("replies %d\n", replies.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool holding = argc == 4 && std::string_view(argv[1]) == "hold";
  bool unreading = argc == 4 && std::string_view(argv[1]) == "unread";
  bool keeping = argc == 5 && std::string_view(argv[1]) == "keep";
  if (argc != 3 && !holding && !unreading && !keeping) {
    std::fprintf(stderr,
                 "usage: pipe_load <clients> <requests> | pipe_load hold|unread <connections> <seconds> | "
                 "pipe_load keep <connections> <seconds> <line>\n");
    return 2;
  }
  auto pc = platform::StandInPc::FromEnvironment();
  if (!pc) {
    std::fprintf(stderr, "%s\n", pc.error().What().c_str());
    return 2;
  }
  platform::model::ModelPipes pipes(*pc);
  if (holding) return hold(pipes, std::atoi(argv[2]), std::atoi(argv[3]));
  if (unreading) return unread(pipes, std::atoi(argv[2]), std::atoi(argv[3]));
  if (keeping) return keep(pipes, std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  int clients = std::atoi(argv[1]), requests = std::atoi(argv[2]);
  Counts c;
  std::vector<std::thread> tasks;
  for (int id = 0; id < clients; ++id) {
    tasks.emplace_back([&, id] { client(pipes, id, requests / clients, c); });
  }
  for (auto& t : tasks) t.join();
  std::printf("answered %d unanswered %d bad-closed %d bad-answered %d dial-failures %d\n", c.answered.load(),
              c.unanswered.load(), c.closed.load(), c.answeredBad.load(), c.dialFailures.load());
  return c.unanswered == 0 && c.answeredBad == 0 ? 0 : 1;
}
