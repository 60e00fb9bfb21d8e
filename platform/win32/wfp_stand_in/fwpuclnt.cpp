// A STAND-IN for the filtering platform's client library fwpuclnt.dll, for tests only and
// never shipped: wine has no filtering engine. It exports the functions the Windows backend
// calls and answers as Windows does (the same error codes, transactions that hold back their
// changes until the commit, dynamic sessions whose objects go with the session or its
// process, persistent objects that survive both). What it holds lives in a file in the folder
// named by CORVANE_WFP_STAND_IN, changed whole under a named mutex, so every process of a test
// sees one engine. It filters no traffic; drop events are planted with CorvaneStandInAddDrop
// and the service is stopped with CorvaneStandInService. A process calls it from one thread at
// a time, as the wall does under its lock.

#include "base/windows_api.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wfp/wfp_abi.h"
#include "platform/wfp/wfp_guids.h"

namespace {

using namespace platform::wfp;

constexpr uint32_t kNotRunning = 1753;  // EPT_S_NOT_REGISTERED: the engine's service is not there
constexpr uint32_t kFilterNotFound = 0x80320003, kLayerNotFound = 0x80320004, kProviderNotFound = 0x80320005,
                   kSublayerNotFound = 0x80320007, kAlreadyExists = 0x80320009, kInUse = 0x8032000A,
                   kDynamicSession = 0x8032000B, kNoTxn = 0x8032000D, kTxnInProgress = 0x8032000E,
                   kSessionAborted = 0x80320010, kTimeout = 0x80320012, kLifetimeMismatch = 0x80320016,
                   kInvalidFlags = 0x8032001E;
// A filter's flags: persistent, or boot-time (kept as a persistent one is, in force only while
// the machine starts); never both.
constexpr uint32_t kLasting = kFilterPersistent | kFilterBootTime;

using Key = std::string;  // a GUID's 16 bytes

Key keyOf(const WinGuid& g) { return Key(reinterpret_cast<const char*>(g.bytes), 16); }
WinGuid guidOf(const Key& k) {
  WinGuid g{};
  std::memcpy(g.bytes, k.data(), 16);
  return g;
}

std::string hexOf(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}
std::string bytesOf(const std::string& hex) {
  if (hex == "-") return {};
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
std::string textBytes(const char16_t* t) {
  std::string out;
  for (; t && *t; ++t) out.append(reinterpret_cast<const char*>(t), 2);
  return out;
}

struct SessionRec {
  uint64_t id = 0, pid = 0, created = 0;
  bool dynamic = false;
};
struct ProviderRec {
  uint64_t session = 0;
  uint32_t flags = 0;
  Key key;
  std::string name, description;
};
struct SublayerRec {
  uint64_t session = 0;
  uint32_t flags = 0;
  Key key, provider;
  uint32_t weight = 0;
  std::string name;
};
struct ConditionRec {
  Key field;
  uint32_t match = 0, type = 0;
  std::string value;  // inline values at their width, the rest as the bytes pointed to
};
struct FilterRec {
  uint64_t session = 0, id = 0;
  uint32_t flags = 0;
  Key key, layer, sublayer, provider;
  uint32_t weightType = 0;
  uint64_t weight = 0;
  uint32_t action = 0;
  std::string name;
  std::vector<ConditionRec> conditions;
};
struct DropRec {
  uint64_t time = 0, filterId = 0;
  uint32_t remoteV4 = 0;
  uint32_t port = 0;
  std::string app;
};
struct State {
  bool stopped = false;  // the engine's service is stopped: nothing can be opened or called
  uint64_t nextSession = 1, nextFilter = 1;
  std::vector<SessionRec> sessions;
  std::vector<ProviderRec> providers;
  std::vector<SublayerRec> sublayers;
  std::vector<FilterRec> filters;
  std::vector<DropRec> drops;
};

std::wstring folder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"CORVANE_WFP_STAND_IN", buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L".";
  return buf;
}
std::wstring stateFile() { return folder() + L"\\engine.state"; }

std::string save(const State& s) {
  std::ostringstream o;
  o << "N " << s.nextSession << ' ' << s.nextFilter << ' ' << s.stopped << '\n';
  for (auto& x : s.sessions) o << "S " << x.id << ' ' << x.pid << ' ' << x.created << ' ' << x.dynamic << '\n';
  for (auto& x : s.providers)
    o << "P " << x.session << ' ' << x.flags << ' ' << hexOf(x.key) << ' ' << hexOf(x.name) << ' '
      << hexOf(x.description) << '\n';
  for (auto& x : s.sublayers)
    o << "L " << x.session << ' ' << x.flags << ' ' << hexOf(x.key) << ' ' << hexOf(x.provider) << ' ' << x.weight
      << ' ' << hexOf(x.name) << '\n';
  for (auto& x : s.filters) {
    o << "F " << x.session << ' ' << x.id << ' ' << x.flags << ' ' << hexOf(x.key) << ' ' << hexOf(x.layer) << ' '
      << hexOf(x.sublayer) << ' ' << hexOf(x.provider) << ' ' << x.weightType << ' ' << x.weight << ' ' << x.action
      << ' ' << hexOf(x.name) << ' ' << x.conditions.size();
    for (auto& c : x.conditions) o << ' ' << hexOf(c.field) << ' ' << c.match << ' ' << c.type << ' ' << hexOf(c.value);
    o << '\n';
  }
  for (auto& x : s.drops)
    o << "D " << x.time << ' ' << x.filterId << ' ' << x.remoteV4 << ' ' << x.port << ' ' << hexOf(x.app) << '\n';
  return o.str();
}

State load(const std::string& text) {
  State s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string kind, a, b, c, d;
    l >> kind;
    if (kind == "N") {
      l >> s.nextSession >> s.nextFilter >> s.stopped;
    } else if (kind == "S") {
      SessionRec x;
      l >> x.id >> x.pid >> x.created >> x.dynamic;
      s.sessions.push_back(x);
    } else if (kind == "P") {
      ProviderRec x;
      l >> x.session >> x.flags >> a >> b >> c;
      x.key = bytesOf(a), x.name = bytesOf(b), x.description = bytesOf(c);
      s.providers.push_back(x);
    } else if (kind == "L") {
      SublayerRec x;
      l >> x.session >> x.flags >> a >> b >> x.weight >> c;
      x.key = bytesOf(a), x.provider = bytesOf(b), x.name = bytesOf(c);
      s.sublayers.push_back(x);
    } else if (kind == "F") {
      FilterRec x;
      std::string e, f, g;
      size_t n = 0;
      l >> x.session >> x.id >> x.flags >> a >> b >> c >> d >> x.weightType >> x.weight >> x.action >> e >> n;
      x.key = bytesOf(a), x.layer = bytesOf(b), x.sublayer = bytesOf(c), x.provider = bytesOf(d), x.name = bytesOf(e);
      for (size_t i = 0; i < n; ++i) {
        ConditionRec cr;
        l >> f >> cr.match >> cr.type >> g;
        cr.field = bytesOf(f), cr.value = bytesOf(g);
        x.conditions.push_back(cr);
      }
      s.filters.push_back(x);
    } else if (kind == "D") {
      DropRec x;
      l >> x.time >> x.filterId >> x.remoteV4 >> x.port >> a;
      x.app = bytesOf(a);
      s.drops.push_back(x);
    }
  }
  return s;
}

