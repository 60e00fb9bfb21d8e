#pragma once

// A Host for tests of the service core: a data folder in memory, a firewall and a tunnel that
// record every call in one shared journal and fail when told to, a server stand-in whose
// answers and delays the test scripts, and a fake clock.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "windows/core/host.h"

namespace windows::core::testing {

// Every call the fakes saw, in order: "Apply", "Up 1.2.3.4:51820", "Down", "Web 1.2.3.4:443".
class Journal {
 public:
  void Add(std::string call);
  std::vector<std::string> Take();  // the calls so far, and a fresh start

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// The data folder: files by name, told apart as missing, unreadable or present.
class FileStore {
 public:
  struct File {
    std::string bytes;
    bool sealed = false;
  };
  base::Result<std::string> Read(std::string_view name, bool sealed);
  base::Result<> Write(std::string_view name, std::string_view bytes, bool sealed);
  // Write, keeping the file it replaces under `kept`.
  base::Result<> WriteKeeping(std::string_view name, std::string_view bytes, std::string_view kept);
  base::Result<> Remove(std::string_view name);

  void Put(std::string name, std::string bytes, bool sealed = false);
  std::optional<File> Get(std::string_view name) const;
  std::set<std::string> unreadable;  // reads of these fail, though they are not missing
  std::set<std::string> unwritable;  // writes and removes of these fail
  int writes = 0;

 private:
  mutable std::mutex mu_;
  std::map<std::string, File, std::less<>> files_;
};

class RecordingWall : public Wall {
 public:
  explicit RecordingWall(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  base::Result<> Apply(const std::vector<rampart::Filter>& plan) override;
  base::Result<std::vector<Stop>> Stopped() override;
  std::vector<std::string> Unlaid() override;
  bool Standing() override { return standing; }

  std::vector<rampart::Filter> laid;
  // A standing kill switch lies in the engine: one an earlier run left, or what the last
  // plan held.
  bool standing = false;
  std::string failApply;                              // when set, Apply fails with this text
  base::ErrorKind failKind = base::ErrorKind::Other;  // and of this kind
  std::vector<Stop> stops;
  std::vector<std::string> unlaid;
  int applies = 0;

 private:
  std::shared_ptr<Journal> journal_;
};

class RecordingLink : public Link {
 public:
  explicit RecordingLink(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void Down() override;
  bool Exists() override { return up; }
  LinkStatus Status() override { return status; }
  base::Result<> Up(const engine::tunnel::Config& config) override;

  bool up = false;
  LinkStatus status;
  std::string failUp;  // when set, Up fails with this text
  engine::tunnel::Config last;

 private:
  std::shared_ptr<Journal> journal_;
};

// The server stand-in: each operation answers through a function the test may replace;
// by default every answer is the failed form.
class ScriptedAsker : public Asker {
 public:
  std::function<std::string(std::string_view service, std::string_view method, std::string_view path,
                            std::string_view body)>
      ask;
  std::function<std::string(std::string_view service)> speedTest;
  // Replace these to script the rest; left empty, each answers its failed form.
  std::function<std::string(std::string_view profile, std::string_view method, std::string_view path,
                            std::string_view body)>
      askOnce;
  std::function<std::string(std::string_view link)> checkInvite;
  std::function<base::Result<Enrolment>(std::string_view link, std::string_view key, std::string_view name)> enrol;
  std::function<base::Result<std::string>()> newKey;
  std::function<bool(std::string_view key, std::string_view text, std::string_view signature)> verify;
  // Update checks and downloads; `site` tells the download site from the admin service.
  std::function<std::string(bool site)> check;
  std::function<std::string(bool site, std::string_view target)> download;

  std::string Ask(std::string_view service, std::string_view method, std::string_view path,
                  std::string_view body) override;
  std::string AskOnce(std::string_view, std::string_view, std::string_view, std::string_view) override;
  std::string CheckInvite(std::string_view link) override { return checkInvite ? checkInvite(link) : ""; }
  std::string CheckUpdate(std::string_view, std::string_view, int64_t) override {
    return check ? check(false) : R"({"state":"offline"})";
  }
  std::string DownloadUpdate(std::string_view, std::string_view, std::string_view target, int64_t) override {
    return download ? download(false, target) : "stopped";
  }
  base::Result<Enrolment> Enrol(std::string_view link, std::string_view key, std::string_view name) override;
  base::Result<std::string> NewDeviceKey() override;
  std::string SiteCheck(std::string_view, std::string_view, int64_t) override {
    return check ? check(true) : R"({"state":"offline"})";
  }
  std::string SiteDownload(std::string_view, std::string_view, std::string_view target, int64_t) override {
    return download ? download(true, target) : "stopped";
  }
  std::string SpeedTest(std::string_view service) override;
  bool Verify(std::string_view key, std::string_view text, std::string_view signature) override {
    return verify && verify(key, text, signature);
  }
};

// A gate a scripted answer can wait at until the test opens it.
class Gate {
 public:
  void Wait();
  void Open();
  // Blocks until some task waits at the gate.
  void AwaitWaiter();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool waiting_ = false;
};

// Everything a core test needs, wired into one Host.
struct TestHost {
  TestHost();
  // A Host with the always-present hooks bound to these fakes; optional hooks stay empty.
  Host Make();

  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<FileStore> files = std::make_shared<FileStore>();
  std::shared_ptr<RecordingWall> wall = std::make_shared<RecordingWall>(journal);
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>(journal);
  std::shared_ptr<ScriptedAsker> asker = std::make_shared<ScriptedAsker>();
  std::vector<std::string> installs;
  std::vector<std::string> faults;  // what the Fault hook recorded
};

// A VPN profile text with the given endpoints and flags, for tests.
std::string ProfileText(std::vector<std::string> endpoints, std::string_view extra = "");

}  // namespace windows::core::testing
