#include "windows/names/answer_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "windows/names/answerer.h"
#include "windows/names/message.h"
#include "windows/names/testing.h"

namespace windows::names {
namespace answer_cache_test {

using testing::Query;

const std::vector<uint8_t> V4{192, 0, 2, 1};

// An upstream's answer to the query: one A record per TTL, and an OPT record whose TTL field
// (flags) must never be lowered.
std::vector<uint8_t> Answer(const std::vector<uint8_t>& query, std::vector<uint32_t> ttls, uint16_t flags = 0x8180) {
  Header h = *ReadHeader(query);
  h.flags = flags;
  Builder b(h);
  auto q = *ReadFirstQuestion(query);
  b.Add(q);
  for (uint32_t ttl : ttls) b.Add(0, Record{q.name, q.type, ClassIN, ttl, V4});
  b.Add(2, Record{"", TypeOPT, 1232, 0x00008000, {}});
  return *b.Finish();
}

std::vector<uint32_t> TtlsOf(const std::vector<uint8_t>& answer) {
  std::vector<uint32_t> out;
  auto m = Read(answer);
  for (const Record& r : m->answers) out.push_back(r.ttl);
  return out;
}

struct Fixture {
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  AnswerCache cache{clock};
};

TEST(AnswerCache, TtlsCountDownUntilTheShortestRunsOut) {
  struct Case {
    base::Duration kept;
    std::optional<std::vector<uint32_t>> ttls;  // none: no longer kept
  };
  const Case cases[] = {
      {base::seconds(0), std::vector<uint32_t>{60, 300}},
      {base::milliseconds(999), std::vector<uint32_t>{60, 300}},
      {base::seconds(1), std::vector<uint32_t>{59, 299}},
      {base::milliseconds(59999), std::vector<uint32_t>{1, 241}},
      {base::seconds(60), std::nullopt},
      {base::seconds(-1), std::nullopt},  // the clock was set back
  };
  for (const Case& c : cases) {
    Fixture f;
    auto q = Query(1, "a.example");
    f.cache.Put(q, false, "", Answer(q, {60, 300}));
    f.clock->Advance(c.kept);
    std::vector<uint8_t> got;
    auto later = Query(0xbeef, "a.example");
    ASSERT_EQ(f.cache.Get(later, false, "", got), c.ttls.has_value()) << c.kept.count();
    if (!c.ttls) {
      EXPECT_EQ(f.cache.Size(), 0u);
      continue;
    }
    auto m = Read(got);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.id, 0xbeef);
    EXPECT_EQ(TtlsOf(got), *c.ttls) << c.kept.count();
    ASSERT_EQ(m->additional.size(), 1u);
    EXPECT_EQ(m->additional[0].ttl, 0x00008000u);
  }
}

TEST(AnswerCache, LongLivedAnswersAreKeptAnHourAtMost) {
  Fixture f;
  auto q = Query(1, "a.example");
  f.cache.Put(q, false, "", Answer(q, {86400}));
  std::vector<uint8_t> got;
  f.clock->Advance(base::minutes(59));
  ASSERT_TRUE(f.cache.Get(q, false, "", got));
  EXPECT_EQ(TtlsOf(got), (std::vector<uint32_t>{86400 - 59 * 60}));
  f.clock->Advance(base::minutes(1));
  EXPECT_FALSE(f.cache.Get(q, false, "", got));
}

TEST(AnswerCache, OnlyWholeSuccessfulAnswersAreKept) {
  auto q = Query(1, "a.example");
  auto other = Query(1, "b.example");
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    bool kept;
  };
  const Case cases[] = {
      {"an answer", Answer(q, {60}), true},
      {"server failure", Answer(q, {60}, 0x8182), false},
      {"no such name", Answer(q, {60}, 0x8183), false},
      {"refused", Answer(q, {60}, 0x8185), false},
      {"truncated", Answer(q, {60}, 0x8380), false},
      {"not a response", Answer(q, {60}, 0x0180), false},
      {"no answer records", Answer(q, {}), false},
      {"a record with TTL 0", Answer(q, {60, 0}), false},
      {"a TTL with the top bit set", Answer(q, {60, 0x80000000}), false},
      {"the answer to another question", Answer(other, {60}), false},
      {"a record whose owner points at itself",
       [&] {
         auto a = Answer(q, {60});
         a[q.size() + 1] = static_cast<uint8_t>(q.size());  // the owner's pointer, first after the question
         return a;
       }(),
       false},
      {"cut short",
       [&] {
         auto a = Answer(q, {60});
         a.resize(a.size() - 12);
         return a;
       }(),
       false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.cache.Put(q, false, "", c.answer);
    std::vector<uint8_t> got;
    EXPECT_EQ(f.cache.Get(q, false, "", got), c.kept) << c.what;
  }
}

TEST(AnswerCache, KeyedByNameWithoutCaseTypeClassTransportAndServers) {
  Fixture f;
  auto q = Query(1, "Mixed.Example");
  f.cache.Put(q, false, "192.0.2.53:53", Answer(q, {60}));
  auto classed = Query(3, "mixed.example");
  classed[classed.size() - 1] = 3;  // class CHAOS
  struct Case {
    const char* what;
    std::vector<uint8_t> query;
    bool tcp;
    std::string servers;
    bool kept;
  };
  const std::string lan = "192.0.2.53:53";
  const Case cases[] = {
      {"same question", Query(2, "Mixed.Example"), false, lan, true},
      {"other case", Query(2, "mIXED.eXAMPLE"), false, lan, true},
      {"other type", Query(2, "mixed.example", TypeAAAA), false, lan, false},
      {"other class", classed, false, lan, false},
      {"over TCP", Query(2, "mixed.example"), true, lan, false},
      {"other name", Query(2, "mixed.example.org"), false, lan, false},
      {"the tunnel's server", Query(2, "mixed.example"), false, "10.8.0.1:53", false},
      {"one more server", Query(2, "mixed.example"), false, lan + ",10.8.0.1:53", false},
      {"no server", Query(2, "mixed.example"), false, "", false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> got;
    ASSERT_EQ(f.cache.Get(c.query, c.tcp, c.servers, got), c.kept) << c.what;
    if (!c.kept) continue;
    // The question comes back as this asker spelt it.
    auto asked = ReadFirstQuestion(c.query);
    EXPECT_EQ(ReadFirstQuestion(got)->name, asked->name) << c.what;
    EXPECT_EQ(Read(got)->answers.at(0).data, V4);
  }
}

TEST(AnswerCache, BoundedByCountAndBytesDroppingTheLeastRecentlyUsed) {
  auto clock = std::make_shared<base::FakeClock>();
  auto q = [](int i) {
    std::string name = "n0.example";
    name[1] = static_cast<char>('0' + i);
    return Query(1, name);
  };
  AnswerCache probe(clock);
  probe.Put(q(0), false, "", Answer(q(0), {60}));
  size_t one = probe.Bytes();
  struct Case {
    size_t answers, bytes;
    std::vector<bool> kept;  // of n0..n3, after n0 was used again before n3 came
  };
  const Case cases[] = {
      {3, AnswerCache::MaxBytes, {true, false, true, true}},
      {10, 3 * one, {true, false, true, true}},
      {1, AnswerCache::MaxBytes, {false, false, false, true}},
      {10, one - 1, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    AnswerCache cache(clock, c.answers, c.bytes);
    std::vector<uint8_t> got;
    for (int i = 0; i < 3; i++) cache.Put(q(i), false, "", Answer(q(i), {60}));
    (void)cache.Get(q(0), false, "", got);
    cache.Put(q(3), false, "", Answer(q(3), {60}));
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(cache.Get(q(i), false, "", got), c.kept[static_cast<size_t>(i)]) << c.answers << " " << i;
    EXPECT_LE(cache.Bytes(), c.bytes);
  }
}

// Answers of many records keep a TTL's place and value for each beside the answer: the bound
// counts them, so a cache filled with such answers stays within its bytes.
TEST(AnswerCache, ByteBoundCountsWhatIsKeptBesideTheAnswer) {
  auto clock = std::make_shared<base::FakeClock>();
  for (size_t records : {size_t{1}, size_t{50}, size_t{400}}) {
    auto q = Query(1, "big.example");
    auto answer = Answer(q, std::vector<uint32_t>(records, 60));
    AnswerCache one(clock);
    one.Put(q, false, "", answer);
    ASSERT_EQ(one.Size(), 1u);
    size_t key = q.size() - 2 + 2;  // the query without its ID, the transport and the servers' end
    EXPECT_GE(one.Bytes(), answer.size() + key + records * 2 * sizeof(uint32_t)) << records;

    const size_t bound = 64 << 10;
    AnswerCache cache(clock, AnswerCache::MaxAnswers, bound);
    for (int i = 0; i < 1000; i++) {
      auto qi = Query(1, "n" + std::to_string(i) + ".example");
      cache.Put(qi, false, "", Answer(qi, std::vector<uint32_t>(records, 60)));
    }
    EXPECT_LE(cache.Bytes(), bound) << records;
    EXPECT_GT(cache.Size(), 0u) << records;
    EXPECT_LE(cache.Size() * (answer.size() + records * 2 * sizeof(uint32_t)), bound) << records;
    cache.Flush();
    EXPECT_EQ(cache.Bytes(), 0u);
  }
}

// The answerer keeps what its server said, asks the core about every question all the same,
// and forgets on Flush and once the answer's TTL has run out.
struct Served {
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  testing::Upstream up{[](const std::vector<uint8_t>& q) { return Answer(q, {60}); }};
  std::mutex mu;
  std::set<std::string, std::less<>> resting;
  std::vector<std::string> servers{up.Addr()};
  Answerer answerer{[this](std::string_view n) {
                      std::lock_guard lk(mu);
                      return resting.contains(n);
                    },
                    [this] {
                      std::lock_guard lk(mu);
                      return servers;
                    },
                    [](std::string_view n) { return n == "search.example" ? std::string("safe.example") : ""; }, clock};
  std::vector<uint8_t> ask(std::string_view name, uint16_t id = 9) {
    return *answerer.Answer(Query(id, name), Transport::Udp);
  }
};

TEST(AnswerCache, AnswererKeepsAndForgets) {
  struct Case {
    const char* what;
    std::function<void(Served&)> between;
    int asked;       // of the first server, after the second question
    uint8_t fourth;  // of the second answer
  };
  const Case cases[] = {
      {"nothing", [](Served&) {}, 1, 0x80},
      {"the name now rests", [](Served& s) { s.resting.insert("a.example"); }, 1, 0x83},
      {"flushed", [](Served& s) { s.answerer.Flush(); }, 2, 0x80},
      {"expired", [](Served& s) { s.clock->Advance(base::seconds(60)); }, 2, 0x80},
  };
  for (const Case& c : cases) {
    Served s;
    auto first = s.ask("a.example");
    EXPECT_EQ(first[3], 0x80) << c.what;
    c.between(s);
    auto second = s.ask("a.example", 10);
    EXPECT_EQ(s.up.Asked(), c.asked) << c.what;
    EXPECT_EQ(second[3], c.fourth) << c.what;
    EXPECT_EQ(Read(second)->header.id, 10) << c.what;
  }
}

TEST(AnswerCache, SafeHostAddressesAreKeptAndTheAnswerStaysTheSame) {
  Served s;
  auto first = s.ask("search.example", 1);
  s.clock->Advance(base::seconds(20));
  auto second = s.ask("search.example", 1);
  EXPECT_EQ(s.up.Asked(), 1);
  EXPECT_EQ(first, second);  // the safe answer's own TTLs (300) do not count down
  auto m = Read(second);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->answers.size(), 2u);
  EXPECT_EQ(m->answers[0].type, TypeCNAME);
  EXPECT_EQ(m->answers[1].data, V4);
}

}  // namespace answer_cache_test
}  // namespace windows::names