uint64_t creationOf(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime;
}

bool alive(const SessionRec& s) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(s.pid));
  if (!p) return false;
  DWORD code = 0;
  bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE && creationOf(p) == s.created;
  CloseHandle(p);
  return running;
}

template <typename V, typename P>
void eraseIf(V& v, P p) {
  std::erase_if(v, p);
}

void forget(State& s, uint64_t session, bool dynamic) {
  eraseIf(s.sessions, [&](const SessionRec& x) { return x.id == session; });
  if (!dynamic) return;
  eraseIf(s.filters, [&](const FilterRec& x) { return x.session == session; });
  eraseIf(s.sublayers, [&](const SublayerRec& x) { return x.session == session; });
  eraseIf(s.providers, [&](const ProviderRec& x) { return x.session == session; });
}

void forgetTheDead(State& s) {
  std::vector<SessionRec> dead;
  for (auto& x : s.sessions)
    if (!alive(x)) dead.push_back(x);
  for (auto& x : dead) forget(s, x.id, x.dynamic);
}

// The engine's lock: a mutex named for the state's folder, shared by every process.
HANDLE engineMutex() {
  static HANDLE m = [] {
    std::wstring name = L"Local\\corvane-wfp-stand-in-" + folder();
    for (size_t i = 6; i < name.size(); ++i)
      if (name[i] == L'\\' || name[i] == L':') name[i] = L'_';
    return CreateMutexW(nullptr, FALSE, name.c_str());
  }();
  return m;
}

