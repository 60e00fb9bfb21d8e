#include "platform/http/url.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace url_test {

TEST(ParseUrl, SplitsAddresses) {
  struct Case {
    std::string text, scheme, host;
    uint16_t port;
    std::string target, authority;
  };
  for (const Case& c : {
           Case{"http://10.8.0.1:8443/health", "http", "10.8.0.1", 8443, "/health", "10.8.0.1:8443"},
           Case{"http://10.8.0.1:8443", "http", "10.8.0.1", 8443, "/", "10.8.0.1:8443"},
           Case{"HTTPS://dl.example.com/corvane-setup.exe", "https", "dl.example.com", 443, "/corvane-setup.exe",
                "dl.example.com"},
           Case{"http://[fd00::1]:8443/speed/down?bytes=786432", "http", "fd00::1", 8443, "/speed/down?bytes=786432",
                "[fd00::1]:8443"},
           Case{"http://127.0.0.1?for=windows", "http", "127.0.0.1", 80, "/?for=windows", "127.0.0.1"},
           Case{"https://host:80/", "https", "host", 80, "/", "host:80"},
       }) {
    auto u = ParseUrl(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error().What();
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->target, c.target) << c.text;
    EXPECT_EQ(u->Authority(), c.authority) << c.text;
  }
}

TEST(ParseUrl, RefusesUnsafeOrOddAddresses) {
  struct Case {
    std::string text, error;
  };
  for (const Case& c : {
           Case{"ftp://host/", "url: scheme is not http or https"},
           Case{"host/path", "url: no scheme"},
           Case{"http://user:pw@host/", "url: user information"},
           Case{"http://host/a#frag", "url: fragment"},
           Case{"http://host/a b", "url: space or control character"},
           Case{"http://host/a\r\nX-Evil: 1", "url: space or control character"},
           Case{"http://:80/", "url: bad host"},
           Case{"http://host:/", "url: bad port"},
           Case{"http://host:0/", "url: bad port"},
           Case{"http://host:65536/", "url: bad port"},
           Case{"http://host:8x/", "url: bad port"},
           Case{"http://[::1/", "url: bad host"},
           Case{"http://[::1]x/", "url: bad host"},
       }) {
    auto u = ParseUrl(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().What(), c.error) << c.text;
  }
}

}  // namespace url_test
}  // namespace platform::http
