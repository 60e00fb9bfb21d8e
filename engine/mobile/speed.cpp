#include <cmath>

#include "base/crypto.h"
#include "base/json.h"
#include "engine/mobile/answers.h"
#include "engine/mobile/link.h"
#include "engine/mobile/paths.h"

namespace engine::mobile {

namespace {

constexpr uint64_t kDownBytes = 786432;
constexpr uint64_t kUpBytes = 262144;
constexpr uint64_t kSmallAnswer = 4096;
constexpr int64_t kHealthAllowance = 600;

// Counts the body and keeps none of it.
class Discard final : public platform::http::Sink {
 public:
  base::Result<void> Write(std::string_view bytes) override {
    count += bytes.size();
    return {};
  }
  uint64_t count = 0;
};

double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// kbit/s (1000 bits) for bytes moved in d, cut to a whole number; 0 when no time passed.
int64_t kbit(uint64_t bytes, base::Duration d) {
  double s = seconds(d);
  if (s <= 0) return 0;
  return static_cast<int64_t>(std::trunc(static_cast<double>(bytes) * 8 / 1000 / s));
}

platform::http::Request get(const Link& link, std::string url, uint64_t cap) {
  platform::http::Request r = link.NewRequest();
  r.url = std::move(url);
  r.bodyCap = cap;
  return r;
}

}  // namespace

std::string SpeedTest(const Link& link) {
  SpeedAnswer answer;
  const base::Clock& clock = *link.clock;

  base::Time start = clock.Now();
  Discard health;
  if (!link.client->Do(get(link, link.base + std::string(paths::kHealth), kSmallAnswer), &health))
    return base::json::Encode(answer);
  answer.ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count();
  answer.bytes = kHealthAllowance;

  start = clock.Now();
  Discard down;
  std::string downUrl = link.base + std::string(paths::kSpeedDown) + "?bytes=" + std::to_string(kDownBytes);
  auto got = link.client->Do(get(link, downUrl, kDownBytes), &down);
  answer.bytes += static_cast<int64_t>(down.count);
  if (!got || down.count < kDownBytes) return base::json::Encode(answer);
  answer.down_kbit = kbit(down.count, clock.Now() - start);

  platform::http::Request up = get(link, link.base + std::string(paths::kSpeedUp), kSmallAnswer);
  up.method = "POST";
  auto body = base::RandomBytes(kUpBytes);
  if (!body) return base::json::Encode(answer);
  up.body = std::move(*body);
  up.contentType = "application/octet-stream";
  start = clock.Now();
  Discard upAnswer;
  auto sent = link.client->Do(up, &upAnswer);
  if (!sent) return base::json::Encode(answer);
  answer.bytes += kUpBytes;
  if (sent->status != 200) return base::json::Encode(answer);
  answer.up_kbit = kbit(kUpBytes, clock.Now() - start);
  answer.ok = true;
  return base::json::Encode(answer);
}

}  // namespace engine::mobile
