// Links every package library whole into one program and takes each package's public entry
// points, so a source left out of its library (or a definition made twice) fails this link
// rather than the first caller that happens to need it. A package that is added gets its own
// table here; its library is linked in by tests/link/CMakeLists.txt without any change there.
// The tables of each system's own backends are in link_linux.cpp and link_win32.cpp.

#include <memory>
#include <tuple>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sha256_stream.h"
#include "base/text.h"
#include "base/time.h"
#include "engine/core/family.h"
#include "engine/core/sites.h"
#include "engine/core/tables.h"
#include "engine/mobile/ask_once.h"
#include "engine/mobile/desk.h"
#include "engine/mobile/link.h"
#include "engine/mobile/site.h"
#include "engine/mobile/target_file.h"
#include "engine/mobile/tunnel_link.h"
#include "engine/mobile/update.h"
#include "engine/mobile/verify.h"
#include "engine/plan/format.h"
#include "engine/plan/view.h"
#include "engine/rules/groups.h"
#include "engine/rules/set.h"
#include "engine/tunnel/config.h"
#include "engine/tunnel/profile_edit.h"
#include "engine/tunnel/tunnel.h"
#include "platform/conn.h"
#include "platform/guid.h"
#include "platform/http/request_check.h"
#include "platform/http/response_reader.h"
#include "platform/http/stream_client.h"
#include "platform/http/url.h"
#include "platform/known_folders.h"
#include "platform/net.h"
#include "platform/service.h"
#include "platform/netstack/stack.h"
#include "platform/tcp_stream.h"
#include "platform/winpath.h"
#include "platform/wireguard/device.h"
#include "platform/wireguard/uapi.h"
#include "platform/wireguard/udp_bind.h"
#include "relay/frame.h"
#include "relay/proxy.h"
#include "windows/clean/apps.h"
#include "windows/clean/bin.h"
#include "windows/clean/browsers.h"
#include "windows/clean/clean.h"
#include "windows/clean/cookies.h"
#include "windows/clean/finder.h"
#include "windows/clean/history.h"
#include "windows/clean/open.h"
#include "windows/clean/plan.h"
#include "windows/clean/protect.h"
#include "windows/clean/run_box.h"
#include "windows/clean/schedule.h"
#include "windows/clean/settings.h"
#include "windows/clean/startup.h"
#include "windows/clean/starred.h"
#include "windows/core/core.h"
#include "windows/core/profile.h"
#include "windows/core/program_notes.h"
#include "windows/core/quick_start.h"
#include "windows/core/sort.h"
#include "windows/health/targets.h"
#include "windows/rampart/book.h"
#include "windows/rampart/filter_plan.h"
#include "windows/rampart/holds.h"
#include "windows/rampart/lock.h"
#include "windows/rampart/program_id.h"
#include "windows/svc/link.h"
#include "windows/svc/run.h"
#include "windows/svc/service_control.h"
#include "windows/svc/wall.h"

