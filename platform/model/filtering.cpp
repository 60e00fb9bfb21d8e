#include "platform/model/filtering.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"

namespace platform::model {
namespace {

std::string stateFile(const posix::StandInPc& pc) { return pc.StatePath("filtering/engine.json"); }

// Which file a path names now: a rename over it makes another one.
struct FileStamp {
  bool exists = false;
  uint64_t inode = 0, size = 0;
  int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return {};
  return {true, static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct CachedEngine {
  EngineRecord record;
  std::string text;
};

bool alive(const SessionRecord& s) { return ProcessOwner{s.pid, s.started}.Alive(); }

template <typename List>
void eraseIf(List& list, auto pred) {
  list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

// What a dynamic session laid goes with it.
void forgetSession(EngineRecord& e, uint64_t id, bool dynamic) {
  eraseIf(e.sessions, [&](const SessionRecord& s) { return s.id == id; });
  if (!dynamic) return;
  eraseIf(e.rules, [&](const RuleRecord& r) { return r.session == id; });
  eraseIf(e.sublayers, [&](const SublayerRecord& r) { return r.session == id; });
  eraseIf(e.providers, [&](const ProviderRecord& r) { return r.session == id; });
}

void forgetTheDead(EngineRecord& e) {
  std::vector<SessionRecord> dead;
  for (const auto& s : e.sessions) {
    if (!alive(s)) dead.push_back(s);
  }
  for (const auto& s : dead) forgetSession(e, s.id, s.dynamic);
}

template <typename Rec>
Rec* findById(base::List<Rec>& list, const std::string& id) {
  for (auto& r : list) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

base::Error notFound(std::string_view what, const Guid& id) {
  return base::NotFound("filtering: no " + std::string(what) + " " + id.ToString());
}

base::Error exists(std::string_view what, const Guid& id) {
  return base::Error("filtering: " + std::string(what) + " " + id.ToString() + " already exists");
}

base::Error notRunning() { return base::Closed("filtering: the filtering service is not running"); }

// What the engine holds only while its service runs goes when the service stops: every session
// and everything that is not persistent.
void stopService(EngineRecord& e) {
  e.sessions.clear();
  eraseIf(e.rules, [](const RuleRecord& r) { return !r.persistent; });
  eraseIf(e.sublayers, [](const SublayerRecord& r) { return !r.persistent; });
  eraseIf(e.providers, [](const ProviderRecord& r) { return !r.persistent; });
  for (auto& r : e.rules) r.session = 0;
  for (auto& r : e.sublayers) r.session = 0;
  for (auto& r : e.providers) r.session = 0;
}

bool fitsLayer(const Match& m, ConnectLayer layer) {
  if (m.field != MatchField::RemoteAddress && m.field != MatchField::LocalAddress) return true;
  return m.range.address.IsV4() == (layer == ConnectLayer::V4);
}

class ModelSession final : public FilterSession {
 public:
  ModelSession(posix::StandInPc pc, uint64_t id, bool dynamic) : pc_(std::move(pc)), id_(id), dynamic_(dynamic) {}
  ~ModelSession() override { Close(); }

  base::Result<> AddProvider(const ProviderSpec& p) override {
    return change([&](EngineRecord& e) -> base::Result<> {
      if (auto r = lifetime(p.persistent); !r) return r;
      if (findById(e.providers, p.id.ToString())) return base::Fail(exists("provider", p.id));
      ProviderRecord rec;
      rec.id = p.id.ToString();
      rec.name = p.name;
      rec.description = p.description;
      rec.persistent = p.persistent;
      rec.session = id_;
      e.providers.push_back(std::move(rec));
      return {};
    });
  }

  base::Result<> DeleteProvider(const Guid& id) override {
    return change([&](EngineRecord& e) -> base::Result<> {
      std::string key = id.ToString();
      if (!findById(e.providers, key)) return base::Fail(notFound("provider", id));
      bool used = std::ranges::any_of(e.sublayers, [&](const auto& s) { return s.provider == key; }) ||
                  std::ranges::any_of(e.rules, [&](const auto& r) { return r.provider == key; });
      if (used) return base::Fail("filtering: provider " + key + " is in use");
      eraseIf(e.providers, [&](const ProviderRecord& r) { return r.id == key; });
      return {};
    });
  }

  base::Result<> AddSublayer(const SublayerSpec& s) override {
    return change([&](EngineRecord& e) -> base::Result<> {
      if (auto r = lifetime(s.persistent); !r) return r;
      if (findById(e.sublayers, s.id.ToString())) return base::Fail(exists("sublayer", s.id));
      auto* provider = findById(e.providers, s.provider.ToString());
      if (!provider) return base::Fail(notFound("provider", s.provider));
      if (s.persistent && !provider->persistent) return base::Fail("filtering: a persistent sublayer needs a persistent provider");
      SublayerRecord rec;
      rec.id = s.id.ToString();
      rec.name = s.name;
      rec.provider = s.provider.ToString();
      rec.weight = s.weight;
      rec.persistent = s.persistent;
      rec.session = id_;
      e.sublayers.push_back(std::move(rec));
      return {};
    });
  }

  base::Result<std::vector<Guid>> SublayersOf(const Guid& provider) override {
    std::vector<Guid> out;
    auto r = change([&](EngineRecord& e) -> base::Result<> {
      for (const auto& s : e.sublayers) {
        if (s.provider == provider.ToString()) {
          if (auto g = ParseGuid(s.id)) out.push_back(*g);
        }
      }
      return {};
    });
    if (!r) return base::Fail(r.error());
    return out;
  }

  base::Result<> DeleteSublayer(const Guid& id) override {
    return change([&](EngineRecord& e) -> base::Result<> {
      std::string key = id.ToString();
      if (!findById(e.sublayers, key)) return base::Fail(notFound("sublayer", id));
      if (std::ranges::any_of(e.rules, [&](const auto& r) { return r.sublayer == key; })) {
        return base::Fail("filtering: sublayer " + key + " is in use");
      }
      eraseIf(e.sublayers, [&](const SublayerRecord& r) { return r.id == key; });
      return {};
    });
  }

  base::Result<> AddRule(const RuleSpec& rule) override {
    return change([&](EngineRecord& e) -> base::Result<> {
      if (auto r = lifetime(rule.persistent); !r) return r;
      if (findById(e.rules, rule.id.ToString())) return base::Fail(exists("rule", rule.id));
      auto* sublayer = findById(e.sublayers, rule.sublayer.ToString());
      if (!sublayer) return base::Fail(notFound("sublayer", rule.sublayer));
      auto* provider = findById(e.providers, rule.provider.ToString());
      if (!provider) return base::Fail(notFound("provider", rule.provider));
      if (rule.persistent && (!sublayer->persistent || !provider->persistent)) {
        return base::Fail("filtering: a persistent rule needs a persistent sublayer and provider");
      }
      RuleRecord rec;
      for (const auto& m : rule.matches) {
        if (!fitsLayer(m, rule.layer)) return base::Fail("filtering: an address condition does not fit the layer");
        rec.matches.push_back(MatchToRecord(m));
      }
      rec.id = rule.id.ToString();
      rec.name = rule.name;
      rec.layer = LayerText(rule.layer);
      rec.sublayer = rule.sublayer.ToString();
      rec.provider = rule.provider.ToString();
      rec.weight = rule.weight;
      rec.action = ActionText(rule.action);
      rec.persistent = rule.persistent;
      rec.session = id_;
      rec.number = e.nextNumber++;
      e.rules.push_back(std::move(rec));
      return {};
    });
  }

  base::Result<> DeleteRule(const Guid& id) override {
    return change([&](EngineRecord& e) -> base::Result<> {
      std::string key = id.ToString();
      if (!findById(e.rules, key)) return base::Fail(notFound("rule", id));
      eraseIf(e.rules, [&](const RuleRecord& r) { return r.id == key; });
      return {};
    });
  }

  base::Result<std::vector<DropEvent>> DropEvents() override {
    std::vector<DropEvent> out;
    auto r = change([&](EngineRecord& e) -> base::Result<> {
      for (const auto& d : e.drops) {
        DropEvent ev;
        ev.time = d.time;
        ev.ruleNumber = d.rule;
        ev.app = d.app;
        if (auto remote = ParseAddrPort(d.remote)) ev.remote = *remote;
        out.push_back(std::move(ev));
      }
      return {};
    });
    if (!r) return base::Fail(r.error());
    return out;
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    (void)ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
      forgetSession(e, id_, dynamic_);
      return {};
    });
  }

 private:
  base::Result<> change(const std::function<base::Result<>(EngineRecord&)>& edit) {
    if (closed_) return base::Fail("filtering: the engine connection is closed");
    return ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
      if (e.stopped) return base::Fail(notRunning());
      // Sessions end with their process and with the engine's service: the handle stays dead
      // after the service runs again.
      if (!std::ranges::any_of(e.sessions, [&](const SessionRecord& s) { return s.id == id_; })) {
        return base::Fail(base::Closed("filtering: the engine connection was lost"));
      }
      return edit(e);
    });
  }

