#include "engine/mobile/update.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "engine/mobile/answers.h"
#include "engine/mobile/desk.h"
#include "engine/mobile/site.h"
#include "engine/mobile/target_file.h"
#include "engine/mobile/testing_service.h"
#include "platform/http/test_https_client.h"
#include "platform/tcp_stream.h"

namespace engine::mobile {
namespace update_test {

namespace fs = std::filesystem;
using platform::http::testing::SystemHttpsClient;
using testing::Connection;
using testing::HeaderOf;
using testing::Reply;
using testing::Service;
using testing::Target;

const base::SystemClock systemClock;
constexpr char kManifestPath[] = "/updates/manifest?for=windows";
constexpr char kFilePath[] = "/updates/file?for=windows";

std::string sha256Hex(std::string_view data) { return base::HexEncode(base::AsView(base::Sha256(data))); }

std::string manifestText(int64_t code, int64_t size, std::string sha, std::string platform = "windows") {
  return base::json::Encode(UpdateManifest{code, "2." + std::to_string(code), size, std::move(sha), platform});
}

// A key pair made for this run signs the manifests, as the build's update key would.
struct Keys {
  base::Ed25519KeyPair pair = base::Ed25519Generate().value();
  std::string publicKey = base::Base64Encode(base::AsView(pair.publicKey));

