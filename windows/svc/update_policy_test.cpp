#include "windows/svc/update_policy.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/model/registry.h"
#include "platform/test_pc.h"

namespace windows::svc {
namespace update_policy_test {

constexpr platform::Hive Lm = platform::Hive::LocalMachine;

// The two policy values and the markers as one line: "au=1 store=2 marks=windows,store";
// "-" for a value that is not there, "text" for one of another type, "none" without the
// marker key.
std::string look(const platform::Registry& r) {
  auto value = [&](const PolicyValue& p) {
    auto v = r.GetNumber(Lm, p.key, p.name);
    if (v) return std::to_string(*v);
    return std::string(v.error().IsWrongType() ? "text" : "-");
  };
  std::string marks = "none";
  if (auto names = r.ValueNames(Lm, HeldMarkers)) {
    marks.clear();
    for (const std::string& n : *names) marks += (marks.empty() ? "" : ",") + n;
  }
  return "au=" + value(WindowsUpdatePolicy) + " store=" + value(StorePolicy) + " marks=" + marks;
}

// The model registry, with writes to keys below one path refused as Windows refuses a key
// whose access list shuts the service out.
class Refusing final : public platform::Registry {
 public:
  Refusing(platform::Registry& inner, std::string_view refused) : inner_(inner), refused_(refused) {}

  base::Result<std::vector<std::string>> SubKeys(platform::Hive h, std::string_view k) const override {
    return inner_.SubKeys(h, k);
  }
  base::Result<std::vector<std::string>> ValueNames(platform::Hive h, std::string_view k) const override {
    return inner_.ValueNames(h, k);
  }
  base::Result<std::string> GetText(platform::Hive h, std::string_view k, std::string_view n) const override {
    return inner_.GetText(h, k, n);
  }
  base::Result<std::vector<uint8_t>> GetBinary(platform::Hive h, std::string_view k,
                                               std::string_view n) const override {
    return inner_.GetBinary(h, k, n);
  }
  base::Result<uint64_t> GetNumber(platform::Hive h, std::string_view k, std::string_view n) const override {
    return inner_.GetNumber(h, k, n);
  }
  base::Result<> SetText(platform::Hive h, std::string_view k, std::string_view n, std::string_view t,
                         bool expand) override {
    if (auto no = refuse(k); !no) return no;
    return inner_.SetText(h, k, n, t, expand);
  }
  base::Result<> SetBinary(platform::Hive h, std::string_view k, std::string_view n,
                           const std::vector<uint8_t>& b) override {
    if (auto no = refuse(k); !no) return no;
    return inner_.SetBinary(h, k, n, b);
  }
  base::Result<> SetNumber(platform::Hive h, std::string_view k, std::string_view n, uint32_t v) override {
    if (auto no = refuse(k); !no) return no;
    return inner_.SetNumber(h, k, n, v);
  }
  base::Result<> DeleteValue(platform::Hive h, std::string_view k, std::string_view n) override {
    if (auto no = refuse(k); !no) return no;
    return inner_.DeleteValue(h, k, n);
  }
  base::Result<> DeleteKey(platform::Hive h, std::string_view k) override {
    if (auto no = refuse(k); !no) return no;
    return inner_.DeleteKey(h, k);
  }

