#include "platform/model/event_trace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/address.h"
#include "base/encoding.h"
#include "base/json.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

// The properties block: the node header's size, client context and flags; then the buffer
// settings, the logging mode, the flush timer and the two name offsets.
constexpr size_t kHeaderEnd = 120;
constexpr size_t kSizeAt = 0, kClockAt = 40, kFlagsAt = 44, kBufferAt = 48, kMinBuffersAt = 52, kMaxBuffersAt = 56,
                 kModeAt = 64, kLogNameAt = 112, kNameAt = 116;
constexpr uint32_t kTracedGuid = 0x00020000;
constexpr uint32_t kRealTime = 0x00000100;

constexpr std::string_view kIncorrect = "the parameter is incorrect";
constexpr std::string_view kDenied = "access is denied";
constexpr size_t kLargestEvent = 65536;

struct enabledRec {
  std::string provider;
  uint32_t level = 0;
  uint64_t keywords = 0;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("provider", &enabledRec::provider), Field("level", &enabledRec::level),
                      Field("keywords", &enabledRec::keywords)};
  }
};

struct sessionRec {
  std::string name;
  uint64_t handle = 0;
  base::List<enabledRec> providers;
  base::List<std::string> consumers;  // socket files under trace/
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &sessionRec::name), Field("handle", &sessionRec::handle),
                      Field("providers", &sessionRec::providers), Field("consumers", &sessionRec::consumers)};
  }
};

struct traceState {
  base::List<sessionRec> sessions;
  uint64_t next = 1;
  bool refuseStart = false;
  base::List<std::string> refusedProviders;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("sessions", &traceState::sessions), Field("next", &traceState::next),
                      Field("refuseStart", &traceState::refuseStart),
                      Field("refusedProviders", &traceState::refusedProviders)};
  }
};

base::Result<traceState> load(const std::string& file) {
  auto text = ReadState(file);
  if (!text) {
    if (text.error().IsNotFound()) return traceState{};
    return base::Fail(base::Wrap("trace", text.error()));
  }
  auto s = base::json::Decode<traceState>(*text);
  if (!s) return base::Fail(base::Wrap("trace", s.error()));
  return s;
}

base::Result<> store(const std::string& file, const traceState& s) {
  if (auto w = WriteState(file, base::json::Encode(s)); !w) return base::Fail(base::Wrap("trace", w.error()));
  return {};
}

sessionRec* named(traceState& s, std::string_view name) {
  for (sessionRec& r : s.sessions) {
    if (winpath::EqualFold(r.name, name)) return &r;
  }
  return nullptr;
}

