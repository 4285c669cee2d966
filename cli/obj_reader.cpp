// OBJ reader: line by line, "v" and "f" statements, fan triangulation; the
// vertex and triangle lists are counted first and allocated once.
#include "obj_reader.hpp"

#include <algorithm>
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

// The keyword of an OBJ line, taken off `line`; a comment ends the line.
std::string_view TakeKeyword(std::string_view& line) {
  const size_t comment = line.find('#');
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  return TakeToken(line);
}

// Number of words in the statement of a face (its keyword and corners): the
// characters above the space that follow one at or below it. This is how the
// parser splits a face that reads (a control character in a corner fails it),
// written so that the compiler can look at many characters at once.
size_t CountWords(std::string_view face) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(face.data());
  size_t count = face.empty() || bytes[0] <= ' ' ? 0 : 1;
  for (size_t i = 1; i < face.size(); ++i) count += (bytes[i - 1] <= ' ') & (bytes[i] > ' ');
  return count;
}

// The one-letter keyword of `line` ("v", "f"), or 0 for any other line: the
// first token, cut at a comment, is that letter alone.
char OneLetterKeyword(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size()) return 0;
  const bool alone = i + 1 == line.size() || IsBlank(line[i + 1]) || line[i + 1] == '#';
  return alone && line[i] != '#' ? line[i] : 0;
}

struct StatementCounts {
  size_t vertices = 0;
  size_t triangles = 0;
};

// The vertices and fan triangles the "v" and "f" statements of `data` make,
// so that their lists are allocated once: a list that doubles as it grows
// holds up to three times its size while it moves, and a fan of long faces
// makes several triangles per byte read. Lines are told apart as the parser
// tells them (TakeKeyword), by their first characters alone.
StatementCounts CountStatements(std::string_view data) {
  StatementCounts counts;
  LineReader lines(data);
  std::string_view line;
  while (lines.Next(line)) {
    const char keyword = OneLetterKeyword(line);
    if (keyword == 'v') {
      ++counts.vertices;
    } else if (keyword == 'f') {
      const size_t corners = CountWords(line.substr(0, line.find('#'))) - 1;
      if (corners > 2) counts.triangles += corners - 2;
    }
  }
  return counts;
}

// The material set from a triangle on, up to the next run's first triangle.
struct MaterialRun {
  size_t first_triangle = 0;
  uint32_t material = kNoMaterial;
};

class ObjParser {
 public:
  ObjParser(std::string_view data, std::string_view file, const ReadProgress& progress)
      : data_(data), lines_(data), file_(file), progress_(progress) {}

  ImportedMesh Parse() {
    const StatementCounts counts = CountStatements(data_);
    vertex_total_ = std::min<size_t>(counts.vertices, kNoVertex);
    mesh_.vertices.reserve(vertex_total_);
    mesh_.triangles.reserve(counts.triangles);
    std::string_view line;
    while (lines_.Next(line)) {
      ParseLine(line);
      if (progress_ && lines_.line_number() % kProgressEvery == 0) {
        progress_(lines_.offset(), data_.size());
      }
    }
    out_.format = MeshFormat::Obj;
    out_.mesh = std::move(mesh_);
    FinishColors();
    FinishMaterials();
    FinishParts();
    if (has_uvs_) out_.warnings.push_back("texture coordinates (vt) are not written");
    if (has_normals_) out_.warnings.push_back("normals (vn) are not written");
    return std::move(out_);
  }

 private:
  void ParseLine(std::string_view line) {
    const std::string_view keyword = TakeKeyword(line);
    if (keyword == "v") {
      ParseVertex(line);
    } else if (keyword == "f") {
      ParseFace(line);
    } else if (keyword == "o" || keyword == "g") {
      StartPart(keyword, Trimmed(line));
    } else if (keyword == "usemtl") {
      UseMaterial(Trimmed(line));
    } else if (keyword == "mtllib") {
      for (std::string_view name = TakeToken(line); !name.empty(); name = TakeToken(line)) {
        out_.material_libraries.emplace_back(name);
      }
    } else if (keyword == "vt") {
      has_uvs_ = true;
    } else if (keyword == "vn") {
      has_normals_ = true;
    }
  }