  base::Result<> lifetime(bool persistent) const {
    if (persistent && dynamic_) return base::Fail("filtering: a dynamic session cannot lay persistent objects");
    return {};
  }

  posix::StandInPc pc_;
  uint64_t id_;
  bool dynamic_;
  bool closed_ = false;
};

}  // namespace

base::Result<> ChangeEngine(const posix::StandInPc& pc, const std::function<base::Result<>(EngineRecord&)>& edit) {
  std::string file = stateFile(pc);
  StateLock lock(file);
  if (!lock.Held()) return base::Fail("filtering: cannot lock the engine's state");
  // Decoding is the slow part, so the last state read or written is kept while the file
  // stays the same one.
  static std::mutex cacheMu;
  static std::map<std::string, std::pair<FileStamp, std::shared_ptr<const CachedEngine>>> cache;
  std::shared_ptr<const CachedEngine> known;
  FileStamp stamp = stampOf(file);
  {
    std::lock_guard g(cacheMu);
    if (auto it = cache.find(file); it != cache.end() && stamp.exists && it->second.first == stamp) known = it->second.second;
  }
  EngineRecord e;
  std::string before;
  if (known) {
    e = known->record;
    before = known->text;
  } else {
    auto text = ReadState(file);
    if (text) {
      auto decoded = base::json::Decode<EngineRecord>(*text);
      if (!decoded) return base::Fail(base::Wrap("filtering: the engine's state is damaged", decoded.error()));
      e = std::move(*decoded);
      before = base::json::Encode(e);
    } else if (!text.error().IsNotFound()) {
      return base::Fail(base::Wrap("filtering", text.error()));
    }
  }
  forgetTheDead(e);
  if (auto r = edit(e); !r) return r;
  std::string after = base::json::Encode(e);
  if (after != before) {
    if (auto w = WriteState(file, after, Flush::Unsynced); !w) return base::Fail(base::Wrap("filtering", w.error()));
    stamp = stampOf(file);
  }
  std::lock_guard g(cacheMu);
  if (stamp.exists) cache[file] = {stamp, std::make_shared<const CachedEngine>(CachedEngine{std::move(e), std::move(after)})};
  return {};
}

ModelFilteringEngine::ModelFilteringEngine(posix::StandInPc pc, const base::Clock& clock, ProcessOwner owner)
    : pc_(std::move(pc)), clock_(clock), owner_(owner) {}

base::Result<std::unique_ptr<FilterSession>> ModelFilteringEngine::Open(std::string_view name,
                                                                        std::string_view description, bool dynamic) {
  uint64_t id = 0;
  auto r = ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    if (e.stopped) return base::Fail(notRunning());
    if (owner_.started == 0) return base::Fail("filtering: the opening process does not run");
    SessionRecord s;
    s.id = id = e.nextSession++;
    s.name = std::string(name);
    s.description = std::string(description);
    s.dynamic = dynamic;
    s.pid = owner_.pid;
    s.started = owner_.started;
    e.sessions.push_back(std::move(s));
    return {};
  });
  if (!r) return base::Fail(r.error());
  return std::unique_ptr<FilterSession>(std::make_unique<ModelSession>(pc_, id, dynamic));
}

base::Result<uint64_t> ModelFilteringEngine::RuleNumber(const Guid& id) {
  uint64_t number = 0;
  auto r = ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    if (e.stopped) return base::Fail(notRunning());
    auto* rule = findById(e.rules, id.ToString());
    if (!rule) return base::Fail(notFound("rule", id));
    number = rule->number;
    return {};
  });
  if (!r) return base::Fail(r.error());
  return number;
}

base::Result<EngineRecord> ModelFilteringEngine::State() {
  EngineRecord out;
  auto r = ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    out = e;
    return {};
  });
  if (!r) return base::Fail(r.error());
  return out;
}

base::Result<> ModelFilteringEngine::Restart() {
  return ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    stopService(e);
    e.stopped = false;
    return {};
  });
}

base::Result<> ModelFilteringEngine::StopService() {
  return ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    stopService(e);
    e.stopped = true;
    return {};
  });
}

base::Result<> ModelFilteringEngine::StartService() {
  return ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    e.stopped = false;
    return {};
  });
}

}  // namespace platform::model