bool lock(uint32_t waitMs) {
  DWORD w = WaitForSingleObject(engineMutex(), waitMs == 0 ? 15000 : waitMs);
  return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
}
void unlock() { ReleaseMutex(engineMutex()); }

State readState() {
  std::ifstream in(std::filesystem::path(stateFile()), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return load(text.str());
}

void writeState(const State& s) {
  std::wstring file = stateFile(), temp = file + L".new";
  {
    std::ofstream out(std::filesystem::path(temp), std::ios::binary | std::ios::trunc);
    out << save(s);
  }
  MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

struct Connection {
  uint64_t id = 0;
  bool dynamic = false;
  uint32_t waitMs = 0;
  std::optional<State> tx;
};

// The session of this process that holds a transaction: the engine's lock is this thread's,
// so another session's call would slip past it; Windows makes that call wait and time out.
Connection* holder = nullptr;

// Runs op on the engine's state as the session sees it, writing it back when op succeeds and
// changes it.
template <typename Op>
uint32_t withState(HANDLE h, bool change, Op op) {
  auto* s = static_cast<Connection*>(h);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->tx) return op(*s->tx);
  if (holder) return kTimeout;
  if (!lock(s->waitMs)) return kTimeout;
  State st = readState();
  forgetTheDead(st);
  uint32_t r = kSessionAborted;
  bool known = false;
  for (auto& x : st.sessions) known = known || x.id == s->id;
  if (st.stopped) {
    r = kNotRunning;
  } else if (known) {
    r = op(st);
  }
  if (r == 0 && change) writeState(st);
  unlock();
  return r;
}

template <typename V>
auto* findKey(V& v, const Key& k) {
  decltype(&v.front()) found = nullptr;
  for (auto& x : v)
    if (x.key == k) found = &x;
  return found;
}

// What the library hands out lives here until FwpmFreeMemory0.
struct Kept {
  std::vector<std::shared_ptr<void>> parts;
  template <typename T>
  T* keep(T value) {
    auto p = std::make_shared<T>(std::move(value));
    parts.push_back(p);
    return p.get();
  }
  char16_t* text(const std::string& bytes) {
    auto* t = keep(std::u16string(bytes.size() / 2, u'\0'));
    std::memcpy(t->data(), bytes.data(), bytes.size() & ~size_t{1});
    return t->data();
  }
};
std::mutex keptMu;
std::map<void*, std::unique_ptr<Kept>> handedOut;

void* handOut(std::unique_ptr<Kept> k, void* root) {
  std::lock_guard g(keptMu);
  handedOut[root] = std::move(k);
  return root;
}

ConditionRec conditionRec(const FilterCondition& c) {
  ConditionRec r;
  r.field = keyOf(c.fieldKey);
  r.match = c.matchType;
  r.type = c.value.type;
  const char* slot = reinterpret_cast<const char*>(&c.value) + 8;
  switch (c.value.type) {
    case kUint8: r.value.assign(slot, 1); break;
    case kUint16: r.value.assign(slot, 2); break;
    case kUint32: r.value.assign(slot, 4); break;
    case kUint64: r.value.assign(reinterpret_cast<const char*>(c.value.uint64), 8); break;
    case kByteBlob: r.value.assign(reinterpret_cast<const char*>(c.value.blob->data), c.value.blob->size); break;
    case kV4AddrMask: r.value.assign(reinterpret_cast<const char*>(c.value.v4), 8); break;
    case kV6AddrMask: r.value.assign(reinterpret_cast<const char*>(c.value.v6), 17); break;
    default: break;
  }
  return r;
}

FilterCondition conditionOf(const ConditionRec& r, Kept& k) {
  FilterCondition c{};
  c.fieldKey = guidOf(r.field);
  c.matchType = r.match;
  c.value.type = r.type;
  char* slot = reinterpret_cast<char*>(&c.value) + 8;
  auto* bytes = k.keep(std::vector<uint8_t>(r.value.begin(), r.value.end()));
  switch (r.type) {
    case kUint8:
    case kUint16:
    case kUint32: std::memcpy(slot, r.value.data(), r.value.size()); break;
    case kByteBlob: c.value.blob = k.keep(ByteBlob{static_cast<uint32_t>(bytes->size()), bytes->data()}); break;
    default: c.value.pointer = bytes->data(); break;
  }
  return c;
}

bool knownLayer(const Key& k) {
  static const uint8_t v4[16] = {0xd1, 0x57, 0x8d, 0xc3, 0xa7, 0x05, 0x33, 0x4c,
                                 0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82};
  static const uint8_t v6[16] = {0x3b, 0x39, 0x72, 0x4a, 0x9f, 0x31, 0xbc, 0x44,
                                 0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4};
  return k == Key(reinterpret_cast<const char*>(v4), 16) || k == Key(reinterpret_cast<const char*>(v6), 16);
}

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

EXPORT DWORD WINAPI FwpmEngineOpen0(const wchar_t*, UINT32, void*, const Session* session, HANDLE* engine) {
  if (!engine) return ERROR_INVALID_PARAMETER;
  auto s = std::make_unique<Connection>();
  s->dynamic = session && (session->flags & 1);
  s->waitMs = session ? session->txnWaitTimeoutInMSec : 0;
  if (holder) return kTimeout;
  if (!lock(s->waitMs)) return kTimeout;
  State st = readState();
  forgetTheDead(st);
  if (st.stopped) {
    unlock();
    return kNotRunning;
  }
  s->id = st.nextSession++;
  st.sessions.push_back({s->id, GetCurrentProcessId(), creationOf(GetCurrentProcess()), s->dynamic});
  writeState(st);
  unlock();
  *engine = s.release();
  return 0;
}

EXPORT DWORD WINAPI FwpmTransactionAbort0(HANDLE h) {
  auto* s = static_cast<Connection*>(h);
  if (!s) return ERROR_INVALID_HANDLE;
  if (!s->tx) return kNoTxn;
  s->tx.reset();
  holder = nullptr;
  unlock();
  return 0;
}

EXPORT DWORD WINAPI FwpmEngineClose0(HANDLE h) {
  auto* s = static_cast<Connection*>(h);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->tx) FwpmTransactionAbort0(h);
  if (!holder && lock(s->waitMs)) {
    State st = readState();
    forget(st, s->id, s->dynamic);
    forgetTheDead(st);
    writeState(st);
    unlock();
  }
  delete s;
  return 0;
}

