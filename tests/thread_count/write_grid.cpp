// Writes one watermarked package of a large grid mesh to the path given, for comparing runs.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "grid_mesh.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"

namespace {

using namespace ovelund_3mf;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_grid OUTPUT.3mf\n");
    return 2;
  }
  try {
    DocumentBuilder builder;
    builder.AddBuildItem(builder.AddMeshObject("Grid", ovelund_3mf::testing::GridMesh(320, 320)));
    builder.AddMeshObject("Small", ovelund_3mf::testing::GridMesh(4, 4));
    WriteOptions options;
    options.watermark.payload = {'t', 'h', 'r', 'e', 'a', 'd', 's'};
    options.watermark.key = {42};
    WriteToFile(argv[1], builder.Build(), options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_grid: %s\n", e.what());
    return 1;
  }
  return 0;
}
