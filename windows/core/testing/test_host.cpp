/*
 * Implements the test fakes. The journal and file store guard their state with a mutex. The wall
 * and link write every call into the shared journal and fail when a failure text is set. The asker
 * falls back to a failed answer for each call, and the gate lets a test hold a scripted answer
 * until it opens it. Make binds the Host hooks to these fakes.
 */
#include "windows/core/testing/test_host.h"

#include <algorithm>

#include "base/json.h"

namespace windows::core::testing {

void Journal::Add(std::string call) {
  std::lock_guard lk(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> Journal::Take() {
  std::lock_guard lk(mu_);
  // Leaves an empty list behind, so each Take returns only the calls made since the previous one.
  return std::exchange(calls_, {});
}

base::Result<std::string> FileStore::Read(std::string_view name, bool sealed) {
  std::lock_guard lk(mu_);
  // Checked in this order: an unreadable name fails even when the file is missing, a missing file
  // gives NotFound, and a sealed mark that differs from the request fails.
  if (unreadable.contains(std::string(name))) return base::Fail("data: cannot read " + std::string(name));
  auto f = files_.find(name);
  if (f == files_.end()) return std::unexpected(base::NotFound("data: no file " + std::string(name)));
  if (f->second.sealed != sealed) return base::Fail("data: cannot unseal " + std::string(name));
  return f->second.bytes;
}

base::Result<> FileStore::Write(std::string_view name, std::string_view bytes, bool sealed) {
  std::lock_guard lk(mu_);
  if (unwritable.contains(std::string(name))) return base::Fail("data: cannot write " + std::string(name));
  // Counts only writes that succeed; Put does not count.
  ++writes;
  files_[std::string(name)] = File{std::string(bytes), sealed};
  return {};
}

base::Result<> FileStore::WriteKeeping(std::string_view name, std::string_view bytes, std::string_view kept) {
  std::lock_guard lk(mu_);
  if (unwritable.contains(std::string(name))) return base::Fail("data: cannot write " + std::string(name));
  ++writes;
  // The old file is copied under kept before it is replaced; if there was none, an earlier kept
  // copy stays as it was.
  if (auto old = files_.find(name); old != files_.end()) {
    files_[std::string(kept)] = old->second;
  }
  // The new file is always stored unsealed.
  files_[std::string(name)] = File{std::string(bytes), false};
  return {};
}

base::Result<> FileStore::Remove(std::string_view name) {
  std::lock_guard lk(mu_);
  if (unwritable.contains(std::string(name))) return base::Fail("data: cannot remove " + std::string(name));
  // Removing a file that does not exist still succeeds.
  if (auto f = files_.find(name); f != files_.end()) files_.erase(f);
  return {};
}

// Seeds a file without the unwritable check or the writes count.
void FileStore::Put(std::string name, std::string bytes, bool sealed) {
  std::lock_guard lk(mu_);
  files_[std::move(name)] = File{std::move(bytes), sealed};
}

std::optional<FileStore::File> FileStore::Get(std::string_view name) const {
  std::lock_guard lk(mu_);
  auto f = files_.find(name);
  if (f == files_.end()) return std::nullopt;
  return f->second;
}

base::Result<> RecordingWall::Apply(const std::vector<rampart::Filter>& plan) {
  // The call is recorded even when it fails; a failed Apply leaves laid and standing as the last
  // successful plan set them.
  journal_->Add("Apply");
  ++applies;
  if (!failApply.empty()) return base::Fail(base::Error(failApply, failKind));
  laid = plan;
  // standing is true when any filter in the plan holds.
  standing = std::ranges::any_of(plan, [](const rampart::Filter& f) { return f.Hold; });
  return {};
}

// Hands the stops over once; the next call gets an empty list.
base::Result<std::vector<Stop>> RecordingWall::Stopped() { return std::exchange(stops, {}); }

std::vector<std::string> RecordingWall::Unlaid() { return unlaid; }

void RecordingLink::Down() {
  journal_->Add("Down");
  up = false;
}

base::Result<> RecordingLink::Up(const engine::tunnel::Config& config) {
  // The endpoint and config are recorded even when Up fails, but up is set only on success, so
  // Exists stays false after a failure.
  journal_->Add("Up " + config.Endpoint);
  last = config;
  if (!failUp.empty()) return base::Fail(failUp);
  up = true;
  return {};
}

std::string ScriptedAsker::Ask(std::string_view service, std::string_view method, std::string_view path,
                               std::string_view body) {
  if (ask) return ask(service, method, path, body);
  return R"({"ok":false,"code":0,"body":""})";
}

std::string ScriptedAsker::AskOnce(std::string_view profile, std::string_view method, std::string_view path,
                                   std::string_view body) {
  if (askOnce) return askOnce(profile, method, path, body);
  return R"({"ok":false,"code":0,"body":""})";
}

base::Result<Enrolment> ScriptedAsker::Enrol(std::string_view link, std::string_view key, std::string_view name) {
  if (enrol) return enrol(link, key, name);
  return base::Fail("Cannot reach the server. Nothing was changed.");
}

base::Result<std::string> ScriptedAsker::NewDeviceKey() {
  if (newKey) return newKey();
  return base::Fail("no key in tests");
}

std::string ScriptedAsker::SpeedTest(std::string_view service) {
  if (speedTest) return speedTest(service);
  return R"({"ok":false})";
}

void Gate::Wait() {
  std::unique_lock lk(mu_);
  // Marks itself waiting and wakes AwaitWaiter before blocking. Opening is one-way, so every later
  // Wait passes at once.
  waiting_ = true;
  cv_.notify_all();
  cv_.wait(lk, [&] { return open_; });
}

void Gate::Open() {
  std::lock_guard lk(mu_);
  open_ = true;
  cv_.notify_all();
}

void Gate::AwaitWaiter() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return waiting_; });
}

