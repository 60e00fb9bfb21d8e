#include "platform/drives.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace platform {
namespace drives_test {

// A system that answers for the letters and each root as it is told.
class ToldDrives final : public Drives {
 public:
  base::Result<uint32_t> Letters() const override {
    if (!letters) return base::Fail("drives: cannot list");
    return *letters;
  }
  DriveType TypeOf(std::string_view root) const override {
    auto it = types.find(std::string(root));
    return it == types.end() ? DriveType::Unknown : it->second;
  }
  base::Result<uint64_t> FreeBytes(std::string_view) const override { return 0; }

  std::optional<uint32_t> letters;
  std::map<std::string, DriveType> types;
};

TEST(Drives, KindsAreEachLetterWithTheKindItsRootHas) {
  ToldDrives d;
  d.types = {{"C:\\", DriveType::Fixed}, {"E:\\", DriveType::Removable}, {"Z:\\", DriveType::Remote}};
  struct Case {
    std::optional<uint32_t> letters;
    std::optional<std::vector<DriveKind>> kinds;  // nothing: an error
  } cases[] = {
      {1u << 2, std::vector<DriveKind>{{'C', DriveType::Fixed}}},
      {(1u << 25) | (1u << 4) | (1u << 2),
       std::vector<DriveKind>{{'C', DriveType::Fixed}, {'E', DriveType::Removable}, {'Z', DriveType::Remote}}},
      // A letter whose root the system cannot tell keeps its place, unknown.
      {(1u << 0) | (1u << 2), std::vector<DriveKind>{{'A', DriveType::Unknown}, {'C', DriveType::Fixed}}},
      {0, std::vector<DriveKind>{}},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    d.letters = c.letters;
    auto kinds = d.Kinds();
    ASSERT_EQ(kinds.has_value(), c.kinds.has_value()) << c.letters.value_or(0);
    if (kinds) {
      EXPECT_EQ(*kinds, *c.kinds) << *c.letters;
    }
  }
}

}  // namespace drives_test
}  // namespace platform
