#include "platform/gtk/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform::gtk {
namespace {

int ignoreError(::Display*, XErrorEvent*) { return 0; }

// An X11 connection of its own for the length of one question. A window can go away while it
// is asked about; the error that follows is no reason to end the program.
class Display {
 public:
  Display() : d_(XOpenDisplay(nullptr)), previous_(XSetErrorHandler(ignoreError)) {}
  ~Display() {
    if (d_ != nullptr) {
      XSync(d_, False);
      XCloseDisplay(d_);
    }
    XSetErrorHandler(previous_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ::Display* get() const { return d_; }

 private:
  ::Display* d_;
  XErrorHandler previous_;
};

// The values of a window property of 32-bit items (windows, numbers).
std::vector<unsigned long> longs(::Display* d, Window w, const char* name, Atom type) {
  Atom property = XInternAtom(d, name, True);
  if (property == None) return {};
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) != Success) {
    return {};
  }
  std::vector<unsigned long> out;
  if (data != nullptr && format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::string titleOf(::Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom property = XInternAtom(d, "_NET_WM_NAME", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, utf8, &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
      out = name;
      XFree(name);
    }
  }
  return out;
}

// The top-level windows: the window manager's list when one runs, else the root's children.
std::vector<Window> topLevels(::Display* d) {
  Window root = DefaultRootWindow(d);
  auto listed = longs(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  if (!listed.empty()) return {listed.begin(), listed.end()};
  Window rootOut = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(d, root, &rootOut, &parent, &children, &count) && children != nullptr) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

void activate(::Display* d, Window w) {
  XWindowAttributes attributes{};
  bool viewable = XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
  if (!viewable) XMapWindow(d, w);  // restored when minimised
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // asked for by the user's own action
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XRaiseWindow(d, w);
  if (viewable) XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XFlush(d);
}

Window activeWindow(::Display* d) {
  auto active = longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active.empty() && active.front() != 0) return active.front();
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus == PointerRoot ? 0 : focus;
}

}  // namespace

base::Result<ScreenSize> GtkDesktop::WorkArea() const {
  if (!gtk_init_check(nullptr, nullptr)) return base::Fail("desktop: no display");
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return base::Fail("desktop: no monitor");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // GDK counts in its own units; the window's sizes are in the monitor's pixels.
  int scale = gdk_monitor_get_scale_factor(monitor);
  return ScreenSize{area.width * scale, area.height * scale};
}

base::Result<> GtkDesktop::Say(std::string_view caption, std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) return base::Fail("desktop: no display");
  std::string body(text);
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(caption).c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
  return {};
}

base::Result<bool> GtkDesktop::Raise(std::string_view title) {
  Display display;
  if (display.get() == nullptr) return base::Fail("desktop: no display");
  for (Window w : topLevels(display.get())) {
    if (titleOf(display.get(), w) != title) continue;
    activate(display.get(), w);
    return true;
  }
  return false;
}

std::string GtkDesktop::FrontProgramPath() const {
  Display display;
  if (display.get() == nullptr) return {};
  Window w = activeWindow(display.get());
  if (w == 0) return {};
  auto pid = longs(display.get(), w, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty() || pid.front() == 0) return {};
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid.front()) + "/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace platform::gtk
