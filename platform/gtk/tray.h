#pragma once

// The tray on Linux: a GTK status icon in the desktop's notification area and the notices as
// desktop notifications. Where the desktop has no notification area or no notification
// service, the icon or the notice is simply not seen; the tray runs on all the same.

#include <memory>

#include "platform/tray.h"

namespace platform::gtk {

class GtkTray final : public platform::Tray {
 public:
  GtkTray();
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  base::Result<> Add(std::string_view tip, TrayEvents& events) override;
  void Notify(std::string_view title, std::string_view text) override;
  std::optional<int> Menu(const std::vector<std::string>& items) override;
  void Remove() override;
  void Run() override;
  void Post(std::function<void()> work) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::gtk
