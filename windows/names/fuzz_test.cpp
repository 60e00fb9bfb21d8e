// A seeded random mutation run over the codec and the answer step: every mutated message
// must be read or refused without a fault (the sanitizer build catches any bad access).

#include <gtest/gtest.h>

#include <random>

#include "windows/names/answerer.h"
#include "windows/names/message.h"
#include "windows/names/testing.h"

namespace windows::names {
namespace fuzz_test {

std::vector<std::vector<uint8_t>> seeds() {
  Header h;
  h.id = 1;
  h.flags = 0x8180;
  Builder b(h);
  b.Add(Question{"www.search.example", TypeA, ClassIN});
  b.AddNameRecord(0, Record{"www.search.example", TypeCNAME, ClassIN, 300, {}}, "safe.search.example");
  b.Add(0, Record{"safe.search.example", TypeA, ClassIN, 300, {1, 2, 3, 4}});
  b.Add(2, Record{"", TypeOPT, 1232, 0, {}});
  return {testing::Query(7, "a.b.example"), testing::Query(8, "search.example", TypeAAAA), *b.Finish()};
}

void mutate(std::vector<uint8_t>& m, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; i++) {
    switch (rng() % 5) {
      case 0:
        if (!m.empty()) m[rng() % m.size()] = static_cast<uint8_t>(rng());
        break;
      case 1:
        if (!m.empty()) m.resize(rng() % m.size());
        break;
      case 2: m.insert(m.begin() + static_cast<ptrdiff_t>(rng() % (m.size() + 1)), static_cast<uint8_t>(rng())); break;
      case 3:
        if (m.size() > 12) m[12 + rng() % (m.size() - 12)] = static_cast<uint8_t>(0xc0 | (rng() & 0x3f));
        break;
      default:
        if (m.size() >= 12) m[4 + rng() % 8] = static_cast<uint8_t>(rng());
        break;
    }
  }
}

TEST(Fuzz, MutatedMessagesNeverFault) {
  std::mt19937 rng(20261216);
  Answerer answerer([](std::string_view n) { return n.size() % 2 == 0; }, [] { return std::vector<std::string>{}; },
                    [](std::string_view) { return std::string("safe.search.example"); });
  auto base = seeds();
  int read = 0;
  for (int i = 0; i < 40000; i++) {
    std::vector<uint8_t> m = base[static_cast<size_t>(i) % base.size()];
    mutate(m, rng);
    if (auto got = Read(m)) {
      read++;
      // What was read can be written again.
      Builder b(got->header);
      for (const auto& q : got->questions) b.Add(q);
      for (const auto& r : got->answers) b.Add(0, r);
      (void)b.Finish();
    }
    (void)QuestionName(m);
    (void)answerer.Answer(m, i % 2 ? Transport::Tcp : Transport::Udp);
  }
  EXPECT_GT(read, 0);
}

}  // namespace fuzz_test
}  // namespace windows::names
