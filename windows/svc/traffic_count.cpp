#include "windows/svc/traffic_count.h"

#include <algorithm>

#include "base/encoding.h"
#include "platform/guid.h"
#include "platform/winpath.h"

namespace windows::svc {
namespace {

constexpr size_t kShortest = 16;
constexpr uint32_t kLastSystemPid = 4;  // 0 is the idle process, 4 the system
constexpr base::Duration kPathsFor = base::seconds(300);
constexpr uint16_t kProcessStart = 1;

uint32_t u32At(std::string_view d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
  return v;
}

const platform::Guid& networkProvider() {
  static const platform::Guid g = *platform::ParseGuid(kNetworkProvider);
  return g;
}

const platform::Guid& processProvider() {
  static const platform::Guid g = *platform::ParseGuid(kProcessProvider);
  return g;
}

struct NetworkKind {
  bool sent = false;
  bool v6 = false;
};

// The send and receive events of the network provider, for IPv4 and IPv6 over TCP and UDP.
std::optional<NetworkKind> networkKind(uint16_t id) {
  switch (id) {
    case 10:
    case 42: return NetworkKind{true, false};
    case 11:
    case 43: return NetworkKind{false, false};
    case 26:
    case 58: return NetworkKind{true, true};
    case 27:
    case 59: return NetworkKind{false, true};
    default: return std::nullopt;
  }
}

// Traffic that never leaves the PC: ::1, or any address in 127.0.0.0/8.
bool loopback(std::string_view d, bool v6) {
  if (!v6) return static_cast<uint8_t>(d[8]) == 127;
  if (d.size() <= 23) return false;
  static constexpr std::string_view one("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
  return d.substr(8, 16) == one;
}

char lowerAscii(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Whether the UTF-16 text "\device\" begins at `at`, letters in either case.
bool deviceAt(std::string_view d, size_t at) {
  static constexpr std::string_view prefix = "\\device\\";
  if (at + prefix.size() * 2 > d.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (d[at + 2 * i + 1] != 0 || lowerAscii(static_cast<uint8_t>(d[at + 2 * i])) != prefix[i]) return false;
  }
  return true;
}

// The image's device path in a process-start event: the first place from byte 4 on where
// "\device\" begins, read up to a zero character or the end of the data, in lower case.
std::string imagePath(std::string_view d) {
  for (size_t at = 4; at < d.size(); ++at) {
    if (!deviceAt(d, at)) continue;
    size_t end = at;
    while (end + 1 < d.size() && (d[end] != 0 || d[end + 1] != 0)) end += 2;
    auto text = base::Utf8FromUtf16Le(d.substr(at, end - at));
    return text ? platform::winpath::Lower(*text) : std::string();
  }
  return {};
}

}  // namespace

TrafficCount::TrafficCount(AskPath ask, base::Time now) : ask_(std::move(ask)), cleared_(now) {}

void TrafficCount::Event(const platform::TraceEvent& e) {
  std::string_view d = e.data;
  if (d.size() < kShortest) return;
  if (e.provider == processProvider()) {
    if (e.id != kProcessStart) return;
    uint32_t pid = u32At(d, 0);
    std::string path = imagePath(d);
    if (!path.empty() && pid > kLastSystemPid) started(pid, std::move(path));
    return;
  }
  if (e.provider != networkProvider()) return;
  auto kind = networkKind(e.id);
  if (!kind || loopback(d, kind->v6)) return;
  uint32_t pid = u32At(d, 0);
  uint32_t bytes = u32At(d, 4);
  if (pid <= kLastSystemPid || bytes == 0) return;
  moved(pid, bytes, kind->sent);
}

void TrafficCount::started(uint32_t pid, std::string path) {
  std::lock_guard lock(mu_);
  // Bytes still counted under this number belong to the process that had it before.
  if (auto old = sum_.find(pid); old != sum_.end()) {
    if (auto was = paths_.find(pid); was != paths_.end() && was->second != path) {
      Pair& settled = settled_[was->second];
      settled[0] += old->second[0];
      settled[1] += old->second[1];
      sum_.erase(old);
    } else if (was == paths_.end()) {
      sum_.erase(old);
    }
  }
  paths_[pid] = std::move(path);
}

void TrafficCount::moved(uint32_t pid, uint64_t bytes, bool sent) {
  std::lock_guard lock(mu_);
  sum_[pid][sent ? 1 : 0] += bytes;
  if (paths_.contains(pid)) return;
  std::string path = ask_ ? ask_(pid) : std::string();
  if (!path.empty()) paths_[pid] = platform::winpath::Lower(path);
}

void TrafficCount::End(base::Error error) {
  std::lock_guard lock(mu_);
  err_ = std::move(error);
}

core::TrafficTake TrafficCount::Take(base::Time now) {
  std::lock_guard lock(mu_);
  std::map<std::string, Pair, std::less<>> byPath = std::move(settled_);
  settled_.clear();
  for (const auto& [pid, pair] : sum_) {
    auto path = paths_.find(pid);
    if (path == paths_.end()) continue;
    Pair& total = byPath[path->second];
    total[0] += pair[0];
    total[1] += pair[1];
  }
  sum_.clear();
  if (now - cleared_ > kPathsFor) {
    paths_.clear();
    cleared_ = now;
  }
  core::TrafficTake take;
  for (auto& [path, pair] : byPath) take.Rows.push_back(core::Traffic{path, pair[0], pair[1]});
  take.Error = err_;
  return take;
}

}  // namespace windows::svc
