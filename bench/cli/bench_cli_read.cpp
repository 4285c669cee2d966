// Benchmark: reading a large binary STL (load, parse, weld, filter) against
// writing the 3MF package of the same mesh.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  fs::remove_all(dir);
  return 0;
}
