// The service's own updates: where to look (inside the tunnel at the admin service, or at the
// download site), the check, the resumable download and the start of the installer, and the
// night install. Only one download runs at a time; the lock is let go while it runs, so the
// screen state shows "downloading" and the bytes that have arrived.

#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "windows/core/core.h"

namespace windows::core {

namespace {

bool failedCheck(std::string_view state) { return state.empty() || state == "offline"; }

UpdateView read(std::string_view answer, std::string_view via) {
  UpdateView v = base::json::Decode<UpdateView>(answer).value_or(UpdateView{});
  v.Got = 0;
  v.Failed.clear();
  v.FailedName.clear();
  v.Via = std::string(via);
  return v;
}

}  // namespace

std::string Core::updateFrom() const {
  if (connected()) return "tunnel";
  if ((book_.vpnOn && prof_) || h_.UpdateSite.empty()) return {};
  return "site";
}

UpdateView Core::checkUpdate(const std::string& source) {
  std::string address = service();
  UpdateView found;
  bool alive = Unlocked([&] {
    if (source == "site") {
      found = read(h_.Ask->SiteCheck(h_.UpdateSite, h_.UpdateKey, h_.Code), "site");
      return;
    }
    found = read(h_.Ask->CheckUpdate(address, h_.UpdateKey, h_.Code), source);
    if (!failedCheck(found.State) || h_.UpdateSite.empty()) return;
    UpdateView site = read(h_.Ask->SiteCheck(h_.UpdateSite, h_.UpdateKey, h_.Code), "site");
    if (!failedCheck(site.State)) {
      found = std::move(site);
    } else if (!site.Why.empty()) {
      found.Why = site.Why;
    }
  });
  // The download under way owns the state until it ends; its outcome is what counts.
  if (alive && !downloading_) update_ = found;
  return found;
}

Reply Core::doUpdate(std::string_view text) {
  if (h_.UpdateKey.empty()) return Answer(false, "This build cannot check for updates.");
  std::string source = updateFrom();
  if (source.empty()) {
    if (!book_.vpnOn)
      return Answer(false, "Turn the VPN on first. Updates come only from our own server, through the tunnel.");
    if (!h_.UpdateSite.empty()) {
      return Answer(false,
                    "The VPN is on but not connected. Try again when it is connected, or switch the VPN off: then "
                    "Check now asks our downloads site.");
    }
    return Answer(false, "The VPN is on but not connected. Try again when it is connected.");
  }
  if (text == "install") return install(source);

  lastCheck_ = now();
  const UpdateView u = checkUpdate(source);
  if (u.State == "current") return Answer(true, "This is the newest version.");
  if (u.State == "available") return Answer(true, "Corvane " + u.Name + " is ready to install.");
  if (u.State == "unverified")
    return Answer(false, "An update was offered but its signature is wrong. It was not used.");
  if (u.Why == "none") {
    return Answer(
        false, "No update is published at the moment. Nothing is wrong on this PC; the next check is made by itself.");
  }
  if (u.Why == "challenged") {
    return Answer(false,
                  "The downloads site answered with a page meant for people (a human check or a sign-in page), which a "
                  "program cannot pass. Nothing was changed. Try again later, or get the installer from the downloads "
                  "page in a browser.");
  }
  if (source == "site") {
    return Answer(
        false, "Our downloads site did not answer in time. The link may be slow or busy. Try again in a few minutes.");
  }
  return Answer(false,
                "No answer came back in time, so the check could not be made. The link may be slow or busy. Try again "
                "in a few minutes.");
}

Reply Core::install(const std::string& source) {
  if (downloading_ || (update_.State != "available" && update_.State != "stopped")) {
    return Answer(false, "Check for updates first.");
  }
  std::string name = update_.Name;
  std::string via = update_.Via == "site" ? "site" : source;
  std::string keptVia = update_.Via;
  update_.State = "downloading";
  downloading_ = true;
  std::string address = service();
  std::string word;
  bool alive = Unlocked([&] {
    word = via == "site" ? h_.Ask->SiteDownload(h_.UpdateSite, h_.UpdateKey, h_.UpdatePath, h_.Code)
                         : h_.Ask->DownloadUpdate(address, h_.UpdateKey, h_.UpdatePath, h_.Code);
  });
  downloading_ = false;
  if (!alive) return Answer(false, std::string(Stopping));
  UpdateView stopped{.State = "stopped", .Name = name, .Via = keptVia};
  if (word.empty()) {
    if (auto started = h_.Install(h_.UpdatePath); !started) {
      update_ = std::move(stopped);
      return Answer(false, "The update could not be started: " + started.error().What());
    }
    update_ = UpdateView{.State = "installing", .Name = name};
    return Answer(true, "Installing Corvane " + name +
                            ". When it is done, this window shows the new version at the bottom left.");
  }
  if (word == "old") {
    update_ = UpdateView{.State = "current"};
    return Answer(
        false,
        "The update that is offered now is not newer than the version installed. Nothing was downloaded or installed.");
  }
  if (word == "unverified") {
    update_ = UpdateView{.State = "unverified"};
    return Answer(false, "The update did not match its signature. It was deleted and nothing was installed.");
  }
  update_ = std::move(stopped);
  return Answer(false, "The download stopped. What arrived is kept; try again to go on from there.");
}

// The periodic check: through the tunnel while connected, else at the site when updates would
// come from there. A failed site check is tried again an hour later.
void Core::updateTick(base::Time now, bool inTunnel) {
  if (h_.UpdateKey.empty() || now - lastCheck_ <= CheckEvery) return;
  if (!inTunnel && updateFrom() != "site") return;
  lastCheck_ = now;
  checkUpdate(inTunnel ? "tunnel" : "site");
  const std::string& state = update_.State;
  if (state == "available") {
    notify("Corvane " + update_.Name + " is ready to install.");
  } else if (!inTunnel && state != "current" && state != "unverified") {
    lastCheck_ = now - CheckEvery + base::hours(1);
  }
}

void Core::nightUpdate(base::Time now) {
  if (h_.UpdateKey.empty() || book_.autoUpdateOff) return;
  if (now.ToCivil().hour > 4) return;
  std::string day = base::DayKey(now);
  if (book_.autoUpdateNight == day) return;
  std::string source;
  if (connected()) {
    source = "tunnel";
  } else if ((!book_.vpnOn || !prof_) && !h_.UpdateSite.empty()) {
    source = "site";
  } else {
    return;
  }
  book_.autoUpdateNight = day;
  changed();
  auto ready = [&] { return update_.State == "available" || update_.State == "stopped"; };
  if (!ready()) {
    lastCheck_ = now;
    checkUpdate(source);
  }
  if (!ready() || downloading_) return;
  if (installFailed().Version == update_.Name) return;
  std::string name = update_.Name;
  if (book_.atSea) {
    char words[400];
    std::snprintf(words, sizeof words,
                  "Corvane %s is ready (%.0f MB). At sea it waits for you: press Install under Settings, Updates when "
                  "it suits you.",
                  name.c_str(), static_cast<double>(update_.Size) / 1e6);
    notify(words);
    return;
  }
  Reply done = install(source);
  if (done.OK) {
    notify("Corvane " + name + " is installing by itself, as set under More, Updates.");
  } else {
    notify("The night update to Corvane " + name + " did not finish: " + done.Words);
  }
}

// The update state as the screen shows it: the installer's reported failure of the version
// being installed, and the bytes of a download under way.
UpdateView Core::updateView() const {
  UpdateView v = update_;
  InstallFailure failed = installFailed();
  if (!failed.Version.empty()) {
    v.FailedName = failed.Version;
    v.Failed = failed.Reason;
    if (v.State == "installing" && failed.Version == v.Name) v.State = "stopped";
  }
  if (v.State == "downloading" && !h_.UpdatePath.empty() && h_.SizeOf) {
    if (auto size = h_.SizeOf(h_.UpdatePath)) v.Got = *size;
  }
  return v;
}

}  // namespace windows::core
