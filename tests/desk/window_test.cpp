// The window mode with its real parts: the WebKitGTK window showing the program's page on a
// virtual display, the script bridge and the routing, and the service on the stand-in PC.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "platform/gtk/browser_window.h"
#include "platform/gtk/desktop.h"
#include "platform/model/known_folders.h"
#include "platform/model/mutexes.h"
#include "platform/model/pipes.h"
#include "platform/model/shell.h"
#include "platform/posix/files.h"
#include "platform/posix/launcher.h"
#include "platform/posix/test_pc.h"
#include "windows/desk/page.h"
#include "windows/desk/window.h"

namespace windows::desk {
namespace window_test {

using platform::StandInPc;
using platform::gtk::GtkBrowserWindow;

const base::SystemClock kClock;
constexpr base::Duration kPatience = base::seconds(20);

// An answer of the cleaner front's stand-in, with every character a careless bridge would
// break.
const std::string kAwkward = "{\"ok\":true,\"words\":\"a \\\"quote\\\", a \\\\ and\\nlines \u2028\u2029 </script>\"}";

// The real window, with the test run where the user would use it: Run runs the test's steps
// and then closes the window.
class DrivenWindow final : public platform::BrowserWindow {
 public:
  DrivenWindow(GtkBrowserWindow& real, std::function<void(GtkBrowserWindow&)> steps)
      : real_(real), steps_(std::move(steps)) {}
  base::Result<> Create(const platform::BrowserSpec& spec) override {
    spec_ = spec;
    return real_.Create(spec);
  }
  void SetMinimum(int width, int height) override { real_.SetMinimum(width, height); }
  void Bind(std::string name, platform::HostFunction fn) override { real_.Bind(std::move(name), std::move(fn)); }
  void AddStartScript(std::string script) override { real_.AddStartScript(std::move(script)); }
  void Load(std::string html) override { real_.Load(std::move(html)); }
  void Dispatch(std::string script) override { real_.Dispatch(std::move(script)); }
  void Run() override {
    ASSERT_TRUE(real_.RunUntil([&] { return real_.Loaded(); }, kPatience, kClock));
    steps_(real_);
    real_.Close();
  }
  const platform::BrowserSpec& Spec() const { return spec_; }

 private:
  GtkBrowserWindow& real_;
  std::function<void(GtkBrowserWindow&)> steps_;
  platform::BrowserSpec spec_;
};

class NoLauncher final : public platform::Launcher {
 public:
  std::vector<std::vector<std::string>> started;
  base::Result<std::string> OwnFolder() const override { return base::Fail("not here"); }
  base::Result<> StartOwn(const std::vector<std::string>& args) override {
    started.push_back(args);
    return {};
  }
  base::Result<> StartElevated(std::string_view, const std::vector<std::string>&) override {
    return base::Fail("not here");
  }
};

// The page's value of a promise: {"v": value} or {"e": message}.
base::json::Value Await(GtkBrowserWindow& view, const std::string& promise) {
  auto started =
      view.Evaluate("window.__got = null; Promise.resolve().then(() => " + promise +
                        ").then(v => { window.__got = {v}; }, e => { window.__got = {e: String(e && e.message)}; }); 0",
                    kClock);
  EXPECT_TRUE(started.has_value()) << started.error().What();
  bool done = view.RunUntil(
      [&] {
        auto got = view.Evaluate("window.__got !== null", kClock);
        return got && *got == "true";
      },
      kPatience, kClock);
  EXPECT_TRUE(done) << promise;
  auto got = view.Evaluate("window.__got", kClock);
  if (!got) return {};
  auto parsed = base::json::Parse(*got);
  return parsed ? *parsed : base::json::Value();
}

std::string Text(GtkBrowserWindow& view, const std::string& expression) {
  auto got = view.Evaluate(expression, kClock);
  EXPECT_TRUE(got.has_value()) << expression;
  return got ? *got : std::string();
}

// One run of the window mode on the PC, its steps taken while the window is open.
class WindowRun {
 public:
  explicit WindowRun(const StandInPc& pc)
      : pc_(pc), files_(pc), folders_(pc, files_), shell_(pc, files_), mutexes_(pc, 1), desktop_([] {
          return false;
        }) {}

