// Writes one package of every kind into a directory, for the independent readers.
// check_packages.py knows the same documents and checks what it reads back.
#include <cstdio>
#include <filesystem>

#include "readers/sample_documents.hpp"

namespace {

using namespace ovelund_3mf;
using namespace ovelund_3mf::samples;

struct Sample {
  const char* file;
  Document doc;
  WriteOptions options;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  using C = WriteOptions::Compression;
  try {
    const Sample samples[] = {
        {"plain.3mf", CubeBuilder().Build(), {}},
        {"thumbnail_custom.3mf", CubeWithExtras("Sample notes.\n"), {}},
        {"materials.3mf", MaterialsDocument(), {}},
        {"components.3mf", ComponentsDocument(), {}},
        {"production_split.3mf", ProductionDocument(false), {}},
        {"production_merged.3mf", ProductionDocument(true), {}},
        {"compact_stored.3mf", CubeWithExtras("Sample notes.\n"), Options(C::Store, true)},
        {"pretty_deflated.3mf", CubeWithExtras(RepeatedNotes()), Options(C::Deflate, false)},
        {"grid.3mf", GridDocument(40), {}},
        {"grid_watermarked.3mf", GridDocument(40), Watermarked()},
        {"large_parallel.3mf", GridDocument(240), {}},
    };
    for (const Sample& sample : samples) {
      WriteToFile(dir / sample.file, sample.doc, sample.options);
      std::printf("%s\n", (dir / sample.file).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}
