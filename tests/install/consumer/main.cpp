// Writes a tetrahedron through the installed library and reads the package
// back: exit status 0 when the file holds a package with the marker.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <ovelund_3mf/ovelund_3mf.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer OUTPUT.3mf\n");
    return 2;
  }
  ovelund_3mf::Mesh mesh;
  mesh.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
  mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  ovelund_3mf::DocumentBuilder builder;
  builder.AddBuildItem(builder.AddMeshObject("tetrahedron", std::move(mesh)));
  ovelund_3mf::WriteToFile(argv[1], builder.Build());

  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!ovelund_3mf::HasL2Signature(bytes)) {
    std::fprintf(stderr, "consumer: %s holds no package written by the library\n", argv[1]);
    return 1;
  }
  std::printf("consumer: wrote %zu bytes\n", bytes.size());
  return 0;
}
