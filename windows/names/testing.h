#pragma once

// Helpers the name answerer's tests share: queries built by the codec, and a scripted
// upstream server on loopback.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "windows/names/message.h"

namespace windows::names::testing {

inline std::vector<uint8_t> Query(uint16_t id, std::string_view name, uint16_t type = TypeA) {
  Header h;
  h.id = id;
  h.flags = 0x0100;
  Builder b(h);
  b.Add(Question{std::string(name), type, ClassIN});
  return *b.Finish();
}

// A UDP name server on 127.0.0.1 that answers each query with what `answer` makes of it
// (nothing: no reply). `heard`, when given, learns each query and its sender first.
class Upstream {
 public:
  using Script = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& query)>;
  using Heard = std::function<void(const std::vector<uint8_t>& query, const base::AddrPort& from)>;
  explicit Upstream(Script answer, Heard heard = {}) : answer_(std::move(answer)), heard_(std::move(heard)) {
    sock_ = std::move(*platform::BindUdp({base::Address::Loopback4(), 0}));
    thread_ = std::thread([this] {
      std::vector<uint8_t> buf(4096);
      for (;;) {
        auto got = sock_->ReceiveFrom(buf);
        if (!got) return;
        if (got->reset) continue;
        asked_++;
        std::vector<uint8_t> q(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got->size));
        if (heard_) heard_(q, got->from);
        if (auto a = answer_(q)) (void)sock_->SendTo(*a, got->from);
      }
    });
  }
  ~Upstream() {
    sock_->Close();
    thread_.join();
  }
  std::string Addr() const { return sock_->LocalAddr().ToString(); }
  int Asked() const { return asked_; }

 private:
  Script answer_;
  Heard heard_;
  std::unique_ptr<platform::UdpSocket> sock_;
  std::thread thread_;
  std::atomic<int> asked_{0};
};

// A TCP name server on 127.0.0.1 that takes every connection and never answers: questions
// forwarded to it keep their connections busy until the exchange's time-out.
class SilentTcp {
 public:
  SilentTcp() {
    listener_ = std::move(*platform::ListenTcp({base::Address::Loopback4(), 0}));
    thread_ = std::thread([this] {
      for (;;) {
        auto c = listener_->Accept();
        if (!c) return;
        std::lock_guard lk(mu_);
        held_.push_back(std::move(*c));
      }
    });
  }
  ~SilentTcp() {
    listener_->Close();
    thread_.join();
  }
  std::string Addr() const { return listener_->Addr().ToString(); }
  size_t Held() {
    std::lock_guard lk(mu_);
    return held_.size();
  }

 private:
  std::unique_ptr<platform::TcpListener> listener_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::unique_ptr<platform::TcpConn>> held_;
};

// An answer to the query with the given A or AAAA addresses (as raw bytes), and a CNAME
// first so that only the address records count.
inline std::vector<uint8_t> AddressAnswer(const std::vector<uint8_t>& query,
                                          const std::vector<std::vector<uint8_t>>& addrs, int rcode = 0) {
  auto q = *ReadFirstQuestion(query);
  Header h = *ReadHeader(query);
  h.flags = static_cast<uint16_t>(0x8180 | rcode);
  Builder b(h);
  b.Add(q);
  b.AddNameRecord(0, Record{q.name, TypeCNAME, ClassIN, 60, {}}, q.name);
  for (const auto& a : addrs) b.Add(0, Record{q.name, q.type, ClassIN, 60, a});
  return *b.Finish();
}

}  // namespace windows::names::testing