uint32_t u32At(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

void putLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

uint64_t getLe(std::string_view b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

// A UTF-16 text at `at` that ends in a zero character inside the block; its length in
// characters, or nothing.
std::optional<size_t> wideTextAt(std::string_view block, size_t at) {
  if (at < kHeaderEnd || at % 2 != 0) return std::nullopt;
  for (size_t i = at; i + 1 < block.size(); i += 2) {
    if (block[i] == 0 && block[i + 1] == 0) return (i - at) / 2;
  }
  return std::nullopt;
}

// Whether Windows would take the block for a real-time session.
bool wellFormed(std::string_view p) {
  if (p.size() < kHeaderEnd + 4 || u32At(p, kSizeAt) != p.size()) return false;
  if ((u32At(p, kFlagsAt) & kTracedGuid) == 0 || u32At(p, kClockAt) > 3) return false;
  if ((u32At(p, kModeAt) & kRealTime) == 0) return false;  // the model keeps no log files
  uint32_t buffer = u32At(p, kBufferAt), least = u32At(p, kMinBuffersAt), most = u32At(p, kMaxBuffersAt);
  if (buffer == 0 || buffer > 1024 || (most != 0 && least > most)) return false;
  if (!wideTextAt(p, u32At(p, kNameAt))) return false;
  uint32_t logName = u32At(p, kLogNameAt);
  if (logName != 0) {
    auto length = wideTextAt(p, logName);
    if (!length || *length != 0) return false;  // real-time: no log file is named
  }
  return true;
}

// Event datagrams: a kind letter, then for an event its provider, number, level, keywords
// and data; for a break the text.
constexpr char kEvent = 'E', kStopped = 'S', kBroken = 'B';

std::string eventDatagram(const TraceEvent& e) {
  std::string d(1, kEvent);
  d.append(reinterpret_cast<const char*>(e.provider.bytes.data()), e.provider.bytes.size());
  putLe(d, e.id, 2);
  putLe(d, e.level, 1);
  putLe(d, e.keywords, 8);
  d += e.data;
  return d;
}

constexpr size_t kEventHead = 1 + 16 + 2 + 1 + 8;

TraceEvent eventFrom(std::string_view d) {
  TraceEvent e;
  std::memcpy(e.provider.bytes.data(), d.data() + 1, 16);
  e.id = static_cast<uint16_t>(getLe(d, 17, 2));
  e.level = static_cast<uint8_t>(getLe(d, 19, 1));
  e.keywords = getLe(d, 20, 8);
  e.data = std::string(d.substr(kEventHead));
  return e;
}

base::Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un a{};
  if (path.size() >= sizeof a.sun_path) return base::Fail("trace: stand-in PC path too long for a socket");
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  return a;
}

// Sends one datagram to each socket; how many took it. A consumer whose process is gone, or
// whose queue stays full for a second, loses it, as a real-time consumer that falls behind does.
size_t sendAll(const std::vector<std::string>& sockets, const std::string& datagram) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  timeval limit{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  size_t sent = 0;
  for (const std::string& path : sockets) {
    auto a = addressOf(path);
    if (!a) continue;
    ssize_t n = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&*a), sizeof *a);
    if (n == static_cast<ssize_t>(datagram.size())) ++sent;
  }
  ::close(fd);
  return sent;
}

bool takes(const sessionRec& s, const TraceEvent& e) {
  std::string provider = e.provider.ToString();
  return std::any_of(s.providers.begin(), s.providers.end(), [&](const enabledRec& p) {
    return winpath::EqualFold(p.provider, provider) && e.level <= p.level &&
           (p.keywords == 0 || (p.keywords & e.keywords) != 0);
  });
}

class Consumer final : public TraceConsumer {
 public:
  Consumer(std::string stateFile, std::string name, std::string socketPath, int fd, int wakeRead, int wakeWrite,
           TraceCallback callback)
      : stateFile_(std::move(stateFile)),
        name_(std::move(name)),
        path_(std::move(socketPath)),
        fd_(fd),
        wakeRead_(wakeRead),
        wakeWrite_(wakeWrite),
        callback_(std::move(callback)) {}
  ~Consumer() override {
    Close();
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }

  base::Result<> Process() override {
    std::string buffer(kLargestEvent + kEventHead, '\0');
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return base::Fail("trace: the consumer cannot wait");
      }
      if (p[1].revents != 0) return base::Fail("trace: the consumer was closed");
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) continue;
      std::string_view d(buffer.data(), static_cast<size_t>(n));
      if (d[0] == kStopped) return {};
      if (d[0] == kBroken) return base::Fail(std::string(d.substr(1)));
      if (d[0] == kEvent && d.size() >= kEventHead) callback_(eventFrom(d));
    }
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    (void)!::write(wakeWrite_, "x", 1);
    StateLock lock(stateFile_);
    if (auto s = load(stateFile_)) {
      if (sessionRec* r = named(*s, name_)) {
        std::erase(r->consumers, path_);
        (void)store(stateFile_, *s);
      }
    }
    ::unlink(path_.c_str());
  }

 private:
  std::string stateFile_, name_, path_;
  int fd_, wakeRead_, wakeWrite_;
  TraceCallback callback_;
  std::atomic<bool> closed_{false};
};

}  // namespace

