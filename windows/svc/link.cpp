// The link's small operations: what it holds, taking it down, and reading the driver's
// counters back.

#include "windows/svc/link.h"

#include "windows/svc/wall_rules.h"

namespace windows::svc {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochGap = 11'644'473'600;

}  // namespace

platform::Guid AdapterId() { return StandingProvider().id; }

base::Time FromWindowsTicks(uint64_t ticks) {
  if (ticks == 0) return base::Time();
  auto seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochGap;
  auto nanos = static_cast<int32_t>(ticks % kTicksPerSecond * 100);
  return base::Time::FromUnix(seconds, nanos);
}

Link::Link(std::shared_ptr<platform::WgDriver> driver, std::shared_ptr<platform::IpConfig> ip,
           std::shared_ptr<const base::Clock> clock)
    : driver_(std::move(driver)), ip_(std::move(ip)), clock_(std::move(clock)) {}

Link::~Link() {
  std::lock_guard lock(mu_);
  ad_.reset();
  if (web_) web_->Close();
  web_.reset();
}

void Link::Down() {
  std::lock_guard lock(mu_);
  ad_.reset();
}

bool Link::Exists() {
  std::lock_guard lock(mu_);
  return ad_ != nullptr;
}

uint64_t Link::LUID() {
  std::lock_guard lock(mu_);
  return ad_ ? ad_->Luid() : 0;
}

core::LinkStatus Link::Status() {
  std::lock_guard lock(mu_);
  if (!ad_ || !driver_->Load()) return {};
  auto config = ad_->GetConfiguration();
  if (!config || config->peers.empty()) return {};
  const auto& peer = config->peers.front();
  return core::LinkStatus{FromWindowsTicks(peer.lastHandshake), peer.rxBytes, peer.txBytes};
}

}  // namespace windows::svc