EXPORT DWORD WINAPI FwpmTransactionBegin0(HANDLE h, UINT32) {
  auto* s = static_cast<Connection*>(h);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->tx) return kTxnInProgress;
  if (holder) return kTimeout;
  if (!lock(s->waitMs)) return kTimeout;
  State st = readState();
  forgetTheDead(st);
  bool known = false;
  for (auto& x : st.sessions) known = known || x.id == s->id;
  if (st.stopped || !known) {
    unlock();
    return st.stopped ? kNotRunning : kSessionAborted;
  }
  s->tx = std::move(st);
  holder = s;
  return 0;
}

EXPORT DWORD WINAPI FwpmTransactionCommit0(HANDLE h) {
  auto* s = static_cast<Connection*>(h);
  if (!s) return ERROR_INVALID_HANDLE;
  if (!s->tx) return kNoTxn;
  writeState(*s->tx);
  s->tx.reset();
  holder = nullptr;
  unlock();
  return 0;
}

EXPORT DWORD WINAPI FwpmProviderAdd0(HANDLE h, const Provider* p, void*) {
  auto* s = static_cast<Connection*>(h);
  return withState(h, true, [&](State& st) -> uint32_t {
    if (findKey(st.providers, keyOf(p->providerKey))) return kAlreadyExists;
    if ((p->flags & 1) && s->dynamic) return kDynamicSession;
    st.providers.push_back({s->id, p->flags, keyOf(p->providerKey), textBytes(p->displayData.name),
                            textBytes(p->displayData.description)});
    return 0;
  });
}

