#pragma once

// A fresh stand-in PC with the real service program installed and started under the PC's
// service manager, as the service benchmarks use it.

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bench/book_of.h"
#include "bench/load.h"
#include "platform/model/pipes.h"
#include "platform/model/service_manager.h"
#include "platform/stand_in_pc.h"
#include "windows/svc/pipe_core.h"
#include "windows/svc/service_control.h"

namespace bench {

inline const std::string kStateLine = "{\"op\":\"state\"}\n";

inline bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// A fresh stand-in PC with the service program installed where the installer puts it and a
// book of the given size in its data folder; removed with its service stopped.
class FreshPc {
 public:
  explicit FreshPc(int programs) : root_(makeRoot()), pc_(root_), manager_(pc_) {
    if (root_.empty()) return;
    Select();
    std::string svc = root_ + "/drive/c/Program Files/Corvane/corvane-svc.exe";
    std::string book = root_ + ".book.json";
    std::ofstream(book) << bench::BookOf(programs);
    ok_ = Sh("'" CORVANE_PC_TOOL "' new '" + root_ + "' >/dev/null") &&
          std::filesystem::create_directories(std::filesystem::path(svc).parent_path()) &&
          (std::filesystem::copy_file(CORVANE_SVC_PROGRAM, svc), true) &&
          Sh("'" CORVANE_PC_TOOL "' service install '" + svc + "' >/dev/null") &&
          Sh("'" CORVANE_PC_TOOL "' data-put book.json <'" + book + "'");
    std::filesystem::remove(book);
  }
  ~FreshPc() {
    if (root_.empty()) return;
    (void)manager_.Stop(windows::svc::kServiceName, base::seconds(60));
    // The PC and the folder made for it, which holds nothing else.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(root_).parent_path(), ec);
  }
  bool Ok() const { return ok_; }

  // Names this PC to the corvane-pc tool and to the programs started from here.
  void Select() const { ::setenv("CORVANE_PC", root_.c_str(), 1); }

  // Where the service's pipe is on the host.
  std::string PipeSocket() const {
    return platform::model::ModelPipes(pc_).Unix().SocketPath(windows::svc::kPipeName).value_or("");
  }

  // Seconds from the start to the first state reply; negative when it failed.
  double ColdStart() {
    // The service finds its PC through the environment it inherits at the start.
    Select();
    auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    auto started = manager_.Start(windows::svc::kServiceName, base::seconds(60));
    if (!started || started->state != platform::ServiceState::Running) return -1;
    platform::model::ModelPipes pipes(pc_);
    while (elapsed() < 120) {
      if (auto conn = pipes.Dial(windows::svc::kPipeName, base::seconds(60))) {
        if (answered(**conn)) return elapsed();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }

  // CPU seconds per tick over `ticks` ticks at rest, after it settled: of the service process,
  // and of what `reference` counts (CPU seconds so far) over the same window; negative when the
  // service's CPU could not be read.
  struct Rest {
    double service = 0, reference = 0;
  };
  Rest RestCpu(int ticks, const std::function<double()>& reference) {
    int64_t pid = servicePid();
    std::this_thread::sleep_for(Load(std::chrono::seconds(4), std::chrono::seconds(1)));
    double before = ProcessCpu(pid), referenceBefore = reference();
    std::this_thread::sleep_for(std::chrono::seconds(2 * ticks));
    double after = ProcessCpu(pid), referenceAfter = reference();
    if (before < 0 || after < 0) return {-1, -1};
    return {(after - before) / ticks, (referenceAfter - referenceBefore) / ticks};
  }

  // CPU seconds of the whole process so far, from its CPU-time clock: every thread it ran,
  // those that already ended too, to the nanosecond; negative when it cannot be read.
  static double ProcessCpu(int64_t pid) {
    clockid_t clock;
    if (pid <= 0 || ::clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0) return -1;
    return CpuOfClock(clock);
  }

  // CPU seconds so far on a CPU-time clock, negative when it cannot be read.
  static double CpuOfClock(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

 private:
  // The PC's folder inside a new one of its own; empty, said on stderr, when none could be made.
  static std::string makeRoot() {
    char tmpl[] = "/tmp/corvane-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::fprintf(stderr, "fresh pc: cannot make a folder in /tmp: %s\n", ::strerror(errno));
      return {};
    }
    return std::string(tmpl) + "/pc";
  }

  static bool answered(platform::Conn& conn) {
    if (!conn.Write({reinterpret_cast<const uint8_t*>(kStateLine.data()), kStateLine.size()})) return false;
    std::string reply;
    char buf[65536];
    while (reply.empty() || reply.back() != '\n') {
      auto n = conn.Read({reinterpret_cast<uint8_t*>(buf), sizeof buf});
      if (!n || *n == 0) return false;
      reply.append(buf, *n);
    }
    return reply.find("\"ok\":true") != std::string::npos;
  }

  int64_t servicePid() const {
    std::ifstream in(pc_.StatePath("services/Corvane/status.json"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = text.find("\"pid\":");
    return at == std::string::npos ? 0 : std::stoll(text.substr(at + 6));
  }

  std::string root_;
  platform::StandInPc pc_;
  platform::model::ModelServiceManager manager_;
  bool ok_ = false;
};

}  // namespace bench
