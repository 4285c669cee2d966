// Documents shared by the tests of the write functions and of the write driver.
#pragma once

#include <cstdint>

#include "core_fixtures.hpp"
#include "ovelund_3mf/builder.hpp"
#include "readers/sample_documents.hpp"

namespace ovelund_3mf::testing {

// Three objects of different triangle counts, optionally split for production.
inline Document ThreeObjectDocument(bool production, bool merge) {
  DocumentBuilder b;
  const uint32_t a = b.AddMeshObject("A", Strip(60));
  const uint32_t c = b.AddMeshObject("B", samples::Cube());
  const uint32_t d = b.AddMeshObject("C", Strip(100));
  for (uint32_t id : {a, c, d}) b.AddBuildItem(id);
  if (production) {
    b.EnableProduction();
    b.SetProductionMergeObjects(merge);
  }
  return b.Build();
}

}  // namespace ovelund_3mf::testing