EXPORT DWORD WINAPI FwpmProviderDeleteByKey0(HANDLE h, const WinGuid* key) {
  return withState(h, true, [&](State& st) -> uint32_t {
    Key k = keyOf(*key);
    if (!findKey(st.providers, k)) return kProviderNotFound;
    for (auto& x : st.sublayers)
      if (x.provider == k) return kInUse;
    for (auto& x : st.filters)
      if (x.provider == k) return kInUse;
    eraseIf(st.providers, [&](const ProviderRec& x) { return x.key == k; });
    return 0;
  });
}

EXPORT DWORD WINAPI FwpmSubLayerAdd0(HANDLE h, const Sublayer* l, void*) {
  auto* s = static_cast<Connection*>(h);
  return withState(h, true, [&](State& st) -> uint32_t {
    if (findKey(st.sublayers, keyOf(l->subLayerKey))) return kAlreadyExists;
    bool persistent = l->flags & 1;
    if (persistent && s->dynamic) return kDynamicSession;
    SublayerRec r{s->id, l->flags, keyOf(l->subLayerKey), {}, l->weight, textBytes(l->displayData.name)};
    if (l->providerKey) {
      auto* p = findKey(st.providers, keyOf(*l->providerKey));
      if (!p) return kProviderNotFound;
      if (persistent && !(p->flags & 1)) return kLifetimeMismatch;
      r.provider = p->key;
    }
    st.sublayers.push_back(r);
    return 0;
  });
}

EXPORT DWORD WINAPI FwpmSubLayerDeleteByKey0(HANDLE h, const WinGuid* key) {
  return withState(h, true, [&](State& st) -> uint32_t {
    Key k = keyOf(*key);
    if (!findKey(st.sublayers, k)) return kSublayerNotFound;
    for (auto& x : st.filters)
      if (x.sublayer == k) return kInUse;
    eraseIf(st.sublayers, [&](const SublayerRec& x) { return x.key == k; });
    return 0;
  });
}

namespace {
// An enumeration: what it will hand out, taken when it was made.
struct Enumeration {
  std::vector<SublayerRec> sublayers;
  std::vector<DropRec> drops;
  size_t next = 0;
};
}  // namespace

EXPORT DWORD WINAPI FwpmSubLayerCreateEnumHandle0(HANDLE h, const SublayerEnumTemplate* t, HANDLE* e) {
  auto en = std::make_unique<Enumeration>();
  uint32_t r = withState(h, false, [&](State& st) -> uint32_t {
    for (auto& x : st.sublayers)
      if (!t || !t->providerKey || x.provider == keyOf(*t->providerKey)) en->sublayers.push_back(x);
    return 0;
  });
  if (r == 0) *e = en.release();
  return r;
}

EXPORT DWORD WINAPI FwpmSubLayerEnum0(HANDLE, HANDLE e, UINT32 wanted, Sublayer*** entries, UINT32* got) {
  auto* en = static_cast<Enumeration*>(e);
  auto k = std::make_unique<Kept>();
  auto* list = k->keep(std::vector<Sublayer*>());
  for (; en->next < en->sublayers.size() && list->size() < wanted; ++en->next) {
    const auto& x = en->sublayers[en->next];
    Sublayer l{};
    l.subLayerKey = guidOf(x.key);
    l.displayData.name = k->text(x.name);
    l.flags = static_cast<uint16_t>(x.flags);
    if (!x.provider.empty()) l.providerKey = k->keep(guidOf(x.provider));
    l.weight = static_cast<uint16_t>(x.weight);
    list->push_back(k->keep(l));
  }
  *got = static_cast<UINT32>(list->size());
  list->push_back(nullptr);
  *entries = static_cast<Sublayer**>(handOut(std::move(k), list->data()));
  return 0;
}

EXPORT DWORD WINAPI FwpmSubLayerDestroyEnumHandle0(HANDLE, HANDLE e) {
  delete static_cast<Enumeration*>(e);
  return 0;
}

