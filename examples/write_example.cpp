// Builds a small document (a 20 mm cube with a title and designer) and writes
// it as a 3MF package. Usage: write_example [OUTPUT_PATH]   (default out/example.3mf)
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "ovelund_3mf/ovelund_3mf.hpp"

namespace {

ovelund_3mf::Mesh Cube(float size) {
  ovelund_3mf::Mesh m;
  m.vertices = {{0, 0, 0},       {size, 0, 0},       {size, size, 0},    {0, size, 0},
                {0, 0, size},    {size, 0, size},    {size, size, size}, {0, size, size}};
  // Outward-facing triangles, two per face.
  m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                 {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return m;
}

ovelund_3mf::Document CubeDocument() {
  ovelund_3mf::DocumentBuilder builder;
  const uint32_t cube = builder.AddMeshObject("Cube", Cube(20.0f));
  builder.AddMetadata("Title", "Example cube");
  builder.AddMetadata("Designer", "ovelund_3mf");
  // Place the cube near the middle of a typical print bed.
  builder.AddBuildItem(cube, ovelund_3mf::Transform::Translation(100, 100, 0));
  return builder.Build();
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path path = argc > 1 ? argv[1] : "out/example.3mf";
  try {
    ovelund_3mf::WriteToFile(path, CubeDocument());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_example: %s\n", e.what());
    return 1;
  }
  std::printf("Wrote %s\n", std::filesystem::absolute(path).c_str());
  return 0;
}
