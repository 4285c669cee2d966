// Benchmark: reading a large binary STL (load, parse, weld, filter) against
// writing the 3MF package of the same mesh; reading the same mesh as an OBJ
// and an OBJ of fan faces.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh_reader.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "stl_writer.hpp"
#include "torus_mesh.hpp"
#include "../timing.hpp"

namespace {

namespace fs = std::filesystem;
namespace o3 = ovelund_3mf;
namespace cli = ovelund_3mf::cli;

constexpr int kRuns = 5;

using ovelund_3mf::bench::Median;
using ovelund_3mf::bench::SecondsOf;

o3::Document OneObject(o3::Mesh&& mesh) {
  o3::DocumentBuilder builder;
  builder.AddBuildItem(builder.AddMeshObject("torus", std::move(mesh)));
  return builder.Build();
}

// The mesh as OBJ text: one "v" line per vertex, one "f" line per triangle.
void WriteObj(const fs::path& path, const o3::Mesh& mesh) {
  std::ofstream out(path, std::ios::binary);
  char line[96];
  for (const o3::Vec3f& v : mesh.vertices) {
    out.write(line, std::snprintf(line, sizeof line, "v %.6g %.6g %.6g\n", v.x, v.y, v.z));
  }
  for (const o3::IndexTriangle& t : mesh.triangles) {
    out.write(line, std::snprintf(line, sizeof line, "f %u %u %u\n", t.v1 + 1, t.v2 + 1, t.v3 + 1));
  }
}

// `faces` faces over the same `corners` vertices of a circle, each a fan of
// corners - 2 triangles.
void WriteFanObj(const fs::path& path, uint32_t corners, uint32_t faces) {
  std::ofstream out(path, std::ios::binary);
  for (uint32_t i = 0; i < corners; ++i) out << "v " << i << " " << (i * i) % 97 << " 0\n";
  std::string face = "f";
  for (uint32_t i = 1; i <= corners; ++i) {
    face += ' ';
    face += std::to_string(i);
  }
  face += "\n";
  for (uint32_t f = 0; f < faces; ++f) out << face;
}

// Median seconds of reading `path` whole; prints it with the triangles read.
void TimeRead(const char* what, const fs::path& path) {
  std::vector<double> reads;
  size_t triangles = 0;
  for (int run = 0; run < kRuns; ++run) {
    reads.push_back(SecondsOf([&] { triangles = cli::ReadMeshFile(path).mesh.triangles.size(); }));
  }
  std::printf("read %s %.1f MB, %zu triangles: %.3f s (median of %d)\n", what,
              static_cast<double>(fs::file_size(path)) / 1e6, triangles, Median(reads), kRuns);
}

}  // namespace

int main(int argc, char** argv) {
  // Default: 1000 x 500 steps, 1,000,000 triangles and 500,000 vertices.
  const uint32_t rings = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1000;
  const uint32_t sides = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 500;
  const fs::path dir = fs::temp_directory_path() / "ovelund_3mf_bench_cli_read";
  fs::create_directories(dir);
  const fs::path stl = dir / "torus.stl";
  const fs::path package = dir / "torus.3mf";
  cli::WriteBinaryStl(stl, cli::MakeTorus(rings, sides));

  std::vector<double> reads;
  std::vector<double> writes;
  size_t triangles = 0;
  size_t vertices = 0;
  for (int run = 0; run < kRuns; ++run) {
    cli::ImportedMesh imported;
    reads.push_back(SecondsOf([&] { imported = cli::ReadMeshFile(stl); }));
    triangles = imported.mesh.triangles.size();
    vertices = imported.mesh.vertices.size();
    const o3::Document doc = OneObject(std::move(imported.mesh));
    writes.push_back(SecondsOf([&] { o3::WriteToFile(package, doc); }));
  }
  const double read = Median(reads);
  const double write = Median(writes);
  std::printf("binary STL %.1f MB: %zu triangles, %zu vertices after welding\n",
              static_cast<double>(fs::file_size(stl)) / 1e6, triangles, vertices);
  std::printf("read  (load, parse, weld, filter): %.3f s (median of %d)\n", read, kRuns);
  std::printf("write (3MF package, %.1f MB):       %.3f s (median of %d)\n",
              static_cast<double>(fs::file_size(package)) / 1e6, write, kRuns);
  std::printf("read / write: %.2f\n", read / write);

  const fs::path obj = dir / "torus.obj";
  const fs::path fan = dir / "fan.obj";
  WriteObj(obj, cli::MakeTorus(rings, sides));
  WriteFanObj(fan, 1000, static_cast<uint32_t>(10 * triangles / 998));
  TimeRead("OBJ of the torus", obj);
  TimeRead("OBJ of 1000-corner fans", fan);
  fs::remove_all(dir);
  return 0;
}
