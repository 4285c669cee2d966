// Writes one watermarked package of a large grid mesh to the path given, for comparing runs.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "ovelund_3mf/ovelund_3mf.hpp"

namespace {

using namespace ovelund_3mf;

// cols x rows quads with a wavy height: long enough lists for the parallel
// rendering, and model text of several deflate batches.
Mesh Grid(uint32_t cols, uint32_t rows) {
  Mesh mesh;
  for (uint32_t y = 0; y <= rows; ++y) {
    for (uint32_t x = 0; x <= cols; ++x) {
      mesh.vertices.push_back({static_cast<float>(x) * 0.1f, static_cast<float>(y) * 0.1f,
                               static_cast<float>((x * 2654435761u ^ y * 40503u) % 1000) * 0.001f});
    }
  }
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      const uint32_t a = y * (cols + 1) + x;
      const uint32_t b = a + cols + 1;
      mesh.triangles.push_back({a, a + 1, b + 1});
      mesh.triangles.push_back({a, b + 1, b});
    }
  }
  return mesh;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_grid OUTPUT.3mf\n");
    return 2;
  }
  try {
    DocumentBuilder builder;
    builder.AddBuildItem(builder.AddMeshObject("Grid", Grid(320, 320)));
    builder.AddMeshObject("Small", Grid(4, 4));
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
