#pragma once

// The connection record behind every call to the admin service or the download site:
// made for one call, with a client of its own to the admin service, or the program's HTTPS
// client to the download site.

#include <memory>
#include <string>
#include <string_view>

#include "base/stop.h"
#include "base/time.h"
#include "platform/http/message.h"

namespace engine::mobile {

struct Link {
  std::shared_ptr<platform::http::Client> client;
  const base::Clock* clock = nullptr;  // deadlines and the speed test's timings
  base::Duration timeLimit{};          // over each whole request, answer included
  std::string base;   // "http://10.8.0.1:8443" (no slash at the end), or the site's "https://host/dir/"
  std::string kind;   // appended to the update paths: "?for=windows", or empty
  bool site = false;  // the download site keeps its files under other names
  // The service's stop: every request made on the link ends soon after it, and a download
  // writes nothing more.
  base::StopToken stop;

  base::Time Deadline() const { return clock->Now() + timeLimit; }
  // A request on this link: its deadline from the time limit, and the link's stop.
  platform::http::Request NewRequest() const;
  std::string ManifestUrl() const;
  std::string InstallerUrl() const;
  // The platform that the kind names: "windows" for "?for=windows", empty for no kind.
  std::string Platform() const;
};

// One request to base + path: only "GET" and "POST" and a path that begins with "/" are
// sent. Answers an encoded AskAnswer, never an error.
std::string Ask(const Link& link, std::string_view method, std::string_view path, std::string_view body);

// The three-step speed test against the link's base. Answers an encoded SpeedAnswer.
std::string SpeedTest(const Link& link);

}  // namespace engine::mobile
