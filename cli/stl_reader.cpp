// STL reader: binary records read in place, ASCII facets parsed token by token;
// corners welded into shared vertices.
#include "stl_reader.hpp"

#include <cmath>
#include <string>

#include "byte_order.hpp"
#include "mesh_weld.hpp"
#include "read_error.hpp"
#include "text_scan.hpp"

namespace ovelund_3mf::cli {
namespace {

// Turns STL data, binary or ASCII, into an indexed mesh. ReadStl chooses the path: a size that
// agrees exactly with the declared triangle count means binary unless the text reads as ASCII,
// otherwise a leading 'solid' leads to AsciiParser, and the rest ends in FailNotStl. Both paths
// feed their corners through a VertexWelder, which returns the index to store in the triangle and
// yields the vertices at the end. Triangles whose corners weld together are passed on as they are.
constexpr size_t kBinaryHeader = 84;
constexpr size_t kBinaryRecord = 50;
constexpr size_t kCountOffset = 80;
constexpr size_t kCornerOffset = 12;  // past the facet normal
constexpr uint32_t kProgressEvery = 1u << 16;
// Triangles between fetching a corner's table slot and looking it up.
constexpr uint32_t kPrefetchAhead = 16;

Vec3f CornerAt(std::string_view data, size_t at) {
  return {LoadLittle<float>(data.data() + at), LoadLittle<float>(data.data() + at + 4),
          LoadLittle<float>(data.data() + at + 8)};
}

bool IsFinite(const Vec3f& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The declared triangle count, or 0 when the file is too short to hold one.
uint64_t DeclaredTriangles(std::string_view data) {
  if (data.size() < kBinaryHeader) return 0;
  return LoadLittle<uint32_t>(data.data() + kCountOffset);
}

// Text of `data` after its first line, with leading white space removed.
std::string_view AfterFirstLine(std::string_view data) {
  const size_t feed = data.find('\n');
  if (feed == std::string_view::npos) return {};
  std::string_view rest = data.substr(feed + 1);
  while (!rest.empty() && (IsBlank(rest.front()) || rest.front() == '\n')) rest.remove_prefix(1);
  return rest;
}

bool StartsWithWordNoCase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && EqualsNoCase(text.substr(0, word.size()), word);
}

std::string_view SkipLeadingSpace(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\n')) text.remove_prefix(1);
  return text;
}

bool StartsWithSolid(std::string_view data) {
  return StartsWithWordNoCase(SkipLeadingSpace(data), "solid");
}

// A leading 'solid' alone proves little, as binary headers may begin with it too, so the next
// non-blank text must be a facet or the end of the solid.
bool ReadsAsAscii(std::string_view data) {
  if (!StartsWithSolid(data)) return false;
  const std::string_view next = AfterFirstLine(SkipLeadingSpace(data));
  return StartsWithWordNoCase(next, "facet") || StartsWithWordNoCase(next, "endsolid");
}

// A NUL byte near the start means binary data, whatever the header says.
bool HasEarlyNul(std::string_view data) {
  constexpr size_t kLookAhead = 1024;
  return data.substr(0, kLookAhead).find('\0') != std::string_view::npos;
}

bool SizeMatchesHeader(std::string_view data) {
  // The size test comes first to keep the subtraction from wrapping. Twelve triangles need 84 + 12
  // * 50 = 684 bytes, and a single byte more or less is a mismatch.
  return data.size() >= kBinaryHeader &&
         data.size() - kBinaryHeader == DeclaredTriangles(data) * kBinaryRecord;
}

ImportedMesh ReadBinary(std::string_view data, std::string_view file,
                        const ReadProgress& progress) {
  const auto count = static_cast<uint32_t>(DeclaredTriangles(data));
  ImportedMesh out;
  out.format = MeshFormat::Stl;
  out.mesh.triangles.reserve(count);
  VertexWelder welder(size_t{count} * 3);
  for (uint32_t t = 0; t < count; ++t) {
    const size_t record = kBinaryHeader + size_t{t} * kBinaryRecord;
    // Written as a subtraction because t + kPrefetchAhead could wrap near the top of uint32_t.
    // With 20 triangles, t = 3 still prefetches record 19, the last, and t = 4 does not. Prefetch
    // sees these corners before IsFinite has checked them, so it must cope with NaN.
    if (count - t > kPrefetchAhead) {
      const size_t ahead = record + kPrefetchAhead * kBinaryRecord + kCornerOffset;
      for (size_t c = 0; c < 3; ++c) welder.Prefetch(CornerAt(data, ahead + c * 12));
    }
    uint32_t corner_index[3];
    for (size_t c = 0; c < 3; ++c) {
      const size_t at = record + kCornerOffset + c * 12;
      const Vec3f v = CornerAt(data, at);
      if (!IsFinite(v)) {
        FailAtByte(
            file, at,
            "triangle " + std::to_string(t) + " has a coordinate that is not a finite number");
      }
      corner_index[c] = welder.Add(v);
    }
    out.mesh.triangles.push_back({corner_index[0], corner_index[1], corner_index[2]});
    if (progress && (t + 1) % kProgressEvery == 0) progress(record + kBinaryRecord, data.size());
  }
  // Computed before TakeVertices hands the vertices over. A cube of 12 triangles has 36 corners
  // and 8 vertices, so 28 are merged.
  out.merged_vertices = size_t{count} * 3 - welder.vertex_count();
  out.mesh.vertices = welder.TakeVertices();
  return out;
}

// Parses the facets of an ASCII STL, one "solid ... endsolid" block after another.
class AsciiParser {
 public:
  // The corner count is unknown before parsing, so the welder gets an estimate of one per 64 bytes
  // of text where ReadBinary passes the exact number.
  AsciiParser(std::string_view data, std::string_view file, const ReadProgress& progress)
      : tokens_(data), file_(file), progress_(progress), welder_(data.size() / 64) {}