EXPORT DWORD WINAPI FwpmFilterAdd0(HANDLE h, const Filter* f, void*, UINT64* id) {
  auto* s = static_cast<Connection*>(h);
  return withState(h, true, [&](State& st) -> uint32_t {
    if (findKey(st.filters, keyOf(f->filterKey))) return kAlreadyExists;
    if (!knownLayer(keyOf(f->layerKey))) return kLayerNotFound;
    if ((f->flags & kLasting) == kLasting) return kInvalidFlags;
    bool persistent = f->flags & kLasting;
    if (persistent && s->dynamic) return kDynamicSession;
    auto* l = findKey(st.sublayers, keyOf(f->subLayerKey));
    if (!l) return kSublayerNotFound;
    FilterRec r;
    if (f->providerKey) {
      auto* p = findKey(st.providers, keyOf(*f->providerKey));
      if (!p) return kProviderNotFound;
      if (persistent && !(p->flags & 1)) return kLifetimeMismatch;
      r.provider = p->key;
    }
    if (persistent && !(l->flags & 1)) return kLifetimeMismatch;
    r.session = s->id;
    r.id = st.nextFilter++;
    r.flags = f->flags;
    r.key = keyOf(f->filterKey);
    r.layer = keyOf(f->layerKey);
    r.sublayer = l->key;
    r.weightType = f->weight.type;
    if (f->weight.type == kUint64) r.weight = *f->weight.uint64;
    if (f->weight.type == kUint8) r.weight = f->weight.uint8;
    r.action = f->action.type;
    r.name = textBytes(f->displayData.name);
    for (uint32_t i = 0; i < f->numFilterConditions; ++i) r.conditions.push_back(conditionRec(f->filterCondition[i]));
    if (id) *id = r.id;
    st.filters.push_back(std::move(r));
    return 0;
  });
}

EXPORT DWORD WINAPI FwpmFilterDeleteByKey0(HANDLE h, const WinGuid* key) {
  return withState(h, true, [&](State& st) -> uint32_t {
    Key k = keyOf(*key);
    if (!findKey(st.filters, k)) return kFilterNotFound;
    eraseIf(st.filters, [&](const FilterRec& x) { return x.key == k; });
    return 0;
  });
}

EXPORT DWORD WINAPI FwpmFilterGetByKey0(HANDLE h, const WinGuid* key, Filter** out) {
  return withState(h, false, [&](State& st) -> uint32_t {
    auto* r = findKey(st.filters, keyOf(*key));
    if (!r) return kFilterNotFound;
    auto k = std::make_unique<Kept>();
    Filter f{};
    f.filterKey = guidOf(r->key);
    f.displayData.name = k->text(r->name);
    f.flags = r->flags;
    if (!r->provider.empty()) f.providerKey = k->keep(guidOf(r->provider));
    f.layerKey = guidOf(r->layer);
    f.subLayerKey = guidOf(r->sublayer);
    f.weight.type = r->weightType;
    if (r->weightType == kUint64) f.weight.uint64 = k->keep(r->weight);
    if (r->weightType == kUint8) f.weight.uint8 = static_cast<uint8_t>(r->weight);
    auto* conditions = k->keep(std::vector<FilterCondition>());
    for (auto& c : r->conditions) conditions->push_back(conditionOf(c, *k));
    f.numFilterConditions = static_cast<uint32_t>(conditions->size());
    f.filterCondition = conditions->empty() ? nullptr : conditions->data();
    f.action.type = r->action;
    f.filterId = r->id;
    Filter* kept = k->keep(f);
    *out = static_cast<Filter*>(handOut(std::move(k), kept));
    return 0;
  });
}

EXPORT DWORD WINAPI FwpmNetEventCreateEnumHandle0(HANDLE h, const NetEventEnumTemplate*, HANDLE* e) {
  auto en = std::make_unique<Enumeration>();
  uint32_t r = withState(h, false, [&](State& st) -> uint32_t {
    en->drops = st.drops;
    return 0;
  });
  if (r == 0) *e = en.release();
  return r;
}

