#include "windows/desk/window.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "base/json.h"
#include "platform/model/known_folders.h"
#include "platform/model/mutexes.h"
#include "platform/model/shell.h"
#include "platform/posix/files.h"
#include "windows/desk/bridge.h"
#include "windows/desk/guard.h"
#include "windows/desk/test_service.h"

namespace windows::desk {
namespace window_test {

// A browser window that records what the window mode did with it, in order.
class RecordingWindow final : public platform::BrowserWindow {
 public:
  bool fails = false;
  std::vector<std::string> steps;
  std::map<std::string, platform::HostFunction> bound;
  platform::BrowserSpec spec;
  std::function<void()> whileOpen = [] {};

  base::Result<> Create(const platform::BrowserSpec& s) override {
    steps.push_back("create");
    spec = s;
    if (fails) return base::Fail("no browser engine");
    return {};
  }
  void SetMinimum(int width, int height) override {
    steps.push_back("minimum " + std::to_string(width) + "x" + std::to_string(height));
  }
  void Bind(std::string name, platform::HostFunction fn) override {
    steps.push_back("bind " + name);
    bound[name] = std::move(fn);
  }
  void AddStartScript(std::string) override { steps.push_back("script"); }
  void Load(std::string) override { steps.push_back("load"); }
  void Run() override {
    steps.push_back("run");
    whileOpen();
  }
  void Dispatch(std::string script) override {
    std::lock_guard lock(mu_);
    dispatched_.push_back(std::move(script));
    cv_.notify_all();
  }
  std::vector<std::string> Dispatched(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return dispatched_.size() >= count; });
    return dispatched_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> dispatched_;
};

class RecordingDesktop final : public platform::Desktop {
 public:
  std::vector<std::string> said;
  std::vector<std::string> raised;
  base::Result<platform::ScreenSize> WorkArea() const override { return platform::ScreenSize{1366, 728}; }
  base::Result<> Say(std::string_view caption, std::string_view text) override {
    said.push_back(std::string(caption) + ": " + std::string(text));
    return {};
  }
  base::Result<bool> Raise(std::string_view title) override {
    raised.emplace_back(title);
    return true;
  }
  std::string FrontProgramPath() const override { return {}; }
  bool IsAdministrator() const override { return true; }
};

class RecordingLauncher final : public platform::Launcher {
 public:
  std::vector<std::string> started;
  base::Result<std::string> OwnFolder() const override { return std::string("C:\\Program Files\\Corvane"); }
  base::Result<> StartOwn(const std::vector<std::string>& args) override {
    started.push_back("own" + (args.empty() ? std::string() : " " + args.front()));
    return {};
  }
  base::Result<> StartElevated(std::string_view program, const std::vector<std::string>& args) override {
    started.push_back("elevated " + std::string(program) + " " + args.front());
    return {};
  }
};

class WindowMode : public ::testing::Test {
 protected:
  WindowMode() : files_(service_.Pc().Pc()), folders_(service_.Pc().Pc(), files_), shell_(service_.Pc().Pc(), files_) {}

  void Run(platform::NamedMutexes& mutexes) {
    Window({.mutexes = mutexes,
            .desktop = desktop_,
            .launcher = launcher_,
            .shell = shell_,
            .folders = folders_,
            .files = files_,
            .window = window_,
            .pipes = service_.Pipes(),
            .local = [](const core::Request&) { return std::string("local"); },
            .page = "<p>page</p>",
            .privacyAddress = "https://corvane.example/corvane-privacy.html"});
  }

