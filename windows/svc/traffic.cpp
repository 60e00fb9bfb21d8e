#include "windows/svc/traffic.h"

#include "base/encoding.h"
#include "platform/guid.h"

namespace windows::svc {
namespace {

constexpr size_t kBlockSize = 640;
constexpr size_t kNameAt = 120;
constexpr size_t kLogNameAt = 632;
constexpr base::Duration kReaderWait = base::seconds(3);

void putU32(std::string& block, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) block[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// "what (cause)", of the cause's kind, so the core still tells a refusal from a passing failure.
base::Error within(std::string_view what, const base::Error& cause) {
  return base::Error(std::string(what) + " (" + cause.What() + ")", cause.Kind());
}

}  // namespace

std::string TraceProperties() {
  std::string block(kBlockSize, '\0');
  putU32(block, 0, kBlockSize);   // the whole block's size
  putU32(block, 40, 1);           // clock: the query-performance counter
  putU32(block, 44, 0x00020000);  // the block carries a traced identifier
  putU32(block, 48, 64);          // buffer size in KB
  putU32(block, 52, 4);           // at least 4 buffers
  putU32(block, 56, 32);          // at most 32
  putU32(block, 64, 0x00000100);  // real-time, no log file
  putU32(block, 68, 1);           // flushed every second
  putU32(block, 112, kLogNameAt);
  putU32(block, 116, kNameAt);
  std::string name = base::Utf16LeFromUtf8(kTraceName).value_or(std::string());
  block.replace(kNameAt, name.size(), name);
  return block;
}

void StopTraffic(platform::EventTracing& tracing) { (void)tracing.Stop(kTraceName); }

Traffic::Traffic(platform::EventTracing& tracing, AskPath ask, std::shared_ptr<const base::Clock> clock)
    : tracing_(tracing), clock_(std::move(clock)), count_(std::move(ask), clock_->Now()) {}

base::Result<std::unique_ptr<Traffic>> Traffic::Open(platform::EventTracing& tracing, AskPath ask,
                                                     std::shared_ptr<const base::Clock> clock) {
  std::string properties = TraceProperties();
  auto session = tracing.Start(kTraceName, properties);
  if (session && !*session) {
    // Left by an earlier run that ended without stopping it: take it over once.
    StopTraffic(tracing);
    session = tracing.Start(kTraceName, properties);
  }
  if (!session) return base::Fail(within("tracing could not start", session.error()));
  if (!*session) return base::Fail("tracing could not start (a trace of that name is running)");

  auto network = *platform::ParseGuid(kNetworkProvider);
  if (auto on = tracing.Enable(**session, network, kInformationLevel, kNetworkKeywords); !on) {
    StopTraffic(tracing);
    return base::Fail(within("Windows' network reports could not be switched on", on.error()));
  }
  // Without process starts, paths are found by asking each process instead.
  (void)tracing.Enable(**session, *platform::ParseGuid(kProcessProvider), kInformationLevel, kProcessKeywords);

  std::unique_ptr<Traffic> t(new Traffic(tracing, std::move(ask), std::move(clock)));
  auto reader =
      tracing.OpenRealTime(kTraceName, [counter = &t->count_](const platform::TraceEvent& e) { counter->Event(e); });
  if (!reader) {
    StopTraffic(tracing);
    return base::Fail(within("the reports could not be read", reader.error()));
  }
  t->reader_ = std::move(*reader);
  t->task_ = std::jthread([raw = t.get()] { raw->read(); });
  return t;
}

void Traffic::read() {
  base::Result<> ended = reader_->Process();
  {
    std::lock_guard lock(doneMu_);
    // A trace stopped by someone else ends without an error, yet nothing is counted from then
    // on: that is said too, so the view does not go quiet as if no program used the network.
    if (!ended) {
      count_.End(within("the reports stopped", ended.error()));
    } else if (!closing_) {
      count_.End(base::Error("the reports stopped (the trace was stopped)"));
    }
    done_ = true;
  }
  doneCv_.notify_all();
}

core::TrafficTake Traffic::Take() { return count_.Take(clock_->Now()); }

void Traffic::Close() {
  {
    std::lock_guard lock(doneMu_);
    if (closing_) return;
    closing_ = true;
  }
  // Without a reader it never ran: Open stopped the trace itself when the reader failed.
  if (!reader_) return;
  StopTraffic(tracing_);
  {
    std::unique_lock lock(doneMu_);
    doneCv_.wait_for(lock, kReaderWait, [&] { return done_; });
  }
  reader_->Close();
  if (task_.joinable()) task_.join();
}

Traffic::~Traffic() { Close(); }

}  // namespace windows::svc