ModelEventTracing::ModelEventTracing(StandInPc pc) : pc_(std::move(pc)) {}

std::string ModelEventTracing::stateFile() const { return pc_.StatePath("trace/sessions.json"); }

base::Result<std::optional<TraceSession>> ModelEventTracing::Start(std::string_view name, std::string_view properties) {
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return base::Fail(s.error());
  if (s->refuseStart) return base::Fail(base::AccessDenied(std::string(kDenied)));
  if (name.empty() || !wellFormed(properties)) return base::Fail(std::string(kIncorrect));
  if (named(*s, name)) return std::optional<TraceSession>();
  sessionRec r;
  r.name = std::string(name);
  r.handle = s->next++;
  r.providers.Make();
  r.consumers.Make();
  s->sessions.push_back(r);
  if (auto w = store(stateFile(), *s); !w) return base::Fail(w.error());
  return std::optional<TraceSession>(TraceSession{r.handle});
}

base::Result<> ModelEventTracing::Stop(std::string_view name) {
  std::vector<std::string> consumers;
  {
    StateLock lock(stateFile());
    auto s = load(stateFile());
    if (!s) return base::Fail(s.error());
    sessionRec* r = named(*s, name);
    if (!r) return base::Fail(base::NotFound("no trace of that name runs"));
    consumers.assign(r->consumers.begin(), r->consumers.end());
    std::erase_if(s->sessions, [&](const sessionRec& x) { return &x == r; });
    if (auto w = store(stateFile(), *s); !w) return base::Fail(w.error());
    // Told under the lock, so no event emitted after the stop reaches them first.
    (void)sendAll(consumers, std::string(1, kStopped));
  }
  return {};
}

base::Result<> ModelEventTracing::Enable(TraceSession session, const Guid& provider, uint8_t level,
                                         uint64_t anyKeywords) {
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return base::Fail(s.error());
  auto r = std::find_if(s->sessions.begin(), s->sessions.end(),
                        [&](const sessionRec& x) { return x.handle == session.handle; });
  if (r == s->sessions.end()) return base::Fail("the handle is invalid");
  std::string id = provider.ToString();
  for (const std::string& refused : s->refusedProviders) {
    if (winpath::EqualFold(refused, id)) return base::Fail(base::AccessDenied(std::string(kDenied)));
  }
  std::erase_if(r->providers, [&](const enabledRec& p) { return winpath::EqualFold(p.provider, id); });
  r->providers.push_back(enabledRec{id, level, anyKeywords});
  return store(stateFile(), *s);
}

base::Result<std::unique_ptr<TraceConsumer>> ModelEventTracing::OpenRealTime(std::string_view name,
                                                                             TraceCallback callback) {
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return base::Fail(s.error());
  sessionRec* r = named(*s, name);
  if (!r) return base::Fail(base::NotFound("no trace of that name runs"));
  std::string path = pc_.StatePath("trace/c" + std::to_string(s->next++) + ".sock");
  auto address = addressOf(path);
  if (!address) return base::Fail(address.error());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail("trace: no socket for the consumer");
  ::unlink(path.c_str());
  int size = 4 << 20;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  int wake[2];
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return base::Fail("trace: the consumer's socket was refused");
  }
  r->consumers.push_back(path);
  if (auto w = store(stateFile(), *s); !w) {
    ::close(fd);
    ::close(wake[0]);
    ::close(wake[1]);
    ::unlink(path.c_str());
    return base::Fail(w.error());
  }
  return std::unique_ptr<TraceConsumer>(
      new Consumer(stateFile(), r->name, path, fd, wake[0], wake[1], std::move(callback)));
}

base::Result<std::vector<SessionInfo>> ModelEventTracing::Sessions() const {
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return base::Fail(s.error());
  std::vector<SessionInfo> out;
  for (const sessionRec& r : s->sessions) {
    SessionInfo info{r.name, r.handle, {}, r.consumers.size()};
    for (const enabledRec& p : r.providers) {
      if (auto g = ParseGuid(p.provider)) info.providers.push_back({*g, static_cast<uint8_t>(p.level), p.keywords});
    }
    out.push_back(std::move(info));
  }
  return out;
}

