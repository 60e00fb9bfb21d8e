#include "platform/win32/wfp_engine.h"

#include <algorithm>

#include "platform/wfp/wfp_guids.h"
#include "platform/wfp/wfp_records.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

using wfp::FromWin;
using wfp::ToWin;

base::Result<> check(uint32_t code, std::string_view what) {
  if (code != 0) return base::Fail(WfpError(what, code));
  return {};
}

base::Result<HANDLE> openEngine(const WfpApi& api, const wfp::Session* session) {
  HANDLE h = nullptr;
  if (auto r = check(api.engineOpen(nullptr, wfp::kAuthnWinNt, nullptr, session, &h), "open the engine"); !r) {
    return base::Fail(r.error());
  }
  return h;
}

class WfpSession final : public FilterSession {
 public:
  WfpSession(std::shared_ptr<const WfpApi> api, HANDLE engine) : api_(std::move(api)), engine_(engine) {}
  ~WfpSession() override { Close(); }

  base::Result<> AddProvider(const ProviderSpec& p) override {
    auto image = wfp::EncodeProvider(p);
    if (!image) return base::Fail(image.error());
    return call([&] { return api_->providerAdd(engine_, &image->value, nullptr); }, "add provider " + p.id.ToString());
  }

  base::Result<> DeleteProvider(const Guid& id) override {
    auto key = ToWin(id);
    return call([&] { return api_->providerDeleteByKey(engine_, &key); }, "delete provider " + id.ToString());
  }

  base::Result<> AddSublayer(const SublayerSpec& s) override {
    auto image = wfp::EncodeSublayer(s);
    if (!image) return base::Fail(image.error());
    return call([&] { return api_->subLayerAdd(engine_, &image->value, nullptr); }, "add sublayer " + s.id.ToString());
  }

  base::Result<std::vector<Guid>> SublayersOf(const Guid& provider) override {
    auto key = ToWin(provider);
    std::vector<Guid> out;
    auto listed = enumerate("list the sublayers of " + provider.ToString(), wfp::SublayerEnumTemplate{&key}, 64,
                            api_->subLayerCreateEnumHandle, api_->subLayerEnum, api_->subLayerDestroyEnumHandle,
                            [&](const wfp::Sublayer& s) {
                              // The template already picks the provider's; the check keeps a library that ignores it
                              // honest.
                              if (s.providerKey && FromWin(*s.providerKey) == provider)
                                out.push_back(FromWin(s.subLayerKey));
                            });
    if (!listed) return base::Fail(listed.error());
    return out;
  }

  base::Result<> DeleteSublayer(const Guid& id) override {
    auto key = ToWin(id);
    return call([&] { return api_->subLayerDeleteByKey(engine_, &key); }, "delete sublayer " + id.ToString());
  }

  base::Result<uint64_t> AddRule(const RuleSpec& rule) override {
    auto image = wfp::EncodeRule(rule);
    if (!image) return base::Fail(image.error());
    uint64_t id = 0;
    auto r =
        call([&] { return api_->filterAdd(engine_, &image->value, nullptr, &id); }, "add rule " + rule.id.ToString());
    if (!r) return base::Fail(r.error());
    return id;
  }

  base::Result<> DeleteRule(const Guid& id) override {
    auto key = ToWin(id);
    return call([&] { return api_->filterDeleteByKey(engine_, &key); }, "delete rule " + id.ToString());
  }

  base::Result<LaidRule> FindRule(const Guid& id) override {
    auto key = ToWin(id);
    WfpMemory<wfp::Filter> filter(*api_);
    auto r = call([&] { return api_->filterGetByKey(engine_, &key, filter.Out()); }, "find rule " + id.ToString());
    if (!r) return base::Fail(r.error());
    return wfp::DecodeFilter(*filter.Get());
  }

  base::Result<> BeginTransaction() override {
    return call([&] { return api_->transactionBegin(engine_, 0); }, "begin a transaction");
  }
  base::Result<> CommitTransaction() override {
    return call([&] { return api_->transactionCommit(engine_); }, "commit the transaction");
  }
  base::Result<> AbortTransaction() override {
    return call([&] { return api_->transactionAbort(engine_); }, "abort the transaction");
  }