// The clock starts at one fixed time, so every test sees the same times.
TestHost::TestHost() { clock->Set(base::Time::FromCivil(2026, 3, 10, 12, 0, 0)); }

Host TestHost::Make() {
  Host h;
  h.Wall = wall;
  h.Link = link;
  h.Ask = asker;
  h.Show = [](std::string_view path) { return std::string(path); };
  h.Read = [f = files](std::string_view name, Sealed sealed) { return f->Read(name, sealed == Sealed::Yes); };
  h.Write = [f = files](std::string_view name, std::string_view bytes, Sealed sealed) {
    return f->Write(name, bytes, sealed == Sealed::Yes);
  };
  h.WriteKeeping = [f = files](std::string_view name, std::string_view bytes, std::string_view kept) {
    return f->WriteKeeping(name, bytes, kept);
  };
  h.Remove = [f = files](std::string_view name) { return f->Remove(name); };
  // Install and Fault capture this TestHost, so they write into whatever object lives at its
  // address, while the other hooks keep their own shared fakes.
  h.Install = [this](std::string_view path) -> base::Result<> {
    installs.emplace_back(path);
    return {};
  };
  h.Now = clock;
  h.Fault = [this](const base::Error& e) { faults.push_back(e.What()); };
  // Web stays empty, so the core's server change skips its Web call.
  h.Web = {};
  h.Version = "1.6.5";
  h.Code = 269;
  h.LockHashRounds = 1000;  // the behaviour of the lock, not the strength of its hash
  return h;
}

std::string ProfileText(std::vector<std::string> endpoints, std::string_view extra) {
  base::json::Value v = base::json::Value::object();
  v["privateKey"] = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
  v["addresses"] = {"10.8.0.2/32"};
  v["dns"] = {"10.8.0.1"};
  v["mtu"] = 1420;
  v["serverPublicKey"] = "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=";
  v["endpoint"] = endpoints.empty() ? std::string("203.0.113.1:51820") : endpoints.front();
  v["endpoints"] = endpoints;
  v["keepalive"] = 25;
  std::string text = v.dump();
  // The closing brace of the dumped object is dropped and extra is appended before a new one, so
  // extra must be members without braces: "name":"pc1" ends the text with ,"name":"pc1"}.
  if (!extra.empty()) text = text.substr(0, text.size() - 1) + "," + std::string(extra) + "}";
  return text;
}

}  // namespace windows::core::testing
