// OBJ reader: line by line, "v" and "f" statements, fan triangulation.
#include "obj_reader.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "read_error.hpp"
#include "text_scan.hpp"

namespace ovelund_3mf::cli {
namespace {

constexpr uint64_t kProgressEvery = 1u << 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// After the vertex index a corner may carry "/vt", "/vt/vn" or "//vn".
bool IsValidCornerTail(std::string_view tail) {
  int slashes = 0;
  size_t i = 0;
  while (i < tail.size()) {
    if (tail[i] != '/' || ++slashes > 2) return false;
    ++i;
    if (i < tail.size() && tail[i] == '-') ++i;
    while (i < tail.size() && IsDigit(tail[i])) ++i;
  }
  return true;
}

// Index into the vertex list for an OBJ reference `k` (1-based, or negative
// relative to `count` vertices read so far).
uint32_t ResolveIndex(int64_t k, size_t count) {
  if (k > 0) {
    const auto index = static_cast<uint64_t>(k - 1);
    return index < kNoVertex ? static_cast<uint32_t>(index) : kNoVertex;
  }
  if (k < 0 && static_cast<uint64_t>(-(k + 1)) < count) {
    return static_cast<uint32_t>(static_cast<int64_t>(count) + k);
  }
  return kNoVertex;
}

class ObjParser {
 public:
  ObjParser(std::string_view data, std::string_view file, const ReadProgress& progress)
      : lines_(data), size_(data.size()), file_(file), progress_(progress) {}

  ImportedMesh Parse() {
    std::string_view line;
    while (lines_.Next(line)) {
      ParseLine(line);
      if (progress_ && lines_.line_number() % kProgressEvery == 0) {
        progress_(lines_.offset(), size_);
      }
    }
    ImportedMesh out;
    out.format = MeshFormat::Obj;
    out.mesh = std::move(mesh_);
    return out;
  }

 private:
  void ParseLine(std::string_view line) {
    const size_t comment = line.find('#');
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    const std::string_view keyword = TakeToken(line);
    if (keyword == "v") {
      ParseVertex(line);
    } else if (keyword == "f") {
      ParseFace(line);
    }
  }

  void ParseVertex(std::string_view rest) {
    float xyz[3];
    for (float& value : xyz) {
      const std::string_view token = TakeToken(rest);
      if (token.empty()) Fail("'v' needs three coordinates");
      if (!ParseFloat(token, value)) Fail("expected a coordinate, found " + QuoteToken(token));
      if (!std::isfinite(value)) Fail(QuoteToken(token) + " is not a finite number");
    }
    if (mesh_.vertices.size() >= kNoVertex) Fail("too many vertices for 32-bit indices");
    mesh_.vertices.push_back({xyz[0], xyz[1], xyz[2]});
  }

  void ParseFace(std::string_view rest) {
    corners_.clear();
    for (std::string_view token = TakeToken(rest); !token.empty(); token = TakeToken(rest)) {
      corners_.push_back(ParseCorner(token));
    }
    if (corners_.size() < 3) {
      Fail("'f' needs at least three vertices, found " + std::to_string(corners_.size()));
    }
    for (size_t i = 1; i + 1 < corners_.size(); ++i) {
      mesh_.triangles.push_back({corners_[0], corners_[i], corners_[i + 1]});
    }
  }

  uint32_t ParseCorner(std::string_view token) {
    const size_t slash = token.find('/');
    const std::string_view head = token.substr(0, slash);
    const std::string_view tail = slash == std::string_view::npos ? "" : token.substr(slash);
    int64_t k = 0;
    if (!ParseInt64(head, k) || !IsValidCornerTail(tail)) {
      Fail("expected a vertex reference such as 3, -1, 3/1 or 3//2, found " + QuoteToken(token));
    }
    return ResolveIndex(k, mesh_.vertices.size());
  }

  [[noreturn]] void Fail(const std::string& what) const {
    FailAtLine(file_, lines_.line_number(), what);
  }

  LineReader lines_;
  size_t size_;
  std::string_view file_;
  const ReadProgress& progress_;
  Mesh mesh_;
  std::vector<uint32_t> corners_;
};

}  // namespace

bool LooksLikeObj(std::string_view data) {
  static constexpr std::string_view kStatements[] = {"v",  "vt", "vn", "vp",     "f",      "l",
                                                     "p",  "o",  "g",  "s",      "mtllib", "usemtl"};
  LineReader lines(data);
  std::string_view line;
  while (lines.Next(line)) {
    if (line.find('\0') != std::string_view::npos) return false;
    const std::string_view first = TakeToken(line);
    if (first.empty() || first.front() == '#') continue;
    for (const std::string_view statement : kStatements) {
      if (first == statement) return true;
    }
    return false;
  }
  return false;
}

ImportedMesh ReadObj(std::string_view data, std::string_view file, const ReadProgress& progress) {
  return ObjParser(data, file, progress).Parse();
}

}  // namespace ovelund_3mf::cli
