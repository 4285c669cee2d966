// Writing a mesh's vertex and triangle lists, on OpenMP threads when they are long.
#include "serialize/mesh_lists.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "serialize/model_xml.hpp"

namespace ovelund_3mf::detail {
namespace {

// Expected bytes per rendered line, for sizing the per-thread texts.
constexpr size_t kVertexLineEstimate = 80;
constexpr size_t kTriangleLineEstimate = 100;

struct Block {
  size_t begin;
  size_t end;
};

// Worker `worker` of `team`: the static block schedule over `count` items.
Block StaticBlock(size_t count, size_t team, size_t worker) {
  const size_t quotient = count / team;
  const size_t remainder = count % team;
  const size_t begin = worker * quotient + std::min(worker, remainder);
  return {begin, begin + quotient + (worker < remainder ? 1 : 0)};
}

// Renders lines [begin, end) into `text`; `render(line, i)` writes line i at
// `line` and returns its end.
template <size_t kMaxLine, class Render>
void RenderBlock(std::string& text, Block block, const Render& render) {
  std::array<char, kMaxLine> line;
  for (size_t i = block.begin; i < block.end; ++i) {
    const char* end = render(line.data(), i);
    text.append(line.data(), static_cast<size_t>(end - line.data()));
  }
}

template <size_t kMaxLine, class Render>
void WriteLinesSerial(ModelChunkBuffer& out, size_t count, const Render& render) {
  for (size_t i = 0; i < count; ++i) {
    char* line = out.Reserve(kMaxLine);
    out.Commit(static_cast<size_t>(render(line, i) - line));
  }
}

// Each worker renders one block into its own text; the texts then go out in
// worker order, which is item order. A worker's failure is kept and the
// lowest worker's is rethrown here, after the region.
template <size_t kMaxLine, class Render>
void WriteLinesParallel(ModelChunkBuffer& out, size_t count, size_t line_estimate,
                        const Render& render) {
  const size_t slots = static_cast<size_t>(std::max(omp_get_max_threads(), 1));
  std::vector<std::string> texts(slots);
  for (std::string& text : texts) text.reserve((count / slots + 1) * line_estimate);
  std::vector<std::exception_ptr> failures(slots);

#pragma omp parallel
  {
    // A team is never larger than the maximum thread count; the clamp keeps
    // every item covered even if it were.
    const size_t team = std::min(static_cast<size_t>(omp_get_num_threads()), slots);
    const size_t worker = static_cast<size_t>(omp_get_thread_num());
    if (worker < team) {
      try {
        RenderBlock<kMaxLine>(texts[worker], StaticBlock(count, team, worker), render);
      } catch (...) {
        failures[worker] = std::current_exception();
      }
    }
  }

  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (std::string& text : texts) {
    out.Append(text);
    std::string().swap(text);
  }
}

template <size_t kMaxLine, class Render>
void WriteLines(ModelChunkBuffer& out, size_t count, size_t line_estimate, const Render& render) {
  if (count > kParallelSerializeThreshold) {
    WriteLinesParallel<kMaxLine>(out, count, line_estimate, render);
  } else {
    WriteLinesSerial<kMaxLine>(out, count, render);
  }
}

}  // namespace

void WriteVertexLines(ModelChunkBuffer& out, std::span<const Vec3f> vertices,
                      std::string_view indent, int precision) {
  const auto render = [&](char* line, size_t i) {
    return RenderVertexLine(line, indent, vertices[i], precision);
  };
  WriteLines<kMaxVertexLineBytes>(out, vertices.size(), kVertexLineEstimate, render);
}

void WriteTriangleLines(ModelChunkBuffer& out, const MeshView& mesh, std::string_view indent,
                        const TriangleRotation& rotation) {
  const auto& properties = mesh.triangle_properties;
  const auto render = [&](char* line, size_t i) {
    const IndexTriangle& triangle = mesh.triangles[i];
    const TriangleProperty* property = i < properties.size() ? &properties[i] : nullptr;
    const size_t row = TriangleRotationRow(triangle, rotation, i);
    return RenderTriangleLine(line, indent, triangle, property, row);
  };
  WriteLines<kMaxTriangleLineBytes>(out, mesh.triangles.size(), kTriangleLineEstimate, render);
}

}  // namespace ovelund_3mf::detail