  std::string Envelope(const std::string& manifest) const { return Envelope(manifest, pair.privateKey); }
  static std::string Envelope(const std::string& manifest, const base::Ed25519PrivateKey& key) {
    auto sig = base::Ed25519Sign(key, manifest);
    return base::json::Encode(mobile::Envelope{manifest, base::Base64Encode(base::AsView(*sig))});
  }
};

Desk deskFor(const Service& service) {
  auto desk = Desk::Make(service.Address(), platform::TcpDialer(systemClock), systemClock);
  EXPECT_TRUE(desk.has_value());
  return std::move(*desk);
}

TEST(CheckUpdate, AnswersForEachManifest) {
  Keys keys;
  auto other = base::Ed25519Generate().value();
  const std::string sha(64, 'a');
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  };
  const Case cases[] = {
      {"newer", Reply(200, keys.Envelope(manifestText(8, 1234, sha)), json),
       R"({"state":"available","code":8,"name":"2.8","size":1234})"},
      {"equal", Reply(200, keys.Envelope(manifestText(7, 1234, sha))), R"({"state":"current"})"},
      {"older", Reply(200, keys.Envelope(manifestText(6, 1234, sha))), R"({"state":"current"})"},
      {"capital digest passes the check", Reply(200, keys.Envelope(manifestText(8, 5, std::string(64, 'A')))),
       R"({"state":"available","code":8,"name":"2.8","size":5})"},
      {"unsigned", Reply(200, base::json::Encode(Envelope{manifestText(8, 1234, sha), ""})),
       R"({"state":"unverified"})"},
      {"another key", Reply(200, Keys::Envelope(manifestText(8, 1234, sha), other.privateKey)),
       R"({"state":"unverified"})"},
      {"signed manifest not json", Reply(200, keys.Envelope("version_code=8")), R"({"state":"unverified"})"},
      {"envelope not json", Reply(200, "manifest"), R"({"state":"unverified"})"},
      {"code 0", Reply(200, keys.Envelope(manifestText(0, 1234, sha))), R"({"state":"unverified"})"},
      {"size 0", Reply(200, keys.Envelope(manifestText(8, 0, sha))), R"({"state":"unverified"})"},
      {"size over 200 MiB", Reply(200, keys.Envelope(manifestText(8, (200 << 20) + 1, sha))),
       R"({"state":"unverified"})"},
      {"size of 200 MiB", Reply(200, keys.Envelope(manifestText(8, 200 << 20, sha))),
       R"({"state":"available","code":8,"name":"2.8","size":209715200})"},
      {"digest of 63", Reply(200, keys.Envelope(manifestText(8, 1234, std::string(63, 'a')))),
       R"({"state":"unverified"})"},
      {"other platform", Reply(200, keys.Envelope(manifestText(8, 1234, sha, "mac"))), R"({"state":"unverified"})"},
      {"web page", Reply(200, "<html>", "Content-Type: Text/HTML; charset=utf-8\r\n"),
       R"({"state":"offline","why":"challenged"})"},
      {"forbidden", Reply(403, ""), R"({"state":"offline","why":"challenged"})"},
      {"too many", Reply(429, ""), R"({"state":"offline","why":"challenged"})"},
      {"unavailable", Reply(503, ""), R"({"state":"offline","why":"challenged"})"},
      {"nothing published", Reply(404, ""), R"({"state":"offline","why":"none"})"},
      {"server error", Reply(500, ""), R"({"state":"offline"})"},
      {"redirect", Reply(302, "", "Location: http://127.0.0.1:1/m\r\n"), R"({"state":"offline"})"},
      {"cut envelope", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", R"({"state":"offline"})"},
  };
  for (const Case& c : cases) {
    Service service;
    service.On(kManifestPath, c.reply);
    EXPECT_EQ(deskFor(service).CheckUpdate(keys.publicKey, 7), c.want) << c.name;
  }
}

TEST(CheckUpdate, EnvelopeOverTheCapIsCutAndFails) {
  Keys keys;
  std::string envelope = keys.Envelope(manifestText(8, 1234, std::string(64, 'a')));
  envelope.insert(envelope.size() - 1, ",\"pad\":\"" + std::string(kMaxEnvelope, 'p') + "\"");
  Service service;
  service.On(kManifestPath, Reply(200, envelope));
  EXPECT_EQ(deskFor(service).CheckUpdate(keys.publicKey, 7), R"({"state":"unverified"})");
}

TEST(CheckUpdate, NoServiceIsOffline) {
  std::string address;
  {
    Service gone;
    address = gone.Address();
  }
  auto desk = Desk::Make(address, platform::TcpDialer(systemClock), systemClock);
  EXPECT_EQ(desk->CheckUpdate(Keys().publicKey, 7), kUpdateOffline);
}

// A download target in a fresh folder, and an installer to fetch.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-download-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = dir_ / "corvane-setup.exe";
    installer_.resize(100000);
    for (size_t i = 0; i < installer_.size(); ++i) installer_[i] = static_cast<char>((i * 7919) >> 3);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void publish(Service& service, int64_t code = 8, std::string sha = "") {
    if (sha.empty()) sha = sha256Hex(installer_);
    service.On(kManifestPath, Reply(200, keys_.Envelope(manifestText(code, installer_.size(), sha))));
  }
  // Answers the installer whole, or from the asked range with 206.
  void serveRanges(Service& service) {
    service.On(kFilePath, [this](Connection& c, const std::string& request) {
      std::string range = HeaderOf(request, "Range");
      if (range.empty()) {
        c.Send(Reply(200, installer_));
        return;
      }
      size_t from = std::stoul(range.substr(6));
      c.Send(Reply(206, installer_.substr(from)));
    });
  }
  std::string fileText(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void writeFile(const fs::path& p, std::string_view text) const { std::ofstream(p, std::ios::binary) << text; }
  std::vector<std::string> fileRequests(const Service& service) const {
    std::vector<std::string> out;
    for (const auto& r : service.Requests())
      if (Target(r) == kFilePath) out.push_back(r);
    return out;
  }

  Keys keys_;
  fs::path dir_;
  fs::path target_;
  std::string installer_;
};

TEST_F(Download, FetchesChecksAndKeepsTheSideFile) {
  Service service;
  publish(service);
  serveRanges(service);
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), "");
  EXPECT_EQ(fileText(target_), installer_);
  EXPECT_EQ(fileText(SidePath(target_)), sha256Hex(installer_));
  auto files = fileRequests(service);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(HeaderOf(files[0], "Range"), "");

  // A finished, correct file is checked again and not fetched again.
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), "");
  EXPECT_EQ(fileRequests(service).size(), 1u);
}

// Both files are owner-only, whatever their folder lets others do.
TEST_F(Download, TheFileAndItsSideFileAreOwnerOnly) {
  Service service;
  publish(service);
  serveRanges(service);
  ASSERT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), "");
  for (const fs::path& p : {target_, SidePath(target_)})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << p;
}

