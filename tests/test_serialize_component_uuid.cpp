// Tests of the UUID a component takes from the object it names.
#include <gtest/gtest.h>

#include <string>

#include "serialize/component_uuid.hpp"

namespace ovelund_3mf::detail {
namespace {

TEST(ComponentUuid, DerivedFromTheObjectUuidAsVersion8) {
  EXPECT_EQ(DeriveComponentUuid("3f2504e0-4f89-41d3-9a0c-0305e82c3301"),
            "ae7d92d2-616e-8123-9b11-b124d571241f");
  for (const std::string uuid : {"", "x", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}) {
    const std::string derived = DeriveComponentUuid(uuid);
    ASSERT_EQ(derived.size(), 36u) << uuid;
    EXPECT_EQ(derived[14], '8') << uuid;  // version nibble
    EXPECT_NE(std::string("89ab").find(derived[19]), std::string::npos) << uuid;  // variant
    EXPECT_NE(derived, uuid);
  }
  EXPECT_NE(DeriveComponentUuid("a"), DeriveComponentUuid("A"));
}

}  // namespace
}  // namespace ovelund_3mf::detail
