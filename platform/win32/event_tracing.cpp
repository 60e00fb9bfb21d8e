#include "platform/win32/event_tracing.h"

#include <atomic>
#include <cstring>

#include "platform/etw/etw_records.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// A real-time consumer: the library calls onRecord on the thread inside ProcessTrace, with the
// consumer itself as the record's context.
class Consumer final : public TraceConsumer {
 public:
  Consumer(std::shared_ptr<const EtwApi> api, std::string name, std::u16string wideName, TraceCallback callback)
      : api_(std::move(api)), name_(std::move(name)), wideName_(std::move(wideName)), callback_(std::move(callback)) {}
  ~Consumer() override { Close(); }

  base::Result<> Open() {
    etw::TraceLogfile logfile{};
    logfile.loggerName = wideName_.data();
    logfile.processTraceMode = etw::kProcessRealTime | etw::kProcessEventRecord;
    logfile.eventRecordCallback = &Consumer::onRecord;
    logfile.context = this;
    handle_ = api_->openTrace(&logfile);
    if (handle_ == etw::kInvalidProcessTrace) return base::Fail(LastError("trace: open " + quoted(name_)));
    return {};
  }

  base::Result<> Process() override {
    uint64_t handle = handle_;
    uint32_t rc = api_->processTrace(&handle, 1, nullptr, nullptr);
    if (closed_) return base::Fail(base::Error("trace: the consumer was closed", base::ErrorKind::Closed));
    if (rc != ERROR_SUCCESS) return base::Fail(Win32Error("trace: read " + quoted(name_), rc));
    return {};
  }

  // A ProcessTrace under way ends once it has handed over what it holds (the library answers
  // ERROR_CTX_CLOSE_PENDING, a success); nothing more reaches the callback from here on.
  void Close() override {
    if (closed_.exchange(true) || handle_ == etw::kInvalidProcessTrace) return;
    (void)api_->closeTrace(handle_);
  }

 private:
  static void onRecord(etw::EventRecord* record) {
    auto* self = static_cast<Consumer*>(record->userContext);
    if (!self || self->closed_) return;
    if (auto e = etw::EventFrom(*record)) self->callback_(*e);
  }

  std::shared_ptr<const EtwApi> api_;
  std::string name_;
  std::u16string wideName_;
  TraceCallback callback_;
  uint64_t handle_ = etw::kInvalidProcessTrace;
  std::atomic<bool> closed_{false};
};

}  // namespace

Win32EventTracing::Win32EventTracing(std::shared_ptr<const EtwApi> api) : api_(std::move(api)) {}

base::Result<std::optional<TraceSession>> Win32EventTracing::Start(std::string_view name, std::string_view properties) {
  std::string what = "trace: start " + quoted(name);
  auto wideName = etw::SessionName(name);
  if (!wideName) return base::Fail(base::Wrap(what, wideName.error()));
  if (auto checked = etw::CheckProperties(properties, *wideName); !checked) {
    return base::Fail(base::Wrap(what, checked.error()));
  }
  etw::PropertiesBuffer block(properties);
  uint64_t handle = 0;
  uint32_t rc = api_->startTrace(&handle, wide(*wideName), block.Get());
  if (rc == ERROR_ALREADY_EXISTS) return std::optional<TraceSession>();
  if (rc != ERROR_SUCCESS) return base::Fail(Win32Error(what, rc));
  return std::optional<TraceSession>(TraceSession{handle});
}

base::Result<> Win32EventTracing::Stop(std::string_view name) {
  std::string what = "trace: stop " + quoted(name);
  auto wideName = etw::SessionName(name);
  if (!wideName) return base::Fail(base::Wrap(what, wideName.error()));
  etw::PropertiesBuffer block(etw::ControlBlock());
  uint32_t rc = api_->controlTrace(0, wide(*wideName), block.Get(), etw::kControlStop);
  // Too little room for the session's figures still stops it.
  if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) return {};
  return base::Fail(Win32Error(what, rc));
}

base::Result<> Win32EventTracing::Enable(TraceSession session, const Guid& provider, uint8_t level,
                                         uint64_t anyKeywords) {
  etw::WinGuid g;
  std::memcpy(g.bytes, provider.bytes.data(), sizeof g.bytes);
  uint32_t rc = api_->enableTraceEx2(session.handle, &g, etw::kEnableProvider, level, anyKeywords, 0, 0, nullptr);
  if (rc != ERROR_SUCCESS) return base::Fail(Win32Error("trace: enable " + provider.ToString(), rc));
  return {};
}

base::Result<std::unique_ptr<TraceConsumer>> Win32EventTracing::OpenRealTime(std::string_view name,
                                                                             TraceCallback callback) {
  std::string what = "trace: open " + quoted(name);
  auto wideName = etw::SessionName(name);
  if (!wideName) return base::Fail(base::Wrap(what, wideName.error()));
  // Asked first, so that a session that does not run is the not-found error here, wherever the
  // library would otherwise report it (at the open or only inside Process).
  etw::PropertiesBuffer block(etw::ControlBlock());
  uint32_t rc = api_->controlTrace(0, wide(*wideName), block.Get(), etw::kControlQuery);
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return base::Fail(Win32Error(what, rc));
  auto consumer = std::make_unique<Consumer>(api_, std::string(name), *wideName, std::move(callback));
  if (auto opened = consumer->Open(); !opened) return base::Fail(opened.error());
  return std::unique_ptr<TraceConsumer>(std::move(consumer));
}

base::Result<std::shared_ptr<platform::EventTracing>> SystemEventTracing() {
  auto api = EtwApi::LoadSystem();
  if (!api) return base::Fail(api.error());
  return std::shared_ptr<platform::EventTracing>(std::make_shared<Win32EventTracing>(*api));
}

}  // namespace platform::win32