TEST_F(Download, CutHalfwayResumesWithRange) {
  const size_t half = installer_.size() / 2;
  Service service;
  publish(service);
  service.On(kFilePath, [&](Connection& c, const std::string&) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer_.size()) + "\r\n\r\n" +
           installer_.substr(0, half));
  });
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), kStopped);
  EXPECT_EQ(fileText(target_), installer_.substr(0, half));
  EXPECT_EQ(fileText(SidePath(target_)), sha256Hex(installer_));

  serveRanges(service);
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), "");
  EXPECT_EQ(fileText(target_), installer_);
  auto files = fileRequests(service);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(HeaderOf(files[1], "Range"), "bytes=" + std::to_string(half) + "-");
}

TEST_F(Download, ResumeChecksThePartAlreadyOnDisk) {
  // The first half on disk was damaged since it came; the second half arrives intact.
  const size_t half = installer_.size() / 2;
  std::string damaged = installer_.substr(0, half);
  damaged[10] ^= 1;
  Service service;
  publish(service);
  serveRanges(service);
  writeFile(target_, damaged);
  writeFile(SidePath(target_), sha256Hex(installer_));
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), kUnverified);
  EXPECT_EQ(HeaderOf(fileRequests(service).at(0), "Range"), "bytes=" + std::to_string(half) + "-");
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(SidePath(target_)));
}

TEST_F(Download, ServerIgnoringRangeRewritesFromTheStart) {
  Service service;
  publish(service);
  service.On(kFilePath, Reply(200, installer_));
  writeFile(target_, installer_.substr(0, 300));
  writeFile(SidePath(target_), sha256Hex(installer_));
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), "");
  EXPECT_EQ(fileText(target_), installer_);
  EXPECT_EQ(HeaderOf(fileRequests(service).at(0), "Range"), "bytes=300-");
}

TEST_F(Download, PartialOfAnotherManifestStartsOver) {
  Service service;
  publish(service);
  serveRanges(service);
  writeFile(target_, "old installer bytes");
  writeFile(SidePath(target_), std::string(64, 'b'));
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), "");
  EXPECT_EQ(fileText(target_), installer_);
  EXPECT_EQ(HeaderOf(fileRequests(service).at(0), "Range"), "");
}

TEST_F(Download, LongerFileThanTheManifestStartsOver) {
  Service service;
  publish(service);
  serveRanges(service);
  writeFile(target_, installer_ + "tail");
  writeFile(SidePath(target_), sha256Hex(installer_));
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), "");
  EXPECT_EQ(fileText(target_), installer_);
}

TEST_F(Download, WrongDigestRemovesBothFiles) {
  for (std::string sha : {sha256Hex("something else"), [&] {
                            std::string upper = sha256Hex(installer_);
                            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                            return upper;
                          }()}) {
    Service service;
    publish(service, 8, sha);
    serveRanges(service);
    EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), kUnverified) << sha;
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_FALSE(fs::exists(SidePath(target_)));
  }
}

TEST_F(Download, OldManifestRemovesThePartialFile) {
  Service service;
  publish(service, 7);
  serveRanges(service);
  writeFile(target_, "partial");
  writeFile(SidePath(target_), sha256Hex(installer_));
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), kOld);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(SidePath(target_)));
  EXPECT_TRUE(fileRequests(service).empty());
}