  testing::TestService service_;
  platform::posix::PosixFiles files_;
  platform::model::ModelKnownFolders folders_;
  platform::model::ModelShell shell_;
  RecordingDesktop desktop_;
  RecordingLauncher launcher_;
  RecordingWindow window_;
};

TEST_F(WindowMode, StartsInItsOrder) {
  platform::model::ModelMutexes mutexes(service_.Pc().Pc(), 1);
  Run(mutexes);
  EXPECT_EQ(launcher_.started, (std::vector<std::string>{"own --tray"}));
  EXPECT_EQ(window_.steps, (std::vector<std::string>{"create", "minimum 760x560", "bind qxSend", "bind qxRelease",
                                                     "bind qxPrivacy", "bind qxAccount", "script", "load", "run"}));
  EXPECT_EQ(window_.spec.title, "Corvane");
  EXPECT_EQ(window_.spec.width, 1180);
  EXPECT_EQ(window_.spec.height, 712);
  EXPECT_FALSE(window_.spec.devTools);
  EXPECT_EQ(window_.spec.engineArguments, kEngineArguments);
  EXPECT_TRUE(desktop_.said.empty());
}

TEST_F(WindowMode, ASecondStartRaisesTheOpenWindowAndEnds) {
  platform::model::ModelMutexes first(service_.Pc().Pc(), 1);
  ASSERT_TRUE(Only(first, kWindowGuard));
  platform::model::ModelMutexes second(service_.Pc().Pc(), 1);
  Run(second);
  EXPECT_EQ(desktop_.raised, (std::vector<std::string>{"Corvane"}));
  EXPECT_TRUE(launcher_.started.empty()) << "no second tray";
  EXPECT_TRUE(window_.steps.empty()) << "no second browser view";
}

TEST_F(WindowMode, AMissingBrowserEngineIsSaidAndEnds) {
  platform::model::ModelMutexes mutexes(service_.Pc().Pc(), 1);
  window_.fails = true;
  Run(mutexes);
  EXPECT_EQ(window_.steps, (std::vector<std::string>{"create"}));
  ASSERT_EQ(desktop_.said.size(), 1u);
  EXPECT_EQ(desktop_.said[0],
            "Corvane: Corvane's window needs the Microsoft Edge WebView2 Runtime, which is part of Windows 11 and of "
            "up-to-date Windows 10.\n\nProtection is not affected: the firewall keeps running without the window. "
            "Install the runtime from Microsoft, then open Corvane again.");
}

TEST_F(WindowMode, TheBoundFunctions) {
  service_.Answer(R"({"ok":true})");
  platform::model::ModelMutexes mutexes(service_.Pc().Pc(), 1);
  window_.whileOpen = [&] {
    auto call = [&](const std::string& name, base::json::Value args) { return window_.bound.at(name)(args); };
    EXPECT_EQ(call("qxSend", {7, R"({"op":"state"})"}), "null");
    EXPECT_EQ(call("qxSend", {8, R"({"op":"cleanScan"})"}), "null");
    // Not a whole number: nothing could be matched to it, so nothing starts.
    EXPECT_EQ(call("qxSend", {"8);alert(1", R"({"op":"state"})"}), "null");
    EXPECT_EQ(call("qxSend", {9.5, R"({"op":"state"})"}), "null");
    EXPECT_EQ(call("qxSend", {10, 42}), "null");
    auto done = window_.Dispatched(3);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::string>{R"(window.qxDone(10,"{\"ok\":false}"))",
                                              R"(window.qxDone(7,"{\"ok\":true}"))", R"(window.qxDone(8,"local"))"}));
    EXPECT_EQ(call("qxRelease", base::json::Value::array()), "true");
    EXPECT_EQ(call("qxAccount", base::json::Value::array()), R"("admin")");
    EXPECT_EQ(call("qxPrivacy", base::json::Value::array()), "null");
  };
  Run(mutexes);
  EXPECT_EQ(launcher_.started,
            (std::vector<std::string>{"own --tray", "elevated C:\\Program Files\\Corvane\\corvane-svc.exe release"}));
  EXPECT_EQ(shell_.Opened(),
            (std::vector<platform::model::Opened>{{"https://corvane.example/corvane-privacy.html", ""}}));
  EXPECT_EQ(service_.Lines(), (std::vector<std::string>{R"({"op":"state"})"}));
}

}  // namespace window_test
}  // namespace windows::desk