base::Result<size_t> ModelEventTracing::Emit(const TraceEvent& event) {
  if (event.data.size() > kLargestEvent) return base::Fail("trace: an event holds at most 64 KB");
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return base::Fail(s.error());
  std::vector<std::string> to;
  for (const sessionRec& r : s->sessions) {
    if (takes(r, event)) to.insert(to.end(), r.consumers.begin(), r.consumers.end());
  }
  return sendAll(to, eventDatagram(event));
}

base::Result<size_t> ModelEventTracing::Break(std::string_view name, std::string_view text) {
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return base::Fail(s.error());
  sessionRec* r = named(*s, name);
  if (!r) return base::Fail(base::NotFound("no trace of that name runs"));
  std::vector<std::string> to(r->consumers.begin(), r->consumers.end());
  return sendAll(to, std::string(1, kBroken) + std::string(text));
}

base::Result<> ModelEventTracing::Refuse(bool start, std::vector<Guid> providers) {
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return base::Fail(s.error());
  s->refuseStart = start;
  s->refusedProviders = base::List<std::string>{};
  for (const Guid& g : providers) s->refusedProviders.push_back(g.ToString());
  return store(stateFile(), *s);
}

base::Result<TraceEvent> KernelNetworkEvent(const NetworkEvent& e) {
  auto address = base::ParseAddress(e.destination);
  if (!address) return base::Fail("trace: not a numeric address: " + e.destination);
  bool v6 = address->IsV6();
  TraceEvent out;
  out.provider = *ParseGuid(KernelNetworkProvider);
  out.level = 4;
  out.keywords = v6 ? KernelNetworkIpv6 : KernelNetworkIpv4;
  uint16_t id = e.send ? 10 : 11;
  if (v6) id += 16;
  if (e.udp) id += 32;
  out.id = id;
  putLe(out.data, e.pid, 4);
  putLe(out.data, e.bytes, 4);
  auto bytes = address->Bytes();
  std::string destination(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The PC's own address: fe80::2 or 10.0.0.2.
  std::string source =
      v6 ? std::string("\xfe\x80", 2) + std::string(13, '\0') + '\x02' : std::string("\x0a\x00\x00\x02", 4);
  out.data += destination;
  out.data += source;
  out.data += static_cast<char>(e.port >> 8);
  out.data += static_cast<char>(e.port & 0xff);
  out.data += "\xc3\x50";  // source port 50000
  if (!e.udp) {
    putLe(out.data, 0, 4);  // connection start time
    putLe(out.data, 0, 4);  // end time
  }
  putLe(out.data, 0, 4);     // sequence number
  putLe(out.data, 0x2a, 8);  // connection number
  return out;
}

TraceEvent KernelProcessStart(uint32_t pid, uint32_t parent, uint32_t session, std::string_view devicePath) {
  TraceEvent out;
  out.provider = *ParseGuid(KernelProcessProvider);
  out.id = 1;
  out.level = 4;
  out.keywords = KernelProcessKeyword;
  putLe(out.data, pid, 4);
  putLe(out.data, 0x01dc6d3a5e000000ULL, 8);  // start time
  putLe(out.data, parent, 4);
  putLe(out.data, session, 4);
  putLe(out.data, 0, 4);  // flags
  out.data += base::Utf16LeFromUtf8(devicePath).value_or(std::string());
  out.data += std::string(2, '\0');
  putLe(out.data, 0, 4);             // image checksum
  putLe(out.data, 0, 4);             // link time stamp
  out.data += std::string(2, '\0');  // package name, empty
  out.data += std::string(2, '\0');  // application number in the package, empty
  return out;
}

}  // namespace platform::model
