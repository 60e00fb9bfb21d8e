#include "windows/clean/sites.h"

#include <gtest/gtest.h>

namespace windows::clean {
namespace sites_test {

TEST(Site, GivesTheBareHostName) {
  struct Case {
    const char* typed;
    const char* want;
  };
  const Case cases[] = {
      {"  HTTPS://www.Example.COM:8080/path/page?q=1#top  ", "example.com"},
      {"mail.example.co.uk/inbox", "mail.example.co.uk"},
      {"example.com.", "example.com"},
      {"ftp://a.b.c", "a.b.c"},
      {"localhost", ""},         // one label
      {"www.", ""},              // the bare prefix
      {"www.com", ""},           // what is left after the prefix is one label
      {"-bad.example.com", ""},  // hyphen first in a label
      {"bad-.example.com", ""},
      {"a..com", ""},
      {"ex_ample.com", ""},
      {"x.y", ""},  // fewer than four characters
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Site(c.typed), c.want) << c.typed;
  EXPECT_EQ(Site(std::string(64, 'a') + ".com"), "");
  EXPECT_EQ(Site(std::string(63, 'a') + ".com"), std::string(63, 'a') + ".com");
}

TEST(Keeps, KeepsTheSiteAndItsSubdomainsOnly) {
  const std::vector<std::string> keep = {"example.com", "bank.org"};
  struct Case {
    const char* host;
    bool kept;
  };
  const Case cases[] = {
      {"example.com", true},        {".example.com", true},    {"mail.example.com", true},
      {".Mail.Example.com ", true}, {"badexample.com", false}, {"example.com.evil.net", false},
      {"bank.org", true},           {"other.net", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Keeps(c.host, keep), c.kept) << c.host;
  EXPECT_FALSE(Keeps("example.com", {}));
}

}  // namespace sites_test
}  // namespace windows::clean