  ImportedMesh Parse() {
    Expect("solid");
    // The rest of the line is a free-form name that could itself contain words such as 'facet', so
    // it must not reach the token loop.
    tokens_.SkipLine();
    for (;;) {
      const std::string_view word = tokens_.Next();
      if (EqualsNoCase(word, "facet")) {
        ParseFacet();
      } else if (EqualsNoCase(word, "endsolid")) {
        tokens_.SkipLine();
        const std::string_view next = tokens_.Next();
        // The only way out without an exception: input that ends before an 'endsolid' arrives as
        // an empty word and fails below. Further solids share the welder, so their corners are
        // welded with the earlier ones.
        if (next.empty()) break;
        if (!EqualsNoCase(next, "solid")) Unexpected(next, "'solid' or the end of the file");
        tokens_.SkipLine();
      } else {
        Unexpected(word, "'facet' or 'endsolid'");
      }
    }
    ImportedMesh out;
    out.format = MeshFormat::Stl;
    out.merged_vertices = corners_ - welder_.vertex_count();
    out.mesh.vertices = welder_.TakeVertices();
    out.mesh.triangles = std::move(triangles_);
    return out;
  }

 private:
  void ParseFacet() {
    Expect("normal");
    for (int i = 0; i < 3; ++i) Normal();
    Expect("outer");
    Expect("loop");
    uint32_t corner_index[3];
    for (uint32_t& index : corner_index) {
      Expect("vertex");
      // The braces matter: they guarantee left-to-right evaluation, so the three tokens land in x,
      // y and z order; function-call arguments would not.
      const Vec3f v{Number(), Number(), Number()};
      index = welder_.Add(v);
      ++corners_;
    }
    Expect("endloop");
    Expect("endfacet");
    triangles_.push_back({corner_index[0], corner_index[1], corner_index[2]});
    if (progress_ && triangles_.size() % kProgressEvery == 0) {
      progress_(tokens_.offset(), tokens_.size());
    }
  }

  void Expect(std::string_view keyword) {
    const std::string_view word = tokens_.Next();
    if (!EqualsNoCase(word, keyword)) Unexpected(word, QuoteToken(keyword));
  }

  // Normals are not used: exporters write "nan" for degenerate facets.
  void Normal() {
    const std::string_view token = tokens_.Next();
    float value = 0;
    if (!ParseFloat(token, value)) Unexpected(token, "a number");
  }

  float Number() {
    const std::string_view token = tokens_.Next();
    float value = 0;
    if (!ParseFloat(token, value)) Unexpected(token, "a number");
    if (!std::isfinite(value)) {
      FailAtLine(file_, tokens_.line(), QuoteToken(token) + " is not a finite number");
    }
    return value;
  }

  [[noreturn]] void Unexpected(std::string_view found, const std::string& expected) {
    if (found.empty()) {
      FailAtLine(file_, tokens_.line(), "unexpected end of file, expected " + expected);
    }
    FailAtLine(file_, tokens_.line(), "expected " + expected + ", found " + QuoteToken(found));
  }

  TokenStream tokens_;
  std::string_view file_;
  const ReadProgress& progress_;
  VertexWelder welder_;
  std::vector<IndexTriangle> triangles_;
  size_t corners_ = 0;
};

[[noreturn]] void FailNotStl(std::string_view data, std::string_view file) {
  if (data.size() < kBinaryHeader) {
    FailInFile(file, "not an STL file: " + std::to_string(data.size()) +
                         " bytes is too short for a binary STL and the text does not "
                         "start with 'solid'");
  }
  const uint64_t declared = DeclaredTriangles(data);
  FailInFile(file, "binary STL header declares " + std::to_string(declared) + " triangles (" +
                       std::to_string(kBinaryHeader + declared * kBinaryRecord) +
                       " bytes), but the file has " + std::to_string(data.size()) + " bytes");
}

}  // namespace

// An ASCII file can match the size by chance, so text that reads as ASCII overrules the match.
bool IsBinaryStl(std::string_view data) { return SizeMatchesHeader(data) && !ReadsAsAscii(data); }

// Looser than ReadStl: data that starts with 'solid' but holds an early NUL is claimed as STL here
// and, unless it is binary, rejected there.
bool LooksLikeStl(std::string_view data) { return IsBinaryStl(data) || StartsWithSolid(data); }

ImportedMesh ReadStl(std::string_view data, std::string_view file, const ReadProgress& progress) {
  if (IsBinaryStl(data)) return ReadBinary(data, file, progress);
  // The NUL check sends a truncated binary file whose header starts with 'solid' to FailNotStl,
  // which explains the size mismatch, where the parser would only complain about a token.
  if (StartsWithSolid(data) && !HasEarlyNul(data)) return AsciiParser(data, file, progress).Parse();
  FailNotStl(data, file);
}

}  // namespace ovelund_3mf::cli
