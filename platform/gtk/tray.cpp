#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <mutex>

// GTK's status icon is the toolkit's one way to a notification area; its deprecation names
// no replacement within GTK 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::gtk {

struct GtkTray::State {
  std::mutex mu;  // guards ended for Post from other threads
  bool ended = false;
  GtkStatusIcon* icon = nullptr;
  TrayEvents* events = nullptr;
  bool running = false;
  bool quitAsked = false;
};

namespace {

using State = GtkTray::State;

void activated(GtkStatusIcon*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->events != nullptr) state->events->Clicked();
}

void popup(GtkStatusIcon*, guint, guint, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->events != nullptr) state->events->MenuAsked();
}

void noticeClicked(NotifyNotification*, char*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->events != nullptr) state->events->NoticeClicked();
}

struct Work {
  std::shared_ptr<State> state;
  std::function<void()> work;
};

gboolean runWork(gpointer data) {
  std::unique_ptr<Work> w(static_cast<Work*>(data));
  bool ended;
  {
    std::lock_guard lock(w->state->mu);
    ended = w->state->ended;
  }
  if (!ended) w->work();
  return G_SOURCE_REMOVE;
}

struct MenuRun {
  GMainLoop* loop = nullptr;
  std::optional<int> chosen;
};

void menuItem(GtkMenuItem* item, gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  run->chosen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "number"));
}

void menuDone(GtkMenuShell*, gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  // The item's own signal comes after the menu closed; let it through first.
  g_idle_add(
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      run->loop);
}

}  // namespace

GtkTray::GtkTray() : state_(std::make_shared<State>()) {}

GtkTray::~GtkTray() {
  if (state_->icon != nullptr) g_object_unref(state_->icon);
}

base::Result<> GtkTray::Add(std::string_view tip, TrayEvents& events) {
  if (!gtk_init_check(nullptr, nullptr)) return base::Fail("tray: no display");
  if (!notify_is_initted()) notify_init("Corvane");
  state_->events = &events;
  state_->icon = gtk_status_icon_new_from_icon_name("security-high");
  gtk_status_icon_set_tooltip_text(state_->icon, std::string(tip).c_str());
  gtk_status_icon_set_title(state_->icon, std::string(tip).c_str());
  g_signal_connect(state_->icon, "activate", G_CALLBACK(activated), state_.get());
  g_signal_connect(state_->icon, "popup-menu", G_CALLBACK(popup), state_.get());
  gtk_status_icon_set_visible(state_->icon, TRUE);
  return {};
}

void GtkTray::Notify(std::string_view title, std::string_view text) {
  NotifyNotification* n =
      notify_notification_new(std::string(title).c_str(), std::string(text).c_str(), "security-high");
  notify_notification_add_action(n, "default", "Open", noticeClicked, state_.get(), nullptr);
  // No notification service: the notice is not seen, as a balloon of a hidden icon is not.
  (void)notify_notification_show(n, nullptr);
  g_object_unref(n);
}

std::optional<int> GtkTray::Menu(const std::vector<std::string>& items) {
  GtkWidget* menu = gtk_menu_new();
  MenuRun run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  for (size_t i = 0; i < items.size(); ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(items[i].c_str());
    g_object_set_data(G_OBJECT(item), "number", GINT_TO_POINTER(static_cast<int>(i + 1)));
    g_signal_connect(item, "activate", G_CALLBACK(menuItem), &run);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  g_signal_connect(menu, "deactivate", G_CALLBACK(menuDone), &run);
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  if (gtk_widget_get_visible(menu)) g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  gtk_widget_destroy(menu);
  return run.chosen;
}

void GtkTray::Remove() {
  {
    std::lock_guard lock(state_->mu);
    state_->ended = true;
  }
  if (state_->icon != nullptr) {
    gtk_status_icon_set_visible(state_->icon, FALSE);
    g_object_unref(state_->icon);
    state_->icon = nullptr;
  }
  state_->events = nullptr;
  if (state_->running) {
    gtk_main_quit();
  } else {
    state_->quitAsked = true;
  }
}

void GtkTray::Run() {
  if (state_->quitAsked) return;
  state_->running = true;
  gtk_main();
  state_->running = false;
}

void GtkTray::Post(std::function<void()> work) {
  std::lock_guard lock(state_->mu);
  if (state_->ended) return;
  // Always queued, never run on the calling thread.
  g_idle_add(runWork, new Work{state_, std::move(work)});
}

}  // namespace platform::gtk
