// A STAND-IN for the system's event tracing (the trace functions of advapi32.dll), built for
// the tests as etw-standin.dll and never shipped: wine runs no trace sessions. It exports the
// controller and consumer functions the Windows backend calls, and EventRegister, EventWrite
// and EventUnregister for a test provider, and answers as Windows does (the same error codes).
//
// Sessions live in a file in the folder named by CORVANE_ETW_STAND_IN, changed whole under a
// named mutex, so they outlive the process that started them and every process of a test sees
// the same ones. Each real-time consumer has a queue file there: a provider's event, a stop
// and a breakdown are appended to the queue of every consumer they reach, and a named event
// wakes the consumer's ProcessTrace, which hands the events to its callback in order. A
// consumer whose process has gone is dropped at the next event. Sessions keep no log files.

#include "base/windows_api.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/etw/etw_abi.h"

namespace etw_standin {

using namespace platform::etw;

constexpr DWORD kInstanceNotFound = 4201;  // ERROR_WMI_INSTANCE_NOT_FOUND
constexpr DWORD kClosePending = 7007;      // ERROR_CTX_CLOSE_PENDING
constexpr uint16_t kHeader64 = 0x0040;     // EVENT_HEADER_FLAG_64_BIT_HEADER
constexpr uint64_t kConsumerBase = 0x10000;

std::wstring folder() {
  wchar_t buffer[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"CORVANE_ETW_STAND_IN", buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(buffer, n);
}

// The folder as a part of an object's name: backslashes are not allowed there.
std::wstring tag(const std::wstring& f) {
  std::wstring t = L"Local\\corvane-etw-standin-";
  for (wchar_t c : f) t += (c == L'\\' || c == L':') ? L'_' : c;
  return t;
}

std::wstring wakeName(const std::wstring& f, uint64_t id) { return tag(f) + L"-c" + std::to_wstring(id); }
std::wstring queuePath(const std::wstring& f, uint64_t id) { return f + L"\\c" + std::to_wstring(id) + L".queue"; }

struct Enabled {
  std::string provider;  // 16 bytes
  uint32_t level = 0;
  uint64_t any = 0, all = 0;
};
struct Session {
  uint64_t handle = 0;
  std::u16string name;
  std::vector<Enabled> providers;
};
struct ConsumerRec {
  uint64_t session = 0, id = 0;
  uint32_t pid = 0;
};
struct State {
  uint64_t next = 0x20;
  bool refuse = false;
  std::vector<Session> sessions;
  std::vector<ConsumerRec> consumers;
};

std::string hexOf(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    out += d[b[i] >> 4];
    out += d[b[i] & 15];
  }
  return out.empty() ? "-" : out;
}
std::string bytesOf(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

State load(const std::wstring& f) {
  State s;
  std::ifstream in(std::filesystem::path(f + L"\\sessions.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string kind;
    l >> kind;
    if (kind == "next") {
      l >> s.next;
    } else if (kind == "refuse") {
      l >> s.refuse;
    } else if (kind == "session") {
      Session x;
      std::string name;
      l >> x.handle >> name;
      std::string b = bytesOf(name);
      x.name.assign(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2);
      s.sessions.push_back(std::move(x));
    } else if (kind == "enable") {
      uint64_t handle = 0;
      Enabled e;
      std::string provider;
      l >> handle >> provider >> e.level >> e.any >> e.all;
      e.provider = bytesOf(provider);
      for (Session& x : s.sessions)
        if (x.handle == handle) x.providers.push_back(e);
    } else if (kind == "consumer") {
      ConsumerRec c;
      l >> c.session >> c.id >> c.pid;
      s.consumers.push_back(c);
    }
  }
  return s;
}

void store(const std::wstring& f, const State& s) {
  std::ostringstream out;
  out << "next " << s.next << "\nrefuse " << s.refuse << "\n";
  for (const Session& x : s.sessions) {
    out << "session " << x.handle << " " << hexOf(x.name.data(), x.name.size() * 2) << "\n";
    for (const Enabled& e : x.providers)
      out << "enable " << x.handle << " " << hexOf(e.provider.data(), 16) << " " << e.level << " " << e.any << " "
          << e.all << "\n";
  }
  for (const ConsumerRec& c : s.consumers) out << "consumer " << c.session << " " << c.id << " " << c.pid << "\n";
  std::ofstream(std::filesystem::path(f + L"\\sessions.txt"), std::ios::trunc) << out.str();
}

// The machine-wide lock over the state file and the queues.
class Locked {
 public:
  explicit Locked(const std::wstring& f) : mutex_(::CreateMutexW(nullptr, FALSE, tag(f).c_str())) {
    if (mutex_) ::WaitForSingleObject(mutex_, INFINITE);
  }
  ~Locked() {
    if (mutex_) {
      ::ReleaseMutex(mutex_);
      ::CloseHandle(mutex_);
    }
  }

 private:
  HANDLE mutex_;
};

bool sameName(const std::u16string& a, const wchar_t* b) {
  int n = static_cast<int>(std::wcslen(b));
  return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.c_str()), static_cast<int>(a.size()), b, n, TRUE) ==
         CSTR_EQUAL;
}

Session* named(State& s, const wchar_t* name) {
  for (Session& x : s.sessions)
    if (sameName(x.name, name)) return &x;
  return nullptr;
}

bool alive(uint32_t pid) {
  HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return false;
  DWORD code = 0;
  bool running = ::GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  ::CloseHandle(p);
  return running;
}

// Queue records: their length (4 bytes), a kind letter, then for an event its header and
// data, for a breakdown the error code.
constexpr char kEvent = 'E', kStop = 'S', kBreak = 'B';

void deliver(const std::wstring& f, uint64_t id, char kind, const std::string& payload) {
  std::string record(4, '\0');
  uint32_t n = static_cast<uint32_t>(1 + payload.size());
  std::memcpy(record.data(), &n, 4);
  record += kind;
  record += payload;
  HANDLE q = ::CreateFileW(queuePath(f, id).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (q == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(q, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  ::CloseHandle(q);
  HANDLE wake = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, wakeName(f, id).c_str());
  if (wake) {
    ::SetEvent(wake);
    ::CloseHandle(wake);
  }
}

void deliverToSession(const std::wstring& f, const State& s, uint64_t session, char kind, const std::string& payload) {
  for (const ConsumerRec& c : s.consumers)
    if (c.session == session) deliver(f, c.id, kind, payload);
}

// This process's consumers, by handle.
struct Local {
  uint64_t id = 0;
  uint64_t session = 0;
  EventRecordCallback callback = nullptr;
  void* context = nullptr;
  HANDLE wake = nullptr;
  HANDLE closed = nullptr;
  bool running = false;
  bool closing = false;
  ~Local() {
    if (wake) ::CloseHandle(wake);
    if (closed) ::CloseHandle(closed);
  }
};

std::mutex localMu;
std::map<uint64_t, std::shared_ptr<Local>> locals;
std::map<uint64_t, std::string> registrations;  // provider of each registration handle
uint64_t nextRegistration = 1;

std::shared_ptr<Local> local(uint64_t handle) {
  std::lock_guard lock(localMu);
  auto it = locals.find(handle);
  return it == locals.end() ? nullptr : it->second;
}

void forget(const std::wstring& f, uint64_t id) {
  Locked lock(f);
  State s = load(f);
  std::erase_if(s.consumers, [&](const ConsumerRec& c) { return c.id == id; });
  store(f, s);
  ::DeleteFileW(queuePath(f, id).c_str());
}

// The header record the system hands every consumer first.
EventRecord headerRecord(void* context) {
  static const uint8_t eventTrace[16] = {0x00, 0xd9, 0xfd, 0x68, 0x3e, 0x4a, 0xd1, 0x11,
                                         0x84, 0xf4, 0x00, 0x00, 0xf8, 0x04, 0x64, 0xe3};
  EventRecord r{};
  r.eventHeader.size = sizeof(EventHeader);
  r.eventHeader.flags = kHeader64;
  std::memcpy(r.eventHeader.providerId.bytes, eventTrace, 16);
  r.userContext = context;
  return r;
}

}  // namespace etw_standin

using namespace etw_standin;

#define ETW_EXPORT extern "C" __declspec(dllexport)

ETW_EXPORT ULONG WINAPI StartTraceW(uint64_t* handle, const wchar_t* name, TraceProperties* p) {
  std::wstring f = folder();
  if (f.empty() || !handle || !name || !p) return ERROR_INVALID_PARAMETER;
  *handle = 0;
  size_t n = std::wcslen(name);
  if (n == 0 || n > kLongestName) return ERROR_INVALID_PARAMETER;
  if (p->wnode.bufferSize < sizeof(TraceProperties)) return ERROR_BAD_LENGTH;
  if (p->loggerNameOffset < sizeof(TraceProperties) || p->loggerNameOffset + 2 * (n + 1) > p->wnode.bufferSize)
    return ERROR_BAD_LENGTH;
  if ((p->wnode.flags & kWnodeTracedGuid) == 0 || (p->logFileMode & kRealTimeMode) == 0) return ERROR_INVALID_PARAMETER;
  if (p->bufferSize == 0 || (p->maximumBuffers != 0 && p->minimumBuffers > p->maximumBuffers))
    return ERROR_INVALID_PARAMETER;
  Locked lock(f);
  State s = load(f);
  if (s.refuse) return ERROR_ACCESS_DENIED;
  if (named(s, name)) return ERROR_ALREADY_EXISTS;
  Session x;
  x.handle = s.next++;
  x.name.assign(reinterpret_cast<const char16_t*>(name), n);
  s.sessions.push_back(x);
  store(f, s);
  std::memcpy(reinterpret_cast<char*>(p) + p->loggerNameOffset, name, 2 * (n + 1));
  p->wnode.historicalContext = x.handle;
  *handle = x.handle;
  return ERROR_SUCCESS;
}

ETW_EXPORT ULONG WINAPI ControlTraceW(uint64_t handle, const wchar_t* name, TraceProperties* p, ULONG control) {
  std::wstring f = folder();
  if (f.empty() || !p) return ERROR_INVALID_PARAMETER;
  if (p->wnode.bufferSize < sizeof(TraceProperties)) return ERROR_BAD_LENGTH;
  if (control != kControlQuery && control != kControlStop) return ERROR_INVALID_PARAMETER;
  Locked lock(f);
  State s = load(f);
  Session* x = nullptr;
  if (name && *name) {
    x = named(s, name);
  } else {
    for (Session& y : s.sessions)
      if (y.handle == handle) x = &y;
  }
  if (!x) return kInstanceNotFound;
  p->wnode.historicalContext = x->handle;
  p->logFileMode = kRealTimeMode;
  ULONG rc = ERROR_SUCCESS;
  size_t room = p->loggerNameOffset >= sizeof(TraceProperties) && p->loggerNameOffset < p->wnode.bufferSize
                    ? p->wnode.bufferSize - p->loggerNameOffset
                    : 0;
  if (room >= 2 * (x->name.size() + 1)) {
    char* at = reinterpret_cast<char*>(p) + p->loggerNameOffset;
    std::memcpy(at, x->name.c_str(), 2 * (x->name.size() + 1));
  } else {
    rc = ERROR_MORE_DATA;
  }
  if (control == kControlStop) {
    uint64_t gone = x->handle;
    std::erase_if(s.sessions, [&](const Session& y) { return y.handle == gone; });
    store(f, s);
    deliverToSession(f, s, gone, kStop, {});
  }
  return rc;
}

ETW_EXPORT ULONG WINAPI EnableTraceEx2(uint64_t handle, const GUID* provider, ULONG control, UCHAR level, ULONGLONG any,
                                       ULONGLONG all, ULONG, void*) {
  std::wstring f = folder();
  if (f.empty() || !provider || handle == 0) return ERROR_INVALID_PARAMETER;
  if (control > 1) return ERROR_INVALID_PARAMETER;
  Locked lock(f);
  State s = load(f);
  Session* x = nullptr;
  for (Session& y : s.sessions)
    if (y.handle == handle) x = &y;
  if (!x) return ERROR_INVALID_HANDLE;
  std::string id(reinterpret_cast<const char*>(provider), 16);
  std::erase_if(x->providers, [&](const Enabled& e) { return e.provider == id; });
  if (control == kEnableProvider) x->providers.push_back(Enabled{id, level, any, all});
  store(f, s);
  return ERROR_SUCCESS;
}

ETW_EXPORT uint64_t WINAPI OpenTraceW(TraceLogfile* logfile) {
  std::wstring f = folder();
  if (f.empty() || !logfile) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidProcessTrace;
  }
  if (!logfile->loggerName || (logfile->processTraceMode & kProcessRealTime) == 0) {
    ::SetLastError(ERROR_BAD_PATHNAME);  // a log file, which the stand-in never writes
    return kInvalidProcessTrace;
  }
  if ((logfile->processTraceMode & kProcessEventRecord) == 0 || !logfile->eventRecordCallback) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidProcessTrace;
  }
  auto mine = std::make_shared<Local>();
  {
    Locked lock(f);
    State s = load(f);
    Session* x = named(s, reinterpret_cast<const wchar_t*>(logfile->loggerName));
    if (!x) {
      ::SetLastError(kInstanceNotFound);
      return kInvalidProcessTrace;
    }
    mine->id = s.next++;
    mine->session = x->handle;
    HANDLE q = ::CreateFileW(queuePath(f, mine->id).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    if (q == INVALID_HANDLE_VALUE) return kInvalidProcessTrace;
    ::CloseHandle(q);
    mine->wake = ::CreateEventW(nullptr, FALSE, FALSE, wakeName(f, mine->id).c_str());
    mine->closed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.consumers.push_back(ConsumerRec{x->handle, mine->id, ::GetCurrentProcessId()});
    store(f, s);
  }
  mine->callback = logfile->eventRecordCallback;
  mine->context = logfile->context;
  uint64_t handle = kConsumerBase + mine->id;
  std::lock_guard lock(localMu);
  locals[handle] = mine;
  return handle;
}

ETW_EXPORT ULONG WINAPI ProcessTrace(uint64_t* handles, ULONG count, FILETIME*, FILETIME*) {
  std::wstring f = folder();
  if (!handles || count != 1) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Local> mine = local(handles[0]);
  if (!mine) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard lock(localMu);
    if (mine->running || mine->closing) return ERROR_INVALID_HANDLE;
    mine->running = true;
  }
  EventRecord header = headerRecord(mine->context);
  mine->callback(&header);
  HANDLE q = ::CreateFileW(queuePath(f, mine->id).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ULONG rc = ERROR_SUCCESS;
  std::string pending;
  bool done = q == INVALID_HANDLE_VALUE;
  if (done) rc = ::GetLastError();
  while (!done) {
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(q, chunk, sizeof chunk, &got, nullptr) && got > 0) pending.append(chunk, got);
    size_t at = 0;
    while (!done && pending.size() - at >= 4) {
      uint32_t n = 0;
      std::memcpy(&n, pending.data() + at, 4);
      if (pending.size() - at - 4 < n) break;
      std::string_view r(pending.data() + at + 4, n);
      at += 4 + n;
      if (r[0] == kStop) {
        done = true;
      } else if (r[0] == kBreak && r.size() >= 5) {
        std::memcpy(&rc, r.data() + 1, 4);
        done = true;
      } else if (r[0] == kEvent && r.size() >= 1 + sizeof(EventHeader)) {
        EventRecord e{};
        std::memcpy(&e.eventHeader, r.data() + 1, sizeof(EventHeader));
        std::string data(r.substr(1 + sizeof(EventHeader)));
        e.bufferContext.loggerId = static_cast<uint16_t>(mine->session);
        e.userDataLength = static_cast<uint16_t>(data.size());
        e.userData = data.empty() ? nullptr : data.data();
        e.userContext = mine->context;
        mine->callback(&e);
      }
    }
    pending.erase(0, at);
    if (done) break;
    HANDLE both[] = {mine->closed, mine->wake};
    if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) {
      rc = ERROR_CANCELLED;
      done = true;
    }
  }
  if (q != INVALID_HANDLE_VALUE) ::CloseHandle(q);
  std::lock_guard lock(localMu);
  mine->running = false;
  return rc;
}

