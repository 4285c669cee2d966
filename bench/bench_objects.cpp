// Object-count benchmark: building and writing documents of many small objects.
//
// Usage: bench_objects [--reps N] [--build N] [--chain N] [--write N]
//   --build N  add N tetrahedron mesh objects (moved in, one build item each) and Build()
//              (default 1000000)
//   --chain N  add N component objects, each naming the one before it, and Build()
//              (default 1000000)
//   --write N  write N tetrahedra with WriteToBuffer as one root part, as one merged
//              production part and as one production part per object (default 100000)
//   --write-chain N  write a chain of N component objects in the same three layouts
//              (default 0)
// A size of 0 skips that benchmark. Every figure is the median of N runs (default 3).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ovelund_3mf/ovelund_3mf.hpp"
#include "timing.hpp"

namespace {

using namespace ovelund_3mf;

Mesh Tetrahedron(float offset) {
  Mesh m;
  m.vertices = {{offset, 0, 0}, {offset + 1, 0, 0}, {offset, 1, 0}, {offset, 0, 1}};
  m.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  return m;
}

// Adds `count` tetrahedra, each with its own build item.
void AddTetrahedra(DocumentBuilder& b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    b.AddBuildItem(b.AddMeshObject("tet", Tetrahedron(static_cast<float>(i % 1000))));
  }
}

Document TetrahedraDocument(DocumentBuilder& b, size_t count) {
  AddTetrahedra(b, count);
  return b.Build();
}

// One tetrahedron under a chain of `count` component objects, each naming the
// previous one; the build holds the last.
Document ComponentChain(DocumentBuilder& b, size_t count) {
  uint32_t previous = b.AddMeshObject("base", Tetrahedron(0));
  for (size_t i = 0; i < count; ++i) {
    previous = b.AddComponentObject("link", {Component{previous, Transform{}}});
  }
  b.AddBuildItem(previous);
  return b.Build();
}

using ovelund_3mf::bench::MedianSeconds;

void Report(const char* label, size_t objects, double seconds) {
  std::printf("  %-44s %9zu objects  %8.3f s  %8.2f us/object\n", label, objects, seconds,
              seconds * 1e6 / static_cast<double>(objects));
}

// Writes the document that `make` builds in the three layouts of model parts.
void BenchWrite(size_t count, int reps, const std::function<Document(DocumentBuilder&)>& make) {
  DocumentBuilder single;
  const Document root = make(single);

  const auto production = [&make](bool merge) {
    DocumentBuilder b;
    b.EnableProduction().SetProductionMergeObjects(merge);
    return make(b);
  };
  const Document merged = production(true);
  const Document per_object = production(false);

  for (const auto& [label, doc] : {std::pair{"write to memory, one root part", &root},
                                   std::pair{"write to memory, production merged", &merged},
                                   std::pair{"write to memory, production one part each",
                                             &per_object}}) {
    size_t bytes = 0;
    const double s = MedianSeconds(reps, [&, d = doc] { bytes = WriteToBuffer(*d).size(); });
    Report(label, count, s);
    std::printf("  %-44s %9.1f MB package\n", "", static_cast<double>(bytes) / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  size_t build = 1'000'000;
  size_t chain = 1'000'000;
  size_t write = 100'000;
  size_t write_chain = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const size_t value = std::strtoull(argv[i + 1], nullptr, 10);
    if (arg == "--reps") {
      reps = std::max<int>(1, static_cast<int>(value));
    } else if (arg == "--build") {
      build = value;
    } else if (arg == "--chain") {
      chain = value;
    } else if (arg == "--write") {
      write = value;
    } else if (arg == "--write-chain") {
      write_chain = value;
    } else {
      std::fprintf(stderr, "bench_objects: unknown option %s\n", arg.c_str());
      return 2;
    }
  }

  std::printf("medians of %d runs\n", reps);
  if (build > 0) {
    Report("add + Build, tetrahedron mesh objects", build,
           MedianSeconds(reps, [build] {
             DocumentBuilder b;
             (void)TetrahedraDocument(b, build);
           }));
  }
  if (chain > 0) {
    Report("add + Build, chain of component objects", chain,
           MedianSeconds(reps, [chain] {
             DocumentBuilder b;
             (void)ComponentChain(b, chain);
           }));
  }
  if (write > 0) {
    std::printf("tetrahedra:\n");
    BenchWrite(write, reps, [write](DocumentBuilder& b) { return TetrahedraDocument(b, write); });
  }
  if (write_chain > 0) {
    std::printf("chain of component objects:\n");
    BenchWrite(write_chain, reps,
               [write_chain](DocumentBuilder& b) { return ComponentChain(b, write_chain); });
  }
  return 0;
}
