#include "platform/model/filtering.h"

#include <algorithm>
#include <csignal>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_set>

#include "base/json.h"
#include "base/text.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"
#ifndef _WIN32
#include "platform/model/service_manager.h"
#endif

namespace platform::model {
namespace {

std::string stateFile(const StandInPc& pc) { return pc.StatePath("filtering/engine.json"); }

struct CachedEngine {
  EngineRecord record;
  std::string text;  // as written, so a change that changes nothing writes nothing
};

// The last state this process read or wrote, per file, while the file stays the same one:
// decoding is the slow part.
struct EngineCache {
  std::mutex mu;
  std::map<std::string, std::pair<FileStamp, std::shared_ptr<const CachedEngine>>> files;
};

EngineCache& cache() {
  static EngineCache c;
  return c;
}

// The files on which this thread holds a transaction: a change through another session would
// wait for itself.
std::vector<std::string>& transactionsHere() {
  thread_local std::vector<std::string> files;
  return files;
}

bool heldHere(const std::string& file) {
  return std::ranges::find(transactionsHere(), file) != transactionsHere().end();
}

base::Error waitsForItself() { return base::Error("filtering: this thread holds a transaction of another session"); }

// The state as the file holds it now; an empty engine when there is no file. The file is only
// ever replaced whole, so it can be read without the lock.
base::Result<std::shared_ptr<const CachedEngine>> loadEngine(const std::string& file) {
  FileStamp stamp = StampOf(file);
  {
    std::lock_guard g(cache().mu);
    auto it = cache().files.find(file);
    if (it != cache().files.end() && stamp.exists && it->second.first == stamp) return it->second.second;
  }
  auto text = ReadState(file);
  if (!text) {
    if (!text.error().IsNotFound()) return base::Fail(base::Wrap("filtering", text.error()));
    return std::make_shared<const CachedEngine>();
  }
  auto decoded = base::json::Decode<EngineRecord>(*text);
  if (!decoded) return base::Fail(base::Wrap("filtering: the engine's state is damaged", decoded.error()));
  auto known = std::make_shared<const CachedEngine>(CachedEngine{std::move(*decoded), std::move(*text)});
  std::lock_guard g(cache().mu);
  cache().files[file] = {stamp, known};
  return known;
}

std::string refuseFile(const std::string& stateFile) {
  return (std::filesystem::path(stateFile).parent_path() / "refuse-commits").string();
}

std::string cutFile(const std::string& stateFile) {
  return (std::filesystem::path(stateFile).parent_path() / "cut-after").string();
}

// A service process counts its writes of the state and dies at the one the cut names. Only the
// stand-in service manager starts services on the models: on Windows they are a test rig.
void cutWhenDue(const std::string& stateFile) {
#ifdef _WIN32
  (void)stateFile;
#else
  static std::atomic<uint64_t> writes = 0;
  if (!StartedByManager()) return;
  uint64_t done = ++writes;
  std::string file = cutFile(stateFile);
  auto due = ReadState(file);
  if (!due || std::to_string(done) != base::TrimSpace(*due)) return;
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::raise(SIGKILL);
#endif
}

// Writes the state when it differs from what the file held; the caller holds the lock.
base::Result<> saveEngine(const std::string& file, EngineRecord e, const std::string& before) {
  std::string after = base::json::Encode(e);
  if (after == before) return {};
  if (auto w = WriteState(file, after, Flush::Unsynced); !w) return base::Fail(base::Wrap("filtering", w.error()));
  cutWhenDue(file);
  FileStamp stamp = StampOf(file);
  std::lock_guard g(cache().mu);
  if (stamp.exists)
    cache().files[file] = {stamp, std::make_shared<const CachedEngine>(CachedEngine{std::move(e), std::move(after)})};
  return {};
}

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

bool anyDead(const EngineRecord& e) {
  return std::ranges::any_of(e.sessions, [](const SessionRecord& s) { return !alive(s); });
}

void forgetTheDead(EngineRecord& e) {
  std::vector<SessionRecord> dead;
  for (const auto& s : e.sessions) {
    if (!alive(s)) dead.push_back(s);
  }
  for (const auto& s : dead) forgetSession(e, s.id, s.dynamic);
}

template <typename List>
auto* findById(List& list, const std::string& id) {
  decltype(&list.front()) found = nullptr;
  for (auto& r : list) {
    if (r.id == id) {
      found = &r;
      break;
    }
  }
  return found;
}

base::Error notFound(std::string_view what, const Guid& id) {
  return base::NotFound("filtering: no " + std::string(what) + " " + id.ToString());
}

base::Error exists(std::string_view what, const Guid& id) {
  return base::Error("filtering: " + std::string(what) + " " + id.ToString() + " already exists");
}

base::Error notRunning() { return base::Closed("filtering: the filtering service is not running"); }

// What the engine holds only while its service runs goes when the service stops: every session
// and everything that is not persistent (boot-time rules are kept as persistent ones are).
void stopService(EngineRecord& e) {
  e.sessions.clear();
  eraseIf(e.rules, [](const RuleRecord& r) { return !r.persistent && !r.bootTime; });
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
  ModelSession(StandInPc pc, uint64_t id, bool dynamic) : pc_(std::move(pc)), id_(id), dynamic_(dynamic) {}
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
      if (s.persistent && !provider->persistent)
        return base::Fail("filtering: a persistent sublayer needs a persistent provider");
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
    auto r = read([&](const EngineRecord& e) -> base::Result<> {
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

  base::Result<uint64_t> AddRule(const RuleSpec& rule) override {
    uint64_t number = 0;
    auto added = change([&](EngineRecord& e) -> base::Result<> {
      if (rule.persistent && rule.bootTime) return base::Fail("filtering: a rule cannot be persistent and boot-time");
      bool lasting = rule.persistent || rule.bootTime;
      if (auto r = lifetime(lasting); !r) return r;
      std::string key = rule.id.ToString();
      if (hasRule(e, key)) return base::Fail(exists("rule", rule.id));
      auto* sublayer = findById(e.sublayers, rule.sublayer.ToString());
      if (!sublayer) return base::Fail(notFound("sublayer", rule.sublayer));
      auto* provider = findById(e.providers, rule.provider.ToString());
      if (!provider) return base::Fail(notFound("provider", rule.provider));
      if (lasting && (!sublayer->persistent || !provider->persistent)) {
        return base::Fail("filtering: a persistent or boot-time rule needs a persistent sublayer and provider");
      }
      RuleRecord rec;
      for (const auto& m : rule.matches) {
        if (!fitsLayer(m, rule.layer)) return base::Fail("filtering: an address condition does not fit the layer");
        rec.matches.push_back(MatchToRecord(m));
      }
      rec.id = key;
      rec.name = rule.name;
      rec.layer = LayerText(rule.layer);
      rec.sublayer = rule.sublayer.ToString();
      rec.provider = rule.provider.ToString();
      rec.weight = rule.weight;
      rec.action = ActionText(rule.action);
      rec.persistent = rule.persistent;
      rec.bootTime = rule.bootTime;
      rec.session = id_;
      rec.number = number = e.nextNumber++;
      if (tx_) tx_->ruleIds.insert(key);
      e.rules.push_back(std::move(rec));
      return {};
    });
    if (!added) return base::Fail(added.error());
    return number;
  }

  base::Result<LaidRule> FindRule(const Guid& id) override {
    LaidRule out;
    auto r = read([&](const EngineRecord& e) -> base::Result<> {
      for (const auto& rule : e.rules) {
        if (rule.id != id.ToString()) continue;
        auto spec = RuleFromRecord(rule);
        if (!spec) return base::Fail(spec.error());
        out = {std::move(*spec), rule.number};
        return {};
      }
      return base::Fail(notFound("rule", id));
    });
    if (!r) return base::Fail(r.error());
    return out;
  }

  base::Result<> DeleteRule(const Guid& id) override {
    return change([&](EngineRecord& e) -> base::Result<> {
      std::string key = id.ToString();
      if (!hasRule(e, key)) return base::Fail(notFound("rule", id));
      eraseIf(e.rules, [&](const RuleRecord& r) { return r.id == key; });
      if (tx_) tx_->ruleIds.erase(key);
      return {};
    });
  }

  base::Result<std::vector<DropEvent>> DropEvents() override {
    std::vector<DropEvent> out;
    auto r = read([&](const EngineRecord& e) -> base::Result<> {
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

  base::Result<> BeginTransaction() override {
    if (closed_) return base::Fail(closedHere());
    if (tx_) return base::Fail("filtering: a transaction is already open");
    std::string file = stateFile(pc_);
    if (heldHere(file)) return base::Fail(waitsForItself());
    auto tx = std::make_unique<Transaction>();
    tx->lock = std::make_unique<StateLock>(file);
    if (!tx->lock->Held()) return base::Fail("filtering: cannot lock the engine's state");
    auto known = loadEngine(file);
    if (!known) return base::Fail(known.error());
    tx->record = (*known)->record;
    tx->before = (*known)->text;
    forgetTheDead(tx->record);
    if (auto usable = usableIn(tx->record); !usable) return usable;
    for (const auto& r : tx->record.rules) tx->ruleIds.insert(r.id);
    transactionsHere().push_back(file);
    tx_ = std::move(tx);
    return {};
  }

  base::Result<> CommitTransaction() override {
    if (!tx_) return base::Fail("filtering: no transaction is open");
    auto tx = std::move(tx_);
    if (std::error_code ec; std::filesystem::exists(refuseFile(stateFile(pc_)), ec)) {
      endHere();
      return base::Fail("filtering: the engine refused the commit");
    }
    // Written once, still under the lock, which goes with tx at the end.
    auto saved = saveEngine(stateFile(pc_), std::move(tx->record), tx->before);
    endHere();
    return saved;
  }

  base::Result<> AbortTransaction() override {
    if (!tx_) return base::Fail("filtering: no transaction is open");
    tx_.reset();
    endHere();
    return {};
  }

  void Close() override {
    if (closed_) return;
    if (tx_) (void)AbortTransaction();
    closed_ = true;
    (void)ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
      forgetSession(e, id_, dynamic_);
      return {};
    });
  }

 private:
  // This side closed the session: every later call fails alike.
  static base::Error closedHere() { return base::Closed("filtering: the engine connection is closed"); }

  // What a transaction holds: the engine's lock, its own copy of the state and the text the
  // file held at the begin.
  struct Transaction {
    std::unique_ptr<StateLock> lock;
    EngineRecord record;
    std::string before;
    // The ids of the record's rules: a transaction that lays thousands of rules would otherwise
    // compare each new id with every one laid before it.
    std::unordered_set<std::string> ruleIds;
  };

  bool hasRule(const EngineRecord& e, const std::string& id) const {
    return tx_ ? tx_->ruleIds.contains(id) : findById(e.rules, id) != nullptr;
  }

  base::Result<> usableIn(const EngineRecord& e) const {
    if (e.stopped) return base::Fail(notRunning());
    // Sessions end with their process and with the engine's service: the handle stays dead
    // after the service runs again.
    if (!std::ranges::any_of(e.sessions, [&](const SessionRecord& s) { return s.id == id_; })) {
      return base::Fail(base::Closed("filtering: the engine connection was lost"));
    }
    return {};
  }

  // Inside a transaction on its copy, else on the engine at once.
  base::Result<> change(const std::function<base::Result<>(EngineRecord&)>& edit) {
    if (closed_) return base::Fail(closedHere());
    if (tx_) return edit(tx_->record);
    return ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
      if (auto usable = usableIn(e); !usable) return usable;
      return edit(e);
    });
  }

  base::Result<> read(const std::function<base::Result<>(const EngineRecord&)>& view) {
    if (closed_) return base::Fail(closedHere());
    if (tx_) return view(tx_->record);
    return ReadEngine(pc_, [&](const EngineRecord& e) -> base::Result<> {
      if (auto usable = usableIn(e); !usable) return usable;
      return view(e);
    });
  }

  void endHere() {
    auto& here = transactionsHere();
    if (auto it = std::ranges::find(here, stateFile(pc_)); it != here.end()) here.erase(it);
  }

  base::Result<> lifetime(bool persistent) const {
    if (persistent && dynamic_) return base::Fail("filtering: a dynamic session cannot lay persistent objects");
    return {};
  }

  StandInPc pc_;
  uint64_t id_;
  bool dynamic_;
  bool closed_ = false;
  std::unique_ptr<Transaction> tx_;
};

}  // namespace

base::Result<> ChangeEngine(const StandInPc& pc, const std::function<base::Result<>(EngineRecord&)>& edit) {
  std::string file = stateFile(pc);
  if (heldHere(file)) return base::Fail(waitsForItself());
  StateLock lock(file);
  if (!lock.Held()) return base::Fail("filtering: cannot lock the engine's state");
  auto known = loadEngine(file);
  if (!known) return base::Fail(known.error());
  EngineRecord e = (*known)->record;
  forgetTheDead(e);
  if (auto r = edit(e); !r) return r;
  return saveEngine(file, std::move(e), (*known)->text);
}

base::Result<> ReadEngine(const StandInPc& pc, const std::function<base::Result<>(const EngineRecord&)>& view) {
  auto known = loadEngine(stateFile(pc));
  if (!known) return base::Fail(known.error());
  // Forgetting the sessions of ended processes is a change, made under the lock.
  if (anyDead((*known)->record)) return ChangeEngine(pc, [&](EngineRecord& e) { return view(e); });
  return view((*known)->record);
}

ModelFilteringEngine::ModelFilteringEngine(StandInPc pc, const base::Clock& clock, ProcessOwner owner)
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
  auto r = ReadEngine(pc_, [&](const EngineRecord& e) -> base::Result<> {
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
  auto r = ReadEngine(pc_, [&](const EngineRecord& e) -> base::Result<> {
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

base::Result<> ModelFilteringEngine::StopEngineService() {
  return ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    stopService(e);
    e.stopped = true;
    return {};
  });
}

base::Result<> ModelFilteringEngine::StartEngineService() {
  return ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    e.stopped = false;
    e.booting = false;
    return {};
  });
}

base::Result<> ModelFilteringEngine::Boot() {
  return ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    stopService(e);
    e.stopped = true;
    e.booting = true;
    return {};
  });
}

base::Result<> ModelFilteringEngine::RefuseCommits(bool on) {
  std::string file = refuseFile(stateFile(pc_));
  if (!on) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return {};
  }
  return WriteState(file, "on");
}

base::Result<> ModelFilteringEngine::CutAfter(uint64_t writes) {
  std::string file = cutFile(stateFile(pc_));
  if (writes == 0) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return {};
  }
  return WriteState(file, std::to_string(writes));
}

}  // namespace platform::model
