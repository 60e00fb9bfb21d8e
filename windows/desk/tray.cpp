// The tray's start: the icon, then the poller and the watcher on threads of their own, then
// the tray's own loop until the icon is removed.
#include "windows/desk/tray.h"

#include <thread>

#include "windows/desk/front.h"

namespace windows::desk {
namespace {

// UTF-16 units of the UTF-8 sequence that starts with this byte.
size_t units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string Put(std::string_view text, size_t field) {
  size_t room = field - 1;
  size_t used = 0;
  size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    size_t need = units(lead);
    if (used + need > room) break;
    used += need;
    at += std::min(sequenceLength(lead), text.size() - at);
  }
  return std::string(text.substr(0, at));
}

void TrayIcon::MenuAsked() {
  auto chosen = tray_.Menu({std::string(kMenuOpen), std::string(kMenuHide)});
  if (chosen == 1) OpenWindow();
  if (chosen == 2) tray_.Remove();
}

void TrayIcon::ShowNotice() {
  auto text = queue_->Take();
  if (!text || text->empty()) return;
  tray_.Notify(Put(kTip, kNoticeTitleField), Put(*text, kNoticeTextField));
}

void TrayIcon::OpenWindow() { (void)launcher_.StartOwn({}); }

void RunTray(const TrayParts& parts) {
  auto queue = std::make_shared<NoticeQueue>();
  TrayIcon icon(parts.tray, parts.launcher, queue);
  if (auto added = parts.tray.Add(Put(kTip, kTipField), icon); !added) return;
  platform::Tray& tray = parts.tray;
  auto poller = std::make_shared<NoticePoller>(parts.pipes, parts.clock, queue,
                                               [&tray, &icon] { tray.Post([&icon] { icon.ShowNotice(); }); });
  const platform::Desktop& desktop = parts.desktop;
  auto watcher = std::make_shared<FrontWatcher>(parts.pipes, parts.clock, [&desktop] { return FrontProgram(desktop); });
  std::thread([poller] { poller->Run(); }).detach();
  std::thread([watcher] { watcher->Run(); }).detach();
  parts.tray.Run();
}

}  // namespace windows::desk
