#include "windows/svc/pwned_range.h"

#include <algorithm>

namespace windows::svc {

bool IsRangePrefix(std::string_view prefix) {
  return prefix.size() == 5 && std::all_of(prefix.begin(), prefix.end(),
                                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

base::Result<std::string> PwnedRange(platform::http::Client& client, const base::Clock& clock, std::string_view base,
                                     std::string_view prefix, base::StopToken stop) {
  if (!IsRangePrefix(prefix)) return base::Fail("not a range");
  platform::http::Request request;
  request.url = std::string(base) + "/range/" + std::string(prefix);
  request.headers = {{"Add-Padding", "true"}, {"User-Agent", "Corvane"}};
  request.bodyCap = kRangeCap;
  request.deadline = clock.Now() + kRangeLimit;
  request.stop = std::move(stop);
  auto response = client.Do(request);
  if (!response) return base::Fail(response.error());
  if (response->status != 200) {
    std::string line = std::to_string(response->status);
    if (!response->reason.empty()) line += " " + response->reason;
    return base::Fail(line);
  }
  if (response->capReached) return base::Fail("range answer longer than 1048576 bytes");
  return std::move(response->body);
}

void BindPwnedRange(core::Host& h, std::shared_ptr<platform::http::Client> client,
                    std::shared_ptr<const base::Clock> clock, std::string base) {
  if (!client || !clock || base.empty()) return;
  h.PwnedRange = [client = std::move(client), clock = std::move(clock), base = std::move(base),
                  stop = h.Stop](std::string_view prefix) { return PwnedRange(*client, *clock, base, prefix, stop); };
}

}  // namespace windows::svc