 private:
  base::Result<> refuse(std::string_view key) const {
    if (key.starts_with(refused_)) return base::Fail(base::AccessDenied("registry: access denied to " + refused_));
    return {};
  }
  platform::Registry& inner_;
  std::string refused_;
};

class UpdatePolicyTest : public ::testing::Test {
 protected:
  platform::testing::TestPc pc;
  platform::model::ModelRegistry registry{pc.Pc(), true};
};

TEST_F(UpdatePolicyTest, SetsAndTakesBackOnlyWhatItWrote) {
  struct Hold {
    bool windows, store;
  };
  struct Case {
    std::string what;
    std::function<void(platform::model::ModelRegistry&)> before;
    std::vector<Hold> pushes;
    std::string want;
  } cases[] = {
      {"both held on a clean PC", nullptr, {{true, true}}, "au=1 store=2 marks=windows,store"},
      {"the Store alone", nullptr, {{false, true}}, "au=- store=2 marks=store"},
      {"held, then taken back", nullptr, {{true, true}, {false, false}}, "au=- store=- marks="},
      {"held twice, taken back twice",
       nullptr,
       {{true, false}, {true, false}, {false, false}, {false, false}},
       "au=- store=- marks="},
      {"taken back on a PC that never held anything", nullptr, {{false, false}}, "au=- store=- marks=none"},
      {"the administrator's own policy",
       [](auto& r) { ASSERT_TRUE(r.SetNumber(Lm, WindowsUpdatePolicy.key, "NoAutoUpdate", 1)); },
       {{true, true}, {false, false}},
       "au=1 store=- marks="},
      {"the administrator's own policy of another type",
       [](auto& r) { ASSERT_TRUE(r.SetText(Lm, WindowsUpdatePolicy.key, "NoAutoUpdate", "1")); },
       {{true, false}, {false, false}},
       "au=text store=- marks=none"},
      {"a 64-bit marker left by an earlier run",
       [](auto& r) {
         ASSERT_TRUE(r.SetNumber(Lm, WindowsUpdatePolicy.key, "NoAutoUpdate", 1));
         ASSERT_TRUE(r.SetQword(Lm, HeldMarkers, "windows", 1));
       },
       {{false, false}},
       "au=- store=- marks="},
  };
  for (const Case& c : cases) {
    platform::testing::TestPc fresh;
    platform::model::ModelRegistry r(fresh.Pc(), true);
    if (c.before) c.before(r);
    for (const Hold& h : c.pushes) EXPECT_TRUE(UpdatePolicy(r, h.windows, h.store)) << c.what;
    EXPECT_EQ(look(r), c.want) << c.what;
  }
}

TEST_F(UpdatePolicyTest, AValueSomebodyElseDeletedIsTakenAsGone) {
  ASSERT_TRUE(UpdatePolicy(registry, true, false));
  ASSERT_TRUE(registry.DeleteValue(Lm, WindowsUpdatePolicy.key, "NoAutoUpdate"));
  EXPECT_TRUE(UpdatePolicy(registry, true, false));
  EXPECT_EQ(look(registry), "au=- store=- marks=windows") << "held already: nothing is written again";
  EXPECT_TRUE(UpdatePolicy(registry, false, false));
  EXPECT_EQ(look(registry), "au=- store=- marks=");

  ASSERT_TRUE(UpdatePolicy(registry, true, false));
  ASSERT_TRUE(registry.DeleteKey(Lm, "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate"));
  EXPECT_TRUE(UpdatePolicy(registry, false, false)) << "the policy key is gone too";
  EXPECT_EQ(look(registry), "au=- store=- marks=");
}

TEST_F(UpdatePolicyTest, BothAreAttemptedAndTheFirstErrorIsAnswered) {
  Refusing shut(registry, WindowsUpdatePolicy.key);
  auto held = UpdatePolicy(shut, true, true);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().IsAccessDenied());
  EXPECT_EQ(look(registry), "au=- store=2 marks=store") << "the marker goes again with the value not written";

  ASSERT_TRUE(UpdatePolicy(registry, true, true));
  auto back = UpdatePolicy(shut, false, false);
  ASSERT_FALSE(back);
  EXPECT_EQ(look(registry), "au=1 store=- marks=windows") << "the marker stays while its value does";
  EXPECT_TRUE(UpdatePolicy(registry, false, false));
  EXPECT_EQ(look(registry), "au=- store=- marks=");

  Refusing noMarkers(registry, HeldMarkers);
  ASSERT_FALSE(UpdatePolicy(noMarkers, true, false));
  EXPECT_EQ(look(registry), "au=- store=- marks=") << "no value is written without its marker";
}

TEST_F(UpdatePolicyTest, WithoutAdministratorRightsNothingChanges) {
  platform::model::ModelRegistry user(pc.Pc(), false);
  auto held = UpdatePolicy(user, true, true);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().IsAccessDenied());
  EXPECT_EQ(look(registry), "au=- store=- marks=none");
}

}  // namespace update_policy_test
}  // namespace windows::svc