  base::Result<std::vector<DropEvent>> DropEvents() override {
    // Every event the engine keeps: from the beginning of its time to the end of it.
    wfp::NetEventEnumTemplate t{};
    t.endTime = {0xffffffffu, 0x7fffffffu};
    std::vector<DropEvent> out;
    auto listed = enumerate("list the drop events", t, 256, api_->netEventCreateEnumHandle, api_->netEventEnum,
                            api_->netEventDestroyEnumHandle, [&](const wfp::NetEvent& n) {
                              if (auto d = wfp::DecodeDrop(n)) out.push_back(std::move(*d));
                            });
    if (!listed) return base::Fail(listed.error());
    std::stable_sort(out.begin(), out.end(), [](const DropEvent& a, const DropEvent& b) { return a.time < b.time; });
    return out;
  }

  void Close() override {
    // Closing the handle aborts an open transaction and, for a dynamic session, removes
    // everything it laid.
    if (engine_) api_->engineClose(engine_);
    engine_ = nullptr;
  }

 private:
  // This side closed the session: every later call fails alike.
  static base::Error closed() { return base::Closed("filtering: the engine connection is closed"); }

  template <typename F>
  base::Result<> call(F f, std::string_view what) {
    if (!engine_) return base::Fail(closed());
    return check(f(), what);
  }

  // One listing of the engine's objects: opens its handle with the template, reads a batch at a
  // time until a short one, gives each entry to take, and closes the handle however it ends.
  template <typename Template, typename Entry, typename Take>
  base::Result<> enumerate(std::string_view what, const Template& t, uint32_t batch,
                           uint32_t(WINAPI* open)(HANDLE, const Template*, HANDLE*),
                           uint32_t(WINAPI* next)(HANDLE, HANDLE, uint32_t, Entry***, uint32_t*),
                           uint32_t(WINAPI* close)(HANDLE, HANDLE), Take take) {
    if (!engine_) return base::Fail(closed());
    HANDLE e = nullptr;
    if (auto r = check(open(engine_, &t, &e), what); !r) return r;
    base::Result<> result;
    for (;;) {
      WfpMemory<Entry*> entries(*api_);
      uint32_t got = 0;
      result = check(next(engine_, e, batch, entries.Out(), &got), what);
      if (!result) break;
      for (uint32_t i = 0; i < got; ++i) take(*entries.Get()[i]);
      if (got < batch) break;
    }
    close(engine_, e);
    return result;
  }

  std::shared_ptr<const WfpApi> api_;
  HANDLE engine_;
};

}  // namespace

WfpFilteringEngine::WfpFilteringEngine(std::shared_ptr<const WfpApi> api) : api_(std::move(api)) {}

WfpFilteringEngine::~WfpFilteringEngine() {
  if (lookup_) api_->engineClose(lookup_);
}

base::Result<std::unique_ptr<FilterSession>> WfpFilteringEngine::Open(std::string_view name,
                                                                      std::string_view description, bool dynamic) {
  auto session = wfp::EncodeSession(name, description, dynamic, kTransactionWaitMs);
  if (!session) return base::Fail(session.error());
  auto h = openEngine(*api_, &session->value);
  if (!h) return base::Fail(h.error());
  return std::unique_ptr<FilterSession>(std::make_unique<WfpSession>(api_, *h));
}

base::Result<uint64_t> WfpFilteringEngine::RuleNumber(const Guid& id) {
  std::lock_guard g(mu_);
  if (!lookup_) {
    auto h = openEngine(*api_, nullptr);
    if (!h) return base::Fail(h.error());
    lookup_ = *h;
  }
  auto key = ToWin(id);
  WfpMemory<wfp::Filter> filter(*api_);
  if (auto r = check(api_->filterGetByKey(lookup_, &key, filter.Out()), "find rule " + id.ToString()); !r) {
    return base::Fail(r.error());
  }
  return filter.Get()->filterId;
}

base::Result<std::shared_ptr<FilteringEngine>> SystemFilteringEngine() {
  auto api = WfpApi::LoadSystem();
  if (!api) return base::Fail(api.error());
  return std::shared_ptr<FilteringEngine>(std::make_shared<WfpFilteringEngine>(*api));
}

base::Result<std::string> WfpAppId(const WfpApi& api, std::string_view file) {
  auto wide = Widen(file);
  if (!wide) return base::Fail(base::Wrap("filtering: application identifier of " + std::string(file), wide.error()));
  WfpMemory<wfp::ByteBlob> blob(api);
  if (auto r =
          check(api.getAppIdFromFileName(wide->c_str(), blob.Out()), "application identifier of " + std::string(file));
      !r) {
    return base::Fail(r.error());
  }
  return wfp::AppIdText(*blob.Get());
}

}  // namespace platform::win32
