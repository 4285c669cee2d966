// The example-mesh command: writes a small torus as binary STL to try the tool on.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "interrupts.hpp"
#include "stl_writer.hpp"
#include "torus_mesh.hpp"

namespace ovelund_3mf::cli {
namespace {

// Checks the step counts, builds a torus in memory and writes it to the one named STL file. Bad
// arguments are thrown as UsageError before the mesh is built or the output is touched.
constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf example-mesh OUT.stl [--rings N] [--sides N]

Writes a torus (outer diameter 80 mm, height 20 mm) as binary STL, with
2 * rings * sides triangles.

  --rings N            steps around the axis, at least 3 (default 48)
  --sides N            steps around the tube, at least 3 (default 24)
                       (at most 20000000 triangles in all)
  -h, --help           show this help
)";

constexpr std::array<OptionSpec, 3> kOptions{{
    {"--help", false},
    {"--rings", true},
    {"--sides", true},
}};

// Limits one count alone; the triangle limit is tighter, since with 3 sides at most 3333333 rings
// pass.
constexpr int kMaxSteps = 10'000'000;
constexpr int64_t kMaxTriangles = 20'000'000;

}  // namespace

int RunExampleMesh(std::span<const std::string> words) {
  const ParsedArgs args = ParseArgs(words, kOptions);
  if (args.Has("--help")) {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  if (args.positionals.size() != 1) {
    throw UsageError("expected one OUT.stl, got " + std::to_string(args.positionals.size()) +
                     " file names");
  }
  // The default is text so that it takes the same parsing and range check as a given value.
  const int rings = ParseIntOption("--rings", args.Value("--rings").value_or("48"), 3, kMaxSteps);
  const int sides = ParseIntOption("--sides", args.Value("--sides").value_or("24"), 3, kMaxSteps);
  // Starting with a 64-bit 2 keeps the product from overflowing int: both counts at their limit
  // give 200000000000000. The defaults give 2 * 48 * 24 = 2304.
  if (int64_t{2} * rings * sides > kMaxTriangles) {
    throw UsageError("2 * rings * sides must be at most " + std::to_string(kMaxTriangles));
  }
  const Mesh torus = MakeTorus(static_cast<uint32_t>(rings), static_cast<uint32_t>(sides));
  // Must live until the write returns, as the callback uses it to end the write by an exception.
  const InterruptGuard interrupts;
  WriteBinaryStl(args.positionals[0], torus, [&] { interrupts.ThrowIfCaught(); });
  return kExitOk;
}

}  // namespace ovelund_3mf::cli
