#pragma once

// Test helper: an HTTPS server on 127.0.0.1 under a certificate authority made fresh for each
// server, so that only a client told to trust that authority (Authority()) accepts it. The
// test writes each answer byte for byte, as with LoopbackServer.

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/loopback_server.h"

namespace platform::http::testing {

// A TCP socket listening on the IPv4 address `host` at `port` (0: a free one), whose port is
// put in port; -1 and port 0 when the address cannot be taken.
inline int ListenOn(const char* host, uint16_t& port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  port = 0;
  if (::inet_pton(AF_INET, host, &a.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A TCP socket listening on 127.0.0.1 at a free port, which is put in port.
inline int ListenOnLoopback(uint16_t& port) {
  port = 0;
  return ListenOn("127.0.0.1", port);
}

// The next connection, or -1 when none came within 10 ms (so a stop is seen soon).
inline int AcceptSoon(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10) <= 0) return -1;
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

class TlsLoopbackServer {
 public:
  // Writes the answer to one request (head and body as received). It may wait on stop, which
  // is requested when the server goes away.
  using Handler = std::function<void(const std::string& request, const std::function<bool(std::string_view)>& send,
                                     std::stop_token stop)>;

  explicit TlsLoopbackServer(Handler handler) : handler_(std::move(handler)) {
    makeCertificates();
    fd_ = ListenOnLoopback(port_);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  ~TlsLoopbackServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  // "https://127.0.0.1:port"
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The authority's certificate as PEM text.
  const std::string& Authority() const { return authority_; }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int Connections() const { return connections_; }

 private:
  using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

  static KeyPtr newKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

  static CertPtr newCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial) {
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    };
    if (ca) {
      add(NID_basic_constraints, "critical,CA:TRUE");
      add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add(NID_basic_constraints, "critical,CA:FALSE");
      add(NID_subject_alt_name, "IP:127.0.0.1");
      add(NID_ext_key_usage, "serverAuth");
    }
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
  }

  void makeCertificates() {
    KeyPtr caKey = newKey();
    CertPtr ca = newCert(caKey.get(), "Corvane test authority", nullptr, nullptr, true, 1);
    KeyPtr key = newKey();
    CertPtr leaf = newCert(key.get(), "127.0.0.1", ca.get(), caKey.get(), false, 2);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, ca.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    authority_.assign(data, static_cast<size_t>(n));
    BIO_free(bio);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, leaf.get());
    SSL_CTX_use_PrivateKey(ctx_, key.get());
  }

  void serve(std::stop_token stop) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that has gone (one that gave up
    // on a slow answer) must give this thread EPIPE, not end the test program with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop.stop_requested()) {
      int c = AcceptSoon(fd_);
      if (c < 0) continue;
      ++connections_;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        std::string request = readHead(ssl);
        {
          std::lock_guard lock(mu_);
          requests_.push_back(request);
        }
        auto send = [ssl](std::string_view bytes) {
          while (!bytes.empty()) {
            int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
          }
          return true;
        };
        handler_(request, send, stop);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
      ERR_clear_error();
    }
  }

  // A GET's head, up to its blank line.
  static std::string readHead(SSL* ssl) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  std::string authority_;
  int fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_ = 0;
  std::jthread thread_;
};

}  // namespace platform::http::testing