TEST_F(Download, UnverifiedManifestRemovesTheTarget) {
  Service service;
  service.On(kManifestPath, Reply(200, Keys().Envelope(manifestText(8, installer_.size(), sha256Hex(installer_)))));
  writeFile(target_, "partial");
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), kUnverified);
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(Download, StopsAndKeepsWhatCame) {
  struct Case {
    const char* name;
    std::string reply;
  };
  const Case cases[] = {
      {"server error", Reply(500, "")},
      {"redirect", Reply(302, "", "Location: http://127.0.0.1:1/file\r\n")},
      {"range not satisfiable", Reply(416, "")},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    fs::remove(target_);
    Service service;
    publish(service);
    service.On(kFilePath, c.reply);
    EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), kStopped) << c.name;
    EXPECT_TRUE(fs::exists(target_)) << c.name;
    EXPECT_EQ(fileText(SidePath(target_)), sha256Hex(installer_)) << c.name;
  }
  // Without a manifest nothing is touched.
  Service empty;
  fs::remove(target_);
  EXPECT_EQ(deskFor(empty).DownloadNewer(keys_.publicKey, target_, 7), kStopped);
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(Download, BodyOverTheSizeIsCutAtTheSize) {
  Service service;
  publish(service);
  service.On(kFilePath, Reply(200, installer_ + std::string(5000, 'x')));
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), "");
  EXPECT_EQ(fileText(target_), installer_);
}

TEST_F(Download, RedirectIsNotFollowed) {
  Service elsewhere;
  serveRanges(elsewhere);
  Service service;
  publish(service);
  service.On(kFilePath, Reply(307, "", "Location: " + elsewhere.Url(kFilePath) + "\r\n"));
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, target_, 7), kStopped);
  EXPECT_EQ(elsewhere.Connections(), 0);
}

TEST_F(Download, UnwritableTargetStops) {
  Service service;
  publish(service);
  serveRanges(service);
  EXPECT_EQ(deskFor(service).DownloadNewer(keys_.publicKey, dir_ / "no-such-folder" / "setup.exe", 7), kStopped);
}

TEST(SiteBase, UsableAddresses) {
  struct Case {
    const char* address;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://download.example", "https://download.example/"},
      {"https://download.example/", "https://download.example/"},
      {"https://download.example/win/", "https://download.example/win/"},
      {"https://download.example:8443/win", "https://download.example:8443/win/"},
      {"http://127.0.0.1:8080/updates", "http://127.0.0.1:8080/updates/"},
      {"http://127.0.0.1", "http://127.0.0.1/"},
      {"http://download.example/", std::nullopt},
      {"http://127.0.0.2/", std::nullopt},
      {"http://localhost/", std::nullopt},
      {"https://download.example/?v=1", std::nullopt},
      {"https://download.example/?", std::nullopt},
      {"https://download.example/#top", std::nullopt},
      {"https://user@download.example/", std::nullopt},
      {"ftp://download.example/", std::nullopt},
      {"https:///path", std::nullopt},
      {"download.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SiteBase(c.address), c.want) << c.address;
}

TEST_F(Download, SiteChecksAndDownloadsUnderItsOwnNames) {
  Service site;
  std::string sha = sha256Hex(installer_);
  site.On("/win/update-windows.json", Reply(200, keys_.Envelope(manifestText(8, installer_.size(), sha))));
  site.On("/win/corvane-setup.exe", Reply(200, installer_));
  auto base = SiteBase(site.Url("/win"));
  ASSERT_TRUE(base);
  Site s(*base, "?for=windows", systemClock, std::make_shared<SystemHttpsClient>(systemClock));
  EXPECT_EQ(s.CheckUpdate(keys_.publicKey, 7), R"({"state":"available","code":8,"name":"2.8","size":100000})");
  EXPECT_EQ(s.DownloadNewer(keys_.publicKey, target_, 7), "");
  EXPECT_EQ(fileText(target_), installer_);
}

TEST_F(Download, SiteRefusesRedirects) {
  Service elsewhere;
  elsewhere.On("/update-windows.json",
               Reply(200, keys_.Envelope(manifestText(8, installer_.size(), sha256Hex(installer_)))));
  Service site;
  site.On("/update-windows.json", Reply(302, "", "Location: " + elsewhere.Url("/update-windows.json") + "\r\n"));
  Site s(*SiteBase(site.Url("/")), "?for=windows", systemClock, std::make_shared<SystemHttpsClient>(systemClock));
  EXPECT_EQ(s.CheckUpdate(keys_.publicKey, 7), kUpdateOffline);
  EXPECT_EQ(s.DownloadNewer(keys_.publicKey, target_, 7), kStopped);
  EXPECT_EQ(elsewhere.Connections(), 0);
}

}  // namespace update_test
}  // namespace engine::mobile
