// Writes one package of every kind into a directory, for the independent readers.
// check_packages.py knows the same documents and checks what it reads back.
#include <cstdio>
#include <filesystem>

#include "readers/sample_documents.hpp"

using namespace ovelund_3mf;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    for (const samples::Sample& sample : samples::ReaderSamples()) {
      WriteToFile(dir / sample.file, sample.doc, sample.options);
      std::printf("%s\n", (dir / sample.file).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "write_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}
