// Tests of the reading order of model parts, taken from their names.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "model_text/part_order.hpp"

namespace ovelund_3mf::detail {
namespace {

TEST(ModelPartOrder, Keys) {
  struct Case {
    const char* name;
    std::optional<uint32_t> order;
  };
  const Case cases[] = {
      {"3D/3dmodel.model", 0},
      {"3D/Objects/object_2.model", 2},
      {"3D/Objects/object_10.model", 10},
      {"3D/Objects/object_4294967297.model", 1},  // wraps at 32 bits
      {"3D/Objects/object_.model", 0},
      {"3D/Objects/object_2a.model", 0},
      {"3D/Objects/part.model", 0},
      {"3D/Objects/object_2.xml", std::nullopt},
      {"3D/other.model", std::nullopt},
      {"[Content_Types].xml", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelPartOrder(c.name), c.order) << c.name;
}

}  // namespace
}  // namespace ovelund_3mf::detail