  void Open(std::function<void(GtkBrowserWindow&)> steps) {
    GtkBrowserWindow real(pc_);
    DrivenWindow driven(real, std::move(steps));
    Window({.mutexes = mutexes_,
            .desktop = desktop_,
            .launcher = launcher_,
            .shell = shell_,
            .folders = folders_,
            .files = files_,
            .window = driven,
            .pipes = std::make_shared<platform::model::ModelPipes>(pc_),
            .local = [](const core::Request&) { return kAwkward; },
            .page = Page("https://corvane.example/corvane-privacy.html"),
            .privacyAddress = "https://corvane.example/corvane-privacy.html"});
    spec_ = driven.Spec();
  }
  const NoLauncher& Launcher() const { return launcher_; }
  const platform::BrowserSpec& Spec() const { return spec_; }

 private:
  StandInPc pc_;
  platform::posix::PosixFiles files_;
  platform::model::ModelKnownFolders folders_;
  platform::model::ModelShell shell_;
  platform::model::ModelMutexes mutexes_;
  platform::gtk::GtkDesktop desktop_;
  NoLauncher launcher_;
  platform::BrowserSpec spec_;
};

// The service program on the PC, started as scripts/run starts it, and stopped again.
class Service {
 public:
  explicit Service(const StandInPc& pc) : root_(pc.Root()) {
    running_ = run({"start", tool("CORVANE_PC_TOOL"), tool("CORVANE_SVC")});
  }
  ~Service() { Stop(); }
  bool Running() const { return running_; }
  void Stop() {
    if (running_) run({"stop", tool("CORVANE_PC_TOOL")});
    running_ = false;
  }