ETW_EXPORT ULONG WINAPI CloseTrace(uint64_t handle) {
  std::shared_ptr<Local> mine;
  {
    std::lock_guard lock(localMu);
    auto it = locals.find(handle);
    if (it == locals.end()) return ERROR_INVALID_HANDLE;
    mine = it->second;
    locals.erase(it);
    mine->closing = true;
  }
  ::SetEvent(mine->closed);
  forget(folder(), mine->id);
  std::lock_guard lock(localMu);
  return mine->running ? kClosePending : ERROR_SUCCESS;
}

ETW_EXPORT ULONG WINAPI EventRegister(const GUID* provider, void*, void*, uint64_t* registration) {
  if (!provider || !registration) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(localMu);
  *registration = nextRegistration++;
  registrations[*registration] = std::string(reinterpret_cast<const char*>(provider), 16);
  return ERROR_SUCCESS;
}

ETW_EXPORT ULONG WINAPI EventUnregister(uint64_t registration) {
  std::lock_guard lock(localMu);
  return registrations.erase(registration) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Written to every session that enabled the provider at the event's level (or for every level
// when the event has none) and for any of its keywords (every event when none were asked for,
// and an event without keywords always), with all of the keywords asked to be all there.
ETW_EXPORT ULONG WINAPI EventWrite(uint64_t registration, const EventDescriptor* d, ULONG count,
                                   const EventData* data) {
  std::string provider;
  {
    std::lock_guard lock(localMu);
    auto it = registrations.find(registration);
    if (it == registrations.end()) return ERROR_INVALID_HANDLE;
    provider = it->second;
  }
  if (!d || (count > 0 && !data)) return ERROR_INVALID_PARAMETER;
  EventHeader h{};
  h.size = sizeof(EventHeader);
  h.flags = kHeader64;
  h.threadId = ::GetCurrentThreadId();
  h.processId = ::GetCurrentProcessId();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  h.timeStamp = now.QuadPart;
  std::memcpy(h.providerId.bytes, provider.data(), 16);
  h.eventDescriptor = *d;
  std::string payload(reinterpret_cast<const char*>(&h), sizeof h);
  for (ULONG i = 0; i < count; ++i) payload.append(reinterpret_cast<const char*>(data[i].ptr), data[i].size);
  if (payload.size() - sizeof h > 65535) return ERROR_ARITHMETIC_OVERFLOW;
  std::wstring f = folder();
  if (f.empty()) return ERROR_SUCCESS;
  Locked lock(f);
  State s = load(f);
  size_t before = s.consumers.size();
  std::erase_if(s.consumers, [](const ConsumerRec& c) { return !alive(c.pid); });
  if (s.consumers.size() != before) store(f, s);
  for (const Session& x : s.sessions) {
    for (const Enabled& e : x.providers) {
      if (e.provider != provider) continue;
      bool level = d->level == 0 || d->level <= e.level;
      bool any = d->keyword == 0 || e.any == 0 || (d->keyword & e.any) != 0;
      bool all = d->keyword == 0 || (d->keyword & e.all) == e.all;
      if (level && any && all) deliverToSession(f, s, x.handle, kEvent, payload);
    }
  }
  return ERROR_SUCCESS;
}

// The stand-in's own exports, for the tests: refuse every start from now on (as for a caller
// who may not trace), or allow them again; make delivery to every consumer of the session end
// with the code; count the consumers of the session.
ETW_EXPORT void WINAPI EtwStandInRefuse(BOOL refuse) {
  std::wstring f = folder();
  Locked lock(f);
  State s = load(f);
  s.refuse = refuse != FALSE;
  store(f, s);
}

ETW_EXPORT ULONG WINAPI EtwStandInBreak(const wchar_t* name, ULONG code) {
  std::wstring f = folder();
  Locked lock(f);
  State s = load(f);
  Session* x = named(s, name);
  if (!x) return kInstanceNotFound;
  std::string payload(4, '\0');
  std::memcpy(payload.data(), &code, 4);
  deliverToSession(f, s, x->handle, kBreak, payload);
  return ERROR_SUCCESS;
}

ETW_EXPORT int WINAPI EtwStandInConsumers(const wchar_t* name) {
  std::wstring f = folder();
  Locked lock(f);
  State s = load(f);
  Session* x = named(s, name);
  if (!x) return -1;
  int n = 0;
  for (const ConsumerRec& c : s.consumers) n += c.session == x->handle;
  return n;
}