EXPORT DWORD WINAPI FwpmNetEventEnum0(HANDLE, HANDLE e, UINT32 wanted, NetEvent*** entries, UINT32* got) {
  auto* en = static_cast<Enumeration*>(e);
  auto k = std::make_unique<Kept>();
  auto* list = k->keep(std::vector<NetEvent*>());
  for (; en->next < en->drops.size() && list->size() < wanted; ++en->next) {
    const auto& d = en->drops[en->next];
    NetEvent ev{};
    ev.type = kNetEventClassifyDrop;
    ev.header.timeStamp = {static_cast<uint32_t>(d.time), static_cast<uint32_t>(d.time >> 32)};
    ev.header.flags = kNetEventRemoteAddrSet | kNetEventRemotePortSet | kNetEventIpVersionSet;
    ev.header.remoteAddrV4 = d.remoteV4;
    ev.header.remotePort = static_cast<uint16_t>(d.port);
    if (!d.app.empty()) {
      auto* bytes = k->keep(std::vector<uint8_t>(d.app.begin(), d.app.end()));
      ev.header.flags |= kNetEventAppIdSet;
      ev.header.appId = {static_cast<uint32_t>(bytes->size()), bytes->data()};
    }
    ev.classifyDrop = k->keep(ClassifyDrop{d.filterId, 0});
    list->push_back(k->keep(ev));
  }
  *got = static_cast<UINT32>(list->size());
  list->push_back(nullptr);
  *entries = static_cast<NetEvent**>(handOut(std::move(k), list->data()));
  return 0;
}

EXPORT DWORD WINAPI FwpmNetEventDestroyEnumHandle0(HANDLE, HANDLE e) {
  delete static_cast<Enumeration*>(e);
  return 0;
}

// The real library names the file by its device path, in lower case; the stand-in lowers the
// path it is given and puts its own device in front.
EXPORT DWORD WINAPI FwpmGetAppIdFromFileName0(const wchar_t* file, ByteBlob** appId) {
  if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) return GetLastError();
  std::wstring id = std::wstring(L"\\device\\standin") + (file[0] && file[1] == L':' ? file + 2 : file);
  for (auto& ch : id) ch = static_cast<wchar_t>(towlower(ch));
  auto k = std::make_unique<Kept>();
  auto* bytes = k->keep(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(id.c_str()),
                                             reinterpret_cast<const uint8_t*>(id.c_str() + id.size() + 1)));
  auto* blob = k->keep(ByteBlob{static_cast<uint32_t>(bytes->size()), bytes->data()});
  *appId = static_cast<ByteBlob*>(handOut(std::move(k), blob));
  return 0;
}

EXPORT void WINAPI FwpmFreeMemory0(void** p) {
  if (!p || !*p) return;
  std::lock_guard g(keptMu);
  handedOut.erase(*p);
  *p = nullptr;
}

// For tests: the engine records a drop of a connection to remote (IPv4, host byte order) by
// the filter with the number, at the time (FILETIME).
EXPORT DWORD WINAPI CorvaneStandInAddDrop(UINT64 time, UINT64 filterId, UINT32 remoteV4, UINT16 port,
                                          const wchar_t* app) {
  if (!lock(0)) return kTimeout;
  State st = readState();
  std::string bytes;
  if (app && *app) bytes.assign(reinterpret_cast<const char*>(app), (wcslen(app) + 1) * 2);
  st.drops.push_back({time, filterId, remoteV4, port, bytes});
  writeState(st);
  unlock();
  return 0;
}

// For tests: the engine's service stops (every session ends, only persistent objects stay, and
// every call fails until it starts) or starts again.
EXPORT DWORD WINAPI CorvaneStandInService(BOOL run) {
  if (holder || !lock(0)) return kTimeout;
  State st = readState();
  st.stopped = !run;
  if (!run) {
    st.sessions.clear();
    eraseIf(st.filters, [](const FilterRec& x) { return !(x.flags & kLasting); });
    eraseIf(st.sublayers, [](const SublayerRec& x) { return !(x.flags & 1); });
    eraseIf(st.providers, [](const ProviderRec& x) { return !(x.flags & 1); });
  }
  writeState(st);
  unlock();
  return 0;
}