  static std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
  }

  // Objects ("o") split the mesh into parts; groups ("g") only in a file
  // without objects.
  void StartPart(std::string_view keyword, std::string_view name) {
    auto& parts = keyword == "o" ? objects_ : groups_;
    if (!parts.empty() && parts.back().first_triangle == mesh_.triangles.size()) {
      parts.back().name = std::string(name);  // an empty part is renamed
      return;
    }
    parts.push_back({std::string(name), mesh_.triangles.size()});
  }

  // "usemtl" without a name ends the material.
  void UseMaterial(std::string_view name) {
    SetMaterial(name.empty() ? kNoMaterial : MaterialIndex(name));
  }

  uint32_t MaterialIndex(std::string_view name) {
    for (size_t i = 0; i < out_.material_names.size(); ++i) {
      if (out_.material_names[i] == name) return static_cast<uint32_t>(i);
    }
    out_.material_names.emplace_back(name);
    return static_cast<uint32_t>(out_.material_names.size() - 1);
  }

  // A material set before any triangle of the current run replaces its own.
  void SetMaterial(uint32_t material) {
    const size_t next = mesh_.triangles.size();
    if (!material_runs_.empty() && material_runs_.back().first_triangle == next) {
      material_runs_.back().material = material;
    } else {
      material_runs_.push_back({next, material});
    }
  }

  // A part of no triangles before the first one (a "g" before any face) goes.
  void FinishParts() {
    std::vector<MeshPart>& parts = objects_.empty() ? groups_ : objects_;
    if (!parts.empty() && parts.front().first_triangle != 0) parts.insert(parts.begin(), {"", 0});
    std::erase_if(parts, [&](const MeshPart& p) { return p.first_triangle == out_.mesh.triangles.size(); });
    if (parts.size() > 1) out_.parts = std::move(parts);
  }

  // Vertex colours only when every vertex has one.
  void FinishColors() {
    if (colored_vertices_ > 0 && colored_vertices_ == out_.mesh.vertices.size()) {
      out_.vertex_colors = std::move(vertex_colors_);
    } else if (colored_vertices_ > 0) {
      out_.warnings.push_back("vertex colours are dropped: only " + std::to_string(colored_vertices_) +
                              " of " + std::to_string(out_.mesh.vertices.size()) + " vertices have one");
    }
  }

  // A material per triangle only when a triangle names one.
  void FinishMaterials() {
    const size_t count = out_.mesh.triangles.size();
    const auto end_of = [&](size_t run) {
      return run + 1 < material_runs_.size() ? material_runs_[run + 1].first_triangle : count;
    };
    bool any = false;
    for (size_t run = 0; run < material_runs_.size(); ++run) {
      const MaterialRun& r = material_runs_[run];
      any |= r.material != kNoMaterial && r.first_triangle < end_of(run);
    }
    if (!any) return;
    out_.triangle_materials.assign(count, kNoMaterial);
    const auto at = [&](size_t t) {
      return out_.triangle_materials.begin() + static_cast<std::ptrdiff_t>(t);
    };
    for (size_t run = 0; run < material_runs_.size(); ++run) {
      std::fill(at(material_runs_[run].first_triangle), at(end_of(run)), material_runs_[run].material);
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
    ParseVertexColor(rest);
  }

  // "v x y z r g b": three more values from 0 to 1 are a colour (one more
  // value alone is the optional weight w).
  void ParseVertexColor(std::string_view rest) {
    float rgb[3];
    size_t count = 0;
    for (std::string_view token = TakeToken(rest); !token.empty() && count < 3; token = TakeToken(rest)) {
      if (!ParseFloat(token, rgb[count])) Fail("expected a colour value, found " + QuoteToken(token));
      ++count;
    }
    if (count < 3) return;
    Color color;
    uint8_t* channels[3] = {&color.r, &color.g, &color.b};
    for (size_t c = 0; c < 3; ++c) {
      if (!(rgb[c] >= 0 && rgb[c] <= 1)) Fail("a vertex colour value outside 0..1");
      *channels[c] = static_cast<uint8_t>(std::lround(rgb[c] * 255.0f));
    }
    if (vertex_colors_.empty()) vertex_colors_.reserve(vertex_total_);
    vertex_colors_.resize(mesh_.vertices.size() - 1, Color{255, 255, 255, 255});
    vertex_colors_.push_back(color);
    ++colored_vertices_;
  }

  // Each corner after the second closes a triangle with the first corner and
  // the one before it, so a face of any length needs no room of its own.
  void ParseFace(std::string_view rest) {
    uint32_t first = kNoVertex;
    uint32_t previous = kNoVertex;
    size_t corners = 0;
    for (std::string_view token = TakeToken(rest); !token.empty(); token = TakeToken(rest)) {
      const uint32_t corner = ParseCorner(token);
      if (corners == 0) first = corner;
      if (corners >= 2) mesh_.triangles.push_back({first, previous, corner});
      previous = corner;
      ++corners;
    }
    if (corners < 3) Fail("'f' needs at least three vertices, found " + std::to_string(corners));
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

  std::string_view data_;
  LineReader lines_;
  std::string_view file_;
  const ReadProgress& progress_;
  ImportedMesh out_;
  Mesh mesh_;
  std::vector<MeshPart> objects_;
  std::vector<MeshPart> groups_;
  std::vector<Color> vertex_colors_;
  size_t colored_vertices_ = 0;
  size_t vertex_total_ = 0;
  std::vector<MaterialRun> material_runs_;
  bool has_uvs_ = false;
  bool has_normals_ = false;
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
