// Writing a mesh's vertex and triangle lists, on several threads when they are long.
#include "serialize/mesh_lists.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "core/even_split.hpp"
#include "core/worker_team.hpp"

namespace ovelund_3mf::detail {
namespace {

// The parallel path renders a long list in rounds of this many lines, each
// round cut into pieces that the threads take one at a time: the text held at
// once stays a few MiB whatever the list's length, and a thread slowed down
// by other work on the machine does not hold the round up.
constexpr size_t kRoundLines = 65'536;
constexpr size_t kRoundPieces = 16;

// The serial path counts its progress once per block of this many lines.
constexpr size_t kSerialBlockLines = 4'096;

// Piece `piece` of the round that starts at `begin` and holds `lines` lines.
IndexRange PieceOfRound(size_t begin, size_t lines, size_t piece) {
  const IndexRange range = EvenSplit(lines, kRoundPieces, piece);
  return {begin + range.begin, begin + range.end};
}

// The text of one piece, rendered in place: room for every line at its
// longest, of which only the part written is ever touched.
class PieceText {
 public:
  explicit PieceText(size_t capacity)
      : data_(std::make_unique_for_overwrite<char[]>(capacity)) {}
  std::string_view View() const { return {data_.get(), size_}; }

  // Renders lines [begin, end) after a reset; `render(line, i)` writes line i
  // at `line` and returns its end.
  template <class Render>
  void RenderLines(IndexRange range, const Render& render) {
    char* end = data_.get();
    for (size_t i = range.begin; i < range.end; ++i) end = render(end, i);
    size_ = static_cast<size_t>(end - data_.get());
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

template <size_t kMaxLine, class Render>
void WriteLinesSerial(ModelChunkBuffer& out, size_t count, const Render& render,
                      LineProgress& progress) {
  for (size_t begin = 0; begin < count;) {
    const size_t end = std::min(count, begin + kSerialBlockLines);
    for (size_t i = begin; i < end; ++i) {
      char* line = out.Reserve(kMaxLine);
      out.Commit(static_cast<size_t>(render(line, i) - line));
    }
    progress.Advance(end - begin);
    begin = end;
  }
}

// Renders each round's pieces on the team's threads into texts of their own,
// then passes the texts on in piece order, which is line order. A failure is
// kept per piece; the first piece's failure is rethrown here, after the
// round, and no further round starts. Progress is counted per round, on the
// calling thread.
template <size_t kMaxLine, class Render>
void WriteLinesParallel(ModelChunkBuffer& out, size_t count, const Render& render,
                        LineProgress& progress, size_t threads) {
  constexpr size_t kPieceCapacity = (kRoundLines / kRoundPieces + 1) * kMaxLine;
  std::vector<PieceText> texts;
  texts.reserve(kRoundPieces);
  for (size_t piece = 0; piece < kRoundPieces; ++piece) texts.emplace_back(kPieceCapacity);
  std::vector<std::exception_ptr> failures(kRoundPieces);
  WorkerTeam team(threads);

  for (size_t begin = 0; begin < count;) {
    const size_t lines = std::min(kRoundLines, count - begin);
    team.ForEach(kRoundPieces, [&](size_t piece, size_t) {
      try {
        texts[piece].RenderLines(PieceOfRound(begin, lines, piece), render);
      } catch (...) {
        failures[piece] = std::current_exception();
      }
    });
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    for (const PieceText& text : texts) out.Append(text.View());
    progress.Advance(lines);
    begin += lines;
  }
}

template <size_t kMaxLine, class Render>
void WriteLines(ModelChunkBuffer& out, size_t count, const Render& render,
                LineProgress& progress) {
  const size_t threads = WriteThreadCount();
  if (count > kParallelSerializeThreshold && threads > 1) {
    WriteLinesParallel<kMaxLine>(out, count, render, progress, threads);
  } else {  // one thread renders straight into the chunk buffer
    WriteLinesSerial<kMaxLine>(out, count, render, progress);
  }
}

}  // namespace

void WriteVertexLines(ModelChunkBuffer& out, std::span<const Vec3f> vertices,
                      std::string_view indent, int precision, LineProgress& progress) {
  const auto render = [&](char* line, size_t i) {
    return RenderVertexLine(line, indent, vertices[i], precision);
  };
  WriteLines<kMaxVertexLineBytes>(out, vertices.size(), render, progress);
}

void WriteTriangleLines(ModelChunkBuffer& out, const MeshView& mesh, std::string_view indent,
                        const TriangleRotation& rotation, LineProgress& progress,
                        std::span<const uint8_t> extruders) {
  const auto& properties = mesh.triangle_properties;
  const auto render = [&](char* line, size_t i) {
    const IndexTriangle& triangle = mesh.triangles[i];
    const TriangleProperty* property = i < properties.size() ? &properties[i] : nullptr;
    const size_t row = TriangleRotationRow(triangle, rotation, i);
    const uint8_t extruder = i < extruders.size() ? extruders[i] : 0;
    return RenderTriangleLine(line, indent, triangle, property, row, extruder);
  };
  WriteLines<kMaxTriangleLineBytes>(out, mesh.triangles.size(), render, progress);
}

}  // namespace ovelund_3mf::detail
