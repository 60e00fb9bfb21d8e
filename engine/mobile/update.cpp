#include "engine/mobile/update.h"

#include <algorithm>

#include "base/json.h"
#include "engine/mobile/answers.h"
#include "engine/mobile/target_file.h"

namespace engine::mobile {

namespace {

bool challenged(const platform::http::Response& r) {
  if (r.ContentType().starts_with("text/html")) return true;
  return r.status == 403 || r.status == 429 || r.status == 503;
}

// Appends the body at the resume point, or from the start when the server sent the
// whole file, and takes no more than the installer still needs.
class InstallerSink final : public platform::http::Sink {
 public:
  InstallerSink(TargetFile& file, uint64_t size, base::StopToken stop)
      : file_(file), size_(size), stop_(std::move(stop)) {}

  bool Begin(const platform::http::Response& head) override {
    if (head.status == 200 && file_.Size() > 0) {
      if (!file_.Empty()) return false;
    } else if (head.status != 200 && head.status != 206) {
      return false;
    }
    accepted_ = true;
    want_ = size_ - file_.Size();
    return true;
  }

  base::Result<void> Write(std::string_view bytes) override {
    // Nothing reaches the disk once the service is stopping.
    if (stop_.StopRequested()) return base::Fail(base::Closed("download: stopped"));
    size_t take = static_cast<size_t>(std::min<uint64_t>(bytes.size(), want_ - got_));
    if (take == 0) return {};
    if (auto w = file_.Append(bytes.substr(0, take)); !w) return w;
    got_ += take;
    return {};
  }

  bool Complete() const { return accepted_ && got_ == want_; }

 private:
  TargetFile& file_;
  uint64_t size_;
  bool accepted_ = false;
  uint64_t want_ = 0;
  uint64_t got_ = 0;
  base::StopToken stop_;
};

}  // namespace

Noted Note(const Link& link, std::string_view updateKey) {
  Noted noted;
  platform::http::Request request = link.NewRequest();
  request.url = link.ManifestUrl();
  request.bodyCap = kMaxEnvelope;
  auto response = link.client->Do(request);
  if (!response) return noted;
  if (challenged(*response)) {
    noted.why = "challenged";
    return noted;
  }
  if (response->status == 404) noted.why = "none";
  if (response->status != 200) return noted;

  noted.fetched = true;
  noted.unverified = true;
  auto envelope = base::json::Decode<Envelope>(response->body);
  if (!envelope) return noted;
  auto manifest = VerifyManifest(envelope->manifest, envelope->signature, updateKey);
  if (!manifest || manifest->platform != link.Platform()) return noted;
  noted.unverified = false;
  noted.manifest = std::move(*manifest);
  return noted;
}

std::string Check(const Link& link, std::string_view updateKey, int64_t currentCode) {
  Noted noted = Note(link, updateKey);
  UpdateAnswer answer;
  if (!noted.fetched) {
    answer.state = "offline";
    answer.why = noted.why;
  } else if (noted.unverified) {
    answer.state = "unverified";
  } else if (currentCode >= noted.manifest.version_code) {
    answer.state = "current";
  } else {
    answer.state = "available";
    answer.code = noted.manifest.version_code;
    answer.name = noted.manifest.version_name;
    answer.size = noted.manifest.size;
  }
  return base::json::Encode(answer);
}

std::string DownloadNewer(const Link& link, std::string_view updateKey, const std::filesystem::path& target,
                          int64_t currentCode) {
  Noted noted = Note(link, updateKey);
  if (!noted.fetched || link.stop.StopRequested()) return std::string(kStopped);
  if (noted.unverified) {
    RemoveTarget(target);
    return std::string(kUnverified);
  }
  if (currentCode > 0 && currentCode >= noted.manifest.version_code) {
    RemoveTarget(target);
    RemoveSide(target);
    return std::string(kOld);
  }
  return DownloadTo(link, noted.manifest, target);
}

std::string DownloadTo(const Link& link, const UpdateManifest& manifest, const std::filesystem::path& target) {
  if (link.stop.StopRequested()) return std::string(kStopped);
  auto file = TargetFile::Open(target);
  if (!file) return std::string(kStopped);
  // A partial file of another manifest's installer is worth nothing.
  if (file->Size() > 0 && ReadSide(target) != manifest.sha256) {
    if (!file->Empty()) return std::string(kStopped);
  }
  if (!WriteSide(target, manifest.sha256)) return std::string(kStopped);
  const auto size = static_cast<uint64_t>(manifest.size);
  if (file->Size() > size) {
    if (!file->Empty()) return std::string(kStopped);
  }

  if (file->Size() < size) {
    platform::http::Request request = link.NewRequest();
    request.url = link.InstallerUrl();
    if (file->Size() > 0) request.rangeStart = file->Size();
    request.bodyCap = size;
    InstallerSink sink(*file, size, link.stop);
    (void)link.client->Do(request, &sink);
    // Bytes that arrived stay for the next attempt; an error after the last needed
    // byte does not matter.
    if (!sink.Complete()) return std::string(kStopped);
  }

  auto digest = file->Sha256Hex();
  if (!digest) return std::string(kStopped);
  if (*digest == manifest.sha256) return {};
  file->Close();
  RemoveTarget(target);
  RemoveSide(target);
  return std::string(kUnverified);
}

}  // namespace engine::mobile