 private:
  static std::string tool(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  }
  bool run(std::vector<std::string> args) const {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("CORVANE_PC", root_.c_str(), 1);
      std::string script = tool("CORVANE_PC_SERVICE");
      std::vector<char*> argv{script.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(script.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string root_;
  bool running_ = false;
};

void makeLocalAppData(const platform::posix::TestPc& pc) {
  platform::posix::PosixFiles files(pc.Pc());
  platform::model::ModelKnownFolders folders(pc.Pc(), files);
  for (auto id : {platform::KnownFolder::LocalAppData, platform::KnownFolder::Downloads}) {
    auto folder = folders.Configured(id);
    ASSERT_TRUE(folder.has_value());
    pc.Folder(*folder);
  }
}

TEST(Window, ShowsThePageAndTalksToTheService) {
  platform::posix::TestPc pc;
  Service service(pc.Pc());
  ASSERT_TRUE(service.Running());
  makeLocalAppData(pc);
  WindowRun run(pc.Pc());
  run.Open([](GtkBrowserWindow& view) {
    EXPECT_EQ(Text(view, "location.href"), "\"corvane://app/\"");
    EXPECT_EQ(Text(view, "document.title"), "\"Corvane\"");
    // A request goes through the bridge and the routing to the service and back.
    auto state = Await(view, "qxAsk('{\"op\":\"state\"}')");
    ASSERT_TRUE(state.contains("v")) << state.dump();
    auto reply = base::json::Parse(state["v"].get<std::string>());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["ok"], true);
    EXPECT_TRUE(reply->contains("state"));
    // A local answer reaches the page exactly as it was made.
    auto local = Await(view, "qxAsk('{\"op\":\"cleanScan\"}')");
    EXPECT_EQ(local["v"], kAwkward);
    EXPECT_EQ(Await(view, "qxAsk('hello')")["v"], "{\"ok\":false}");
    EXPECT_EQ(Await(view, "qxAccount()")["v"], "standard");
    EXPECT_EQ(Await(view, "qxRelease()")["v"], false);
    // The page's own poll shows the state.
    EXPECT_TRUE(view.RunUntil(
        [&] { return Text(view, "document.getElementById('version').textContent.startsWith('Version ')") == "true"; },
        kPatience, kClock));
    // A second start finds this window by its title and brings it forward.
    platform::gtk::GtkDesktop desktop([] { return false; });
    auto raised = desktop.Raise("Corvane");
    EXPECT_TRUE(raised.has_value() && *raised);
    auto none = desktop.Raise("Corvane 2");
    EXPECT_TRUE(none.has_value() && !*none);
    std::filesystem::remove("window.png");
    auto shot = view.Snapshot("window.png", kClock);
    ASSERT_TRUE(shot.has_value()) << shot.error().What();
    std::ifstream png("window.png", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  });
  EXPECT_EQ(run.Launcher().started, (std::vector<std::vector<std::string>>{{"--tray"}}));
  EXPECT_EQ(run.Spec().title, "Corvane");
  // The virtual display's 1280 x 800 less the margin in height.
  EXPECT_EQ(run.Spec().width, 1180);
  EXPECT_EQ(run.Spec().height, 784);
  EXPECT_FALSE(run.Spec().devTools);
  EXPECT_TRUE(run.Spec().profileFolder.ends_with("\\Corvane\\window")) << run.Spec().profileFolder;
}

TEST(Window, RefusesToLeaveThePageOrOpenWindows) {
  platform::posix::TestPc pc;
  Service service(pc.Pc());
  ASSERT_TRUE(service.Running());
  makeLocalAppData(pc);
  WindowRun run(pc.Pc());
  run.Open([](GtkBrowserWindow& view) {
    EXPECT_EQ(Text(view, "window.__stays = 1; window.open('https://example.com/') === null"), "true");
    for (std::string target : {"https://example.com/", "file:///etc/passwd", "corvane://app/other", "about:blank"}) {
      Text(view, "location.href = '" + target + "'; 0");
      // A request answered afterwards shows the page still there, never reloaded.
      EXPECT_TRUE(Await(view, "qxAsk('{\"op\":\"state\"}')").contains("v")) << target;
      EXPECT_EQ(Text(view, "location.href"), "\"corvane://app/\"") << target;
      EXPECT_EQ(Text(view, "window.__stays"), "1") << target;
    }
  });
}

// A download link of the page, clicked.
std::string download(const std::string& href, const std::string& name) {
  return "(() => { const a = document.createElement('a'); a.href = " + href + "; a.download = '" + name +
         "'; document.body.append(a); a.click(); a.remove(); return 0; })()";
}

TEST(Window, DownloadsOnlyWhatThePageMade) {
  platform::posix::TestPc pc;
  makeLocalAppData(pc);
  platform::posix::PosixFiles files(pc.Pc());
  platform::model::ModelKnownFolders folders(pc.Pc(), files);
  std::string downloads = *folders.Configured(platform::KnownFolder::Downloads);
  WindowRun run(pc.Pc());
  run.Open([&](GtkBrowserWindow& view) {
    Text(view, download("'data:text/plain,not%20made%20here'", "data.txt"));
    Text(view, download("URL.createObjectURL(new Blob(['made here']))", "../list.txt"));
    EXPECT_TRUE(view.RunUntil([&] { return pc.Exists(downloads + "\\list.txt"); }, kPatience, kClock));
  });
  EXPECT_FALSE(pc.Exists(downloads + "\\data.txt"));
  std::ifstream saved(pc.Host(downloads + "\\list.txt"));
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "made here");
}

TEST(Window, AStoppedServiceShowsTheNotRunningScreen) {
  platform::posix::TestPc pc;
  makeLocalAppData(pc);
  WindowRun run(pc.Pc());
  run.Open([](GtkBrowserWindow& view) {
    EXPECT_EQ(Await(view, "qxAsk('{\"op\":\"update\"}')")["e"], "no service");
    EXPECT_TRUE(view.RunUntil(
        [&] { return Text(view, "document.getElementById('down').classList.contains('shown')") == "true"; }, kPatience,
        kClock));
  });
}

// The two halves of a restart, each run as a process of its own on the PC named by
// CORVANE_PC; only LocalStorage.SurvivesARestart runs them.
TEST(DISABLED_Restart, Write) {
  auto pc = StandInPc::FromEnvironment();
  ASSERT_TRUE(pc.has_value());
  WindowRun run(*pc);
  run.Open([](GtkBrowserWindow& view) { Text(view, "localStorage.setItem('scale', '120'); 0"); });
}

TEST(DISABLED_Restart, Read) {
  auto pc = StandInPc::FromEnvironment();
  ASSERT_TRUE(pc.has_value());
  WindowRun run(*pc);
  run.Open([](GtkBrowserWindow& view) { EXPECT_EQ(Text(view, "localStorage.getItem('scale')"), "\"120\""); });
}

int runHalf(const std::string& root, const std::string& half) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("CORVANE_PC", root.c_str(), 1);
    std::string filter = "--gtest_filter=DISABLED_Restart." + half;
    execl("/proc/self/exe", "desk_window_test", "--gtest_also_run_disabled_tests", filter.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LocalStorage, SurvivesARestart) {
  platform::posix::TestPc pc;
  makeLocalAppData(pc);
  ASSERT_EQ(runHalf(pc.Pc().Root(), "Write"), 0);
  ASSERT_EQ(runHalf(pc.Pc().Root(), "Read"), 0);
}

}  // namespace window_test
}  // namespace windows::desk
