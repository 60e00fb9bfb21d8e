#include "windows/cmd/corvane-svc/machine_win32.h"

#include "platform/tcp_stream.h"
#include "platform/win32/event_tracing.h"
#include "platform/win32/wfp_engine.h"
#include "platform/win32/winhttp_client.h"
#include "windows/svc/service_control.h"

namespace windows::svcmain {
namespace {

// The engine when the system's filtering library cannot be loaded: every call fails with why,
// so the firewall layer reports it instead of running without its rules.
class AbsentFilteringEngine final : public platform::FilteringEngine {
 public:
  explicit AbsentFilteringEngine(base::Error why) : why_(std::move(why)) {}
  base::Result<std::unique_ptr<platform::FilterSession>> Open(std::string_view, std::string_view, bool) override {
    return base::Fail(why_);
  }
  base::Result<uint64_t> RuleNumber(const platform::Guid&) override { return base::Fail(why_); }

 private:
  base::Error why_;
};

std::shared_ptr<platform::FilteringEngine> systemFiltering() {
  auto engine = platform::win32::SystemFilteringEngine();
  if (!engine) return std::make_shared<AbsentFilteringEngine>(engine.error());
  return *engine;
}

// The tracing when the system's trace library cannot be loaded: every call fails with why, so
// the data-use view says so instead of showing no use at all.
class AbsentEventTracing final : public platform::EventTracing {
 public:
  explicit AbsentEventTracing(base::Error why) : why_(std::move(why)) {}
  base::Result<std::optional<platform::TraceSession>> Start(std::string_view, std::string_view) override {
    return base::Fail(why_);
  }
  base::Result<> Stop(std::string_view) override { return base::Fail(why_); }
  base::Result<> Enable(platform::TraceSession, const platform::Guid&, uint8_t, uint64_t) override {
    return base::Fail(why_);
  }
  base::Result<std::unique_ptr<platform::TraceConsumer>> OpenRealTime(std::string_view,
                                                                      platform::TraceCallback) override {
    return base::Fail(why_);
  }

 private:
  base::Error why_;
};

std::shared_ptr<platform::EventTracing> systemTracing() {
  auto tracing = platform::win32::SystemEventTracing();
  if (!tracing) return std::make_shared<AbsentEventTracing>(tracing.error());
  return *tracing;
}

}  // namespace

Machine::Machine()
    : clock_(std::make_shared<base::SystemClock>()),
      filtering_(systemFiltering()),
      driver_(std::make_shared<platform::win32::Win32WgDriver>()),
      ip_(std::make_shared<platform::win32::Win32IpConfig>()),
      tracing_(systemTracing()),
      log_(std::make_shared<platform::win32::Win32EventLog>(L"Corvane")) {}

svc::Facilities Machine::Facilities() {
  clean::Machine user;
  user.files = &files_;
  user.known = &known_;
  user.env = &env_;
  user.clock = clock_.get();
  user.registry = &registry_;
  user.processes = &processes_;
  user.programs = &programs_;
  user.drives = &drives_;
  return svc::Facilities{
      .env = env_,
      .files = files_,
      .security = security_,
      .protect = protect_,
      .devices = devices_,
      .processes = processes_,
      .pipes = pipes_,
      .filtering = filtering_,
      .driver = driver_,
      .ip = ip_,
      .clock = clock_,
      .dial = platform::TcpDialer(*clock_),
      .localPath = {},
      .https = std::make_shared<platform::win32::WinHttpClient>(*clock_),
      .ownFile = [this] { return processes_.OwnExecutable(); },
      .crash = crash_,
      .log = log_,
      .machine = user,
      .adapters = &adapters_,
      .tracing = tracing_.get(),
  };
}

}  // namespace windows::svcmain
