// The GTK window's flow: Create makes the window, its view and the view's own profile; Bind
// and AddStartScript are noted and put in place by Load, the binding glue first; Run shows the
// window and runs GTK until the window is destroyed. Every GTK call happens on that thread;
// Dispatch only queues work for it.
#include "platform/gtk/browser_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <vector>

#include "platform/bound_calls.h"

namespace platform::gtk {

struct GtkBrowserWindow::View {
  std::mutex mu;  // guards open for Dispatch from other threads
  bool open = false;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string html;
  std::string downloads;  // host folder of the page's downloads; empty: none
  BoundFunctions functions;
  std::vector<std::string> startScripts;
  bool loaded = false;
  bool running = false;
};

namespace {

using View = GtkBrowserWindow::View;

constexpr const char* kScheme = "corvane";
constexpr const char* kChannel = "corvane";
constexpr std::string_view kBlobOfPage = "blob:corvane://app/";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The page itself is the only address the view shows.
void servePage(WebKitURISchemeRequest* request, gpointer data) {
  auto* view = static_cast<View*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (uri != kPageAddress) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(view->html.data(), view->html.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(view->html.size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string_view navigationTarget(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Navigation away and new windows are refused. A blob the page made (the page's way to save a
// file) is downloaded and never shown in place of the page; nothing else is downloaded.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      std::string_view target = navigationTarget(decision);
      if (target == kPageAddress) {
        webkit_policy_decision_use(decision);
      } else if (startsWith(target, kBlobOfPage)) {
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      std::string_view uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (webkit_response_policy_decision_is_mime_type_supported(response) && !startsWith(uri, "blob:")) {
        webkit_policy_decision_use(decision);
      } else if (startsWith(uri, kBlobOfPage)) {
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

GtkWidget* noNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A download goes to the downloads folder under the last element of its suggested name.
gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* view = static_cast<View*>(data);
  std::string name = std::filesystem::path(suggested != nullptr ? suggested : "").filename().string();
  if (view->downloads.empty() || name.empty() || name == "." || name == "..") {
    webkit_download_cancel(download);
    return TRUE;
  }
  std::string path = (std::filesystem::path(view->downloads) / name).string();
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void checkDownload(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  std::string_view uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!startsWith(uri, kBlobOfPage)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), data);
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<View*>(data)->loaded = true;
}

void evaluate(View& view, const std::string& script) {
  if (view.web == nullptr) return;
  webkit_web_view_evaluate_javascript(view.web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// One call of a bound function, answered as bound_calls.h says.
void callReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<View*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  if (auto answer = AnswerCall(view->functions, message)) evaluate(*view, *answer);
}

void windowGone(GtkWidget*, gpointer data) {
  auto* view = static_cast<View*>(data);
  {
    std::lock_guard lock(view->mu);
    view->open = false;
  }
  view->window = nullptr;
  view->web = nullptr;
  if (view->running) gtk_main_quit();
}

struct Job {
  std::shared_ptr<View> view;
  std::string script;
};

gboolean runJob(gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  evaluate(*job->view, job->script);
  return G_SOURCE_REMOVE;
}

WebKitWebsiteDataManager* profileOf(const std::string& host) {
  if (host.empty()) return webkit_website_data_manager_new_ephemeral();
  std::string cache = host + "/cache";
  return webkit_website_data_manager_new("base-data-directory", host.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

void addScript(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

GtkBrowserWindow::GtkBrowserWindow(StandInPc pc) : pc_(std::move(pc)), view_(std::make_shared<View>()) {}

GtkBrowserWindow::~GtkBrowserWindow() {
  if (view_->window != nullptr) gtk_widget_destroy(view_->window);
  if (view_->content != nullptr) {
    g_signal_handlers_disconnect_by_data(view_->content, view_.get());
    g_object_unref(view_->content);
  }
}

base::Result<> GtkBrowserWindow::Create(const BrowserSpec& spec) {
  if (!gtk_init_check(nullptr, nullptr)) return base::Fail("window: no display to show the window on");
  std::string profile;
  if (!spec.profileFolder.empty()) {
    auto host = pc_.FoldedHostPath(spec.profileFolder);
    if (host) profile = *host;
  }
  WebKitWebsiteDataManager* data = profileOf(profile);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, servePage, view_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (!spec.downloadFolder.empty()) {
    auto host = pc_.FoldedHostPath(spec.downloadFolder);
    if (host) view_->downloads = *host;
  }
  g_signal_connect(context, "download-started", G_CALLBACK(checkDownload), view_.get());

  view_->content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, spec.devTools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           view_->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  if (web == nullptr) return base::Fail("window: the browser view cannot be made");
  view_->web = web;
  webkit_user_content_manager_register_script_message_handler(view_->content, kChannel);
  g_signal_connect(view_->content, "script-message-received::corvane", G_CALLBACK(callReceived), view_.get());
  g_signal_connect(web, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(web, "create", G_CALLBACK(noNewWindow), nullptr);
  g_signal_connect(web, "load-changed", G_CALLBACK(loadChanged), view_.get());

  view_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(view_->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(view_->window), spec.width, spec.height);
  gtk_window_set_position(GTK_WINDOW(view_->window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(view_->window), GTK_WIDGET(web));
  // Files dropped on the window are not taken.
  gtk_drag_dest_unset(GTK_WIDGET(web));
  g_signal_connect(view_->window, "destroy", G_CALLBACK(windowGone), view_.get());
  gtk_widget_show_all(view_->window);
  gtk_widget_grab_focus(GTK_WIDGET(web));
  std::lock_guard lock(view_->mu);
  view_->open = true;
  return {};
}

void GtkBrowserWindow::SetMinimum(int width, int height) {
  if (view_->window == nullptr) return;
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(view_->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void GtkBrowserWindow::Bind(std::string name, HostFunction fn) { view_->functions[std::move(name)] = std::move(fn); }

void GtkBrowserWindow::AddStartScript(std::string script) { view_->startScripts.push_back(std::move(script)); }

void GtkBrowserWindow::Load(std::string html) {
  if (view_->web == nullptr) return;
  view_->html = std::move(html);
  webkit_user_content_manager_remove_all_scripts(view_->content);
  addScript(view_->content, BindScript(std::string("window.webkit.messageHandlers.") + kChannel, view_->functions));
  for (const auto& s : view_->startScripts) addScript(view_->content, s);
  view_->loaded = false;
  webkit_web_view_load_uri(view_->web, std::string(kPageAddress).c_str());
}

void GtkBrowserWindow::Run() {
  if (view_->window == nullptr) return;
  view_->running = true;
  gtk_main();
  view_->running = false;
}

void GtkBrowserWindow::Dispatch(std::string script) {
  std::lock_guard lock(view_->mu);
  if (!view_->open) return;
  // Always queued: a direct call would run GTK on this thread while the window's is between events.
  g_idle_add(runJob, new Job{view_, std::move(script)});
}

bool GtkBrowserWindow::RunUntil(const std::function<bool()>& done, base::Duration limit, const base::Clock& clock) {
  base::Time until = clock.Now() + limit;
  while (!done()) {
    if (clock.Now() >= until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) clock.Sleep(base::milliseconds(5));
  }
  return true;
}

namespace {

struct Evaluation {
  bool done = false;
  base::Result<std::string> value = base::Fail("window: no value");
};

void evaluated(GObject* web, GAsyncResult* result, gpointer data) {
  auto* out = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(web), result, &error);
  if (value == nullptr) {
    out->value = base::Fail(std::string("window: ") + (error != nullptr ? error->message : "no value"));
    if (error != nullptr) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    out->value = std::string(json != nullptr ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  out->done = true;
}

struct Shot {
  bool done = false;
  base::Result<> written = base::Fail("window: no snapshot");
  std::string path;
};

void snapped(GObject* web, GAsyncResult* result, gpointer data) {
  auto* out = static_cast<Shot*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(web), result, &error);
  if (surface == nullptr) {
    out->written = base::Fail(std::string("window: ") + (error != nullptr ? error->message : "no snapshot"));
    if (error != nullptr) g_error_free(error);
  } else {
    if (cairo_surface_write_to_png(surface, out->path.c_str()) == CAIRO_STATUS_SUCCESS) {
      out->written = base::Result<>();
    } else {
      out->written = base::Fail("window: the snapshot cannot be written");
    }
    cairo_surface_destroy(surface);
  }
  out->done = true;
}

constexpr base::Duration kTestWait = base::seconds(20);

}  // namespace

base::Result<std::string> GtkBrowserWindow::Evaluate(const std::string& script, const base::Clock& clock) {
  if (view_->web == nullptr) return base::Fail("window: closed");
  Evaluation out;
  webkit_web_view_evaluate_javascript(view_->web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, &out);
  if (!RunUntil([&] { return out.done; }, kTestWait, clock)) return base::Fail("window: no answer from the page");
  return out.value;
}

base::Result<> GtkBrowserWindow::Snapshot(const std::string& pngPath, const base::Clock& clock) {
  if (view_->web == nullptr) return base::Fail("window: closed");
  Shot out;
  out.path = pngPath;
  webkit_web_view_get_snapshot(view_->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapped, &out);
  if (!RunUntil([&] { return out.done; }, kTestWait, clock)) return base::Fail("window: no snapshot");
  return out.written;
}

bool GtkBrowserWindow::Loaded() const { return view_->loaded; }

void GtkBrowserWindow::Close() {
  if (view_->window != nullptr) gtk_widget_destroy(view_->window);
}

}  // namespace platform::gtk