namespace {

// Names one overload of a function.
template <typename Signature>
constexpr Signature* pick(Signature* f) {
  return f;
}

// Each table holds addresses, so every entry point must be defined somewhere in the libraries;
// [[gnu::used]] keeps a table even though nothing reads it.

[[gnu::used]] const auto kBase = std::tuple{
    &base::Wrap,
    &base::HexEncode,
    &base::Base64Decode,
    &base::Base32Encode,
    &base::Utf16LeFromUtf8,
    &base::Ed25519Verify,
    pick<base::Result<std::string>(size_t)>(&base::RandomBytes),
    &base::ConstantTimeEqual,
    &base::Sha256Stream::Update,
    &base::json::detail::Parse,
    &base::Quote,
    &base::ParseRfc3339,
    &base::WhenText,
    &base::FakeClock::Advance,
};

[[gnu::used]] const auto kPlatform = std::tuple{
    &platform::ParseGuid,       &platform::ReadFull,
    &platform::KnownFolderName, pick<std::string(std::string_view, std::string_view)>(&platform::winpath::Join),
    &platform::winpath::Clean,  &platform::RunTimedOut,
    &platform::StateName,
};

[[gnu::used]] const auto kPlatformSockets = std::tuple{
    &platform::DialTcp,
    &platform::ListenTcp,
    &platform::BindUdp,
    &platform::TcpDialer,
};

[[gnu::used]] const auto kPlatformNetstack = std::tuple{
    &platform::netstack::Stack::Make,
    &platform::netstack::Stack::Dial,
    &platform::netstack::Stack::Input,
};

[[gnu::used]] const auto kPlatformWireguard = std::tuple{
    &platform::wireguard::Device::Set,
    &platform::wireguard::Device::Up,
    &platform::wireguard::ParseSet,
    &std::make_unique<platform::wireguard::UdpBind>,
};

[[gnu::used]] const auto kPlatformHttp = std::tuple{
    &platform::http::ParseUrl,
    &platform::http::CheckRequest,
    &platform::http::ResponseReader::ReadHead,
    &std::make_unique<platform::http::StreamClient, platform::Dial>,
};

[[gnu::used]] const auto kEngineRules = std::tuple{
    &engine::rules::Parse,       &engine::rules::Set::Validate, &engine::rules::Set::FillGroups,
    &engine::rules::Set::Decide, &engine::rules::ValidSite,     &engine::rules::Until,
    &engine::rules::IsGroup,
};

[[gnu::used]] const auto kEngineCore = std::tuple{
    pick<base::Result<engine::core::Tables>()>(&engine::core::Load),
    &engine::core::IsService,
    &engine::core::FamilyRefuses,
    &engine::core::SiteRests,
};

[[gnu::used]] const auto kEnginePlan = std::tuple{
    &engine::plan::Read,
    &engine::plan::SpeedLine,
    &engine::plan::Pretty,
};

[[gnu::used]] const auto kEngineTunnel = std::tuple{
    &engine::tunnel::ParseConfig,
    &engine::tunnel::EditProfile,
    &engine::tunnel::Tunnel::Up,
    &engine::tunnel::Tunnel::Stats,
};

[[gnu::used]] const auto kEngineMobile = std::tuple{
    &engine::mobile::Desk::Make,        &engine::mobile::Desk::Ask,           &engine::mobile::Desk::SpeedTest,
    &engine::mobile::Desk::CheckUpdate, &engine::mobile::Desk::DownloadNewer, &engine::mobile::AskOnce,
    &engine::mobile::Site::CheckUpdate, &engine::mobile::ServiceAddress,      &engine::mobile::VerifyText,
    &engine::mobile::TargetFile::Open,  &engine::mobile::DownloadTo,
};

[[gnu::used]] const auto kRelay = std::tuple{
    &relay::WriteFrame,
    &relay::ReadFrame,
    &relay::NewProxy,
    &relay::DialPlain,
};

[[gnu::used]] const auto kWindowsRampart = std::tuple{
    &windows::rampart::NewBook,      &windows::rampart::ParseBook,
    &windows::rampart::LoadBook,     &windows::rampart::FollowOnCopy,
    &windows::rampart::Book::Decide, &windows::rampart::Book::WhyStopped,
    &windows::rampart::Book::seen,   &windows::rampart::Book::TakeAnswer,
    &windows::rampart::Book::Expire, &windows::rampart::Plan,
    &windows::rampart::HeldNow,      &windows::rampart::NewLock,
    &windows::rampart::ParseLock,    &windows::rampart::IDFor,
};

[[gnu::used]] const auto kWindowsClean = std::tuple{
    &windows::clean::Scan,       &windows::clean::List,     &windows::clean::Run,          &windows::clean::UserPlans,
    &windows::clean::Apps,       &windows::clean::BinSize,  &windows::clean::OpenBrowsers, &windows::clean::ThinCookies,
    &windows::clean::Duplicates, &windows::clean::History,  &windows::clean::Open,         &windows::clean::ProtectPath,
    &windows::clean::RunBox,     &windows::clean::Schedule, &windows::clean::LoadSettings, &windows::clean::StartupList,
    &windows::clean::Starred,
};

[[gnu::used]] const auto kWindowsCore = std::tuple{
    &windows::core::Core::New,      &windows::core::Core::Handle, &windows::core::Core::Close,
    &windows::core::ReadProfile,    &windows::core::ProgramNote,  &windows::core::ReadSeen,
    &windows::core::BuildQuickView, &windows::core::SortMoves,
};

[[gnu::used]] const auto kWindowsSvc = std::tuple{
    &windows::svc::HostRuns,       &windows::svc::Execute,
    &windows::svc::LastErrorLine,  &windows::svc::StopSignal::WaitFor,
    &windows::svc::OpenWall,       &windows::svc::ReleaseHold,
    &windows::svc::AdapterId,      &windows::svc::Run,
    &windows::svc::WriteLastError,
};

[[gnu::used]] const auto kWindowsHealth = std::tuple{
    &windows::health::ButtonTarget,
};

}  // namespace

int main() { return 0; }
