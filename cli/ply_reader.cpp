// PLY reader: one record loop over the elements, shared by an ASCII and a
// binary source of values.
#include "ply_reader.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "byte_order.hpp"
#include "ply_header.hpp"
#include "read_error.hpp"
#include "text_scan.hpp"

namespace ovelund_3mf::cli {
namespace {

// Decodes a PLY file into a mesh with optional colours. ReadPly parses the header, LayoutOf picks
// the properties to use, CheckDeclaredCounts bounds the record counts, and only then does
// BodyReader walk the body. BodyReader is a template over the source of values, so BinarySource
// and AsciiSource must offer the same calls. Both sources only move forward, so each property has
// to be read or skipped in header order; one left unconsumed would shift everything after it.
// Errors leave as exceptions, without a partial mesh.
constexpr uint64_t kProgressEvery = 1u << 16;

// Values of a binary body, read in place with bounds checks.
class BinarySource {
 public:
  BinarySource(std::string_view data, size_t offset, std::endian order, std::string_view file)
      : data_(data), pos_(offset), order_(order), file_(file) {}

  // Need runs before the bytes are touched, and the position moves on before decoding, so a later
  // Fail about this value names the byte just past it. 32-bit integers fit in a double exactly.
  double Scalar(PlyType type) {
    Need(PlySizeOf(type), 1);
    const char* p = data_.data() + pos_;
    pos_ += PlySizeOf(type);
    switch (type) {
      case PlyType::Float32:
        return LoadOrdered<float>(p, order_);
      case PlyType::Float64:
        return LoadOrdered<double>(p, order_);
      default:
        return static_cast<double>(IntegerAt(p, type));
    }
  }

  int64_t Integer(PlyType type) {
    Need(PlySizeOf(type), 1);
    const char* p = data_.data() + pos_;
    pos_ += PlySizeOf(type);
    return IntegerAt(p, type);
  }

  void Skip(PlyType type, uint64_t count) {
    Need(PlySizeOf(type), count);
    pos_ += PlySizeOf(type) * count;
  }

  // Whether `count` values of `type` still fit in the file.
  bool Fits(PlyType type, uint64_t count) const {
    return count <= (data_.size() - pos_) / PlySizeOf(type);
  }

  size_t offset() const { return pos_; }

  [[noreturn]] void Fail(const std::string& what) const { FailAtByte(file_, pos_, what); }

 private:
  int64_t IntegerAt(const char* p, PlyType type) const {
    switch (type) {
      case PlyType::Int8:
        return LoadOrdered<int8_t>(p, order_);
      case PlyType::Uint8:
        return LoadOrdered<uint8_t>(p, order_);
      case PlyType::Int16:
        return LoadOrdered<int16_t>(p, order_);
      case PlyType::Uint16:
        return LoadOrdered<uint16_t>(p, order_);
      case PlyType::Int32:
        return LoadOrdered<int32_t>(p, order_);
      case PlyType::Uint32:
        return LoadOrdered<uint32_t>(p, order_);
      default:
        Fail("a floating-point value where an integer is needed");
    }
  }

  // Divides the bytes left instead of multiplying size by count, since a huge count could wrap the
  // product and pass the test.
  void Need(size_t size, uint64_t count) const {
    if (count > (data_.size() - pos_) / size) Fail("unexpected end of file inside the body");
  }

  std::string_view data_;
  // Stays at or below data_.size(), as each advance follows a Need call. The unsigned subtractions
  // in Need and Fits would wrap beyond that, so the starting offset must obey it too.
  size_t pos_;
  std::endian order_;
  std::string_view file_;
};

// Values of an ASCII body, one whitespace-separated token each.
class AsciiSource {
 public:
  AsciiSource(std::string_view data, size_t offset, uint64_t header_lines, std::string_view file)
      : tokens_(data.substr(offset)), header_lines_(header_lines), file_(file) {}

  // The declared type is ignored, so an ASCII value may exceed it; the checks in Coordinate and
  // Channel are what bound the values that are kept.
  double Scalar(PlyType) {
    const std::string_view token = Token();
    double value = 0;
    if (!ParseDouble(token, value)) Fail("expected a number, found " + QuoteToken(token));
    return value;
  }

  int64_t Integer(PlyType) {
    const std::string_view token = Token();
    int64_t value = 0;
    if (!ParseInt64(token, value)) Fail("expected an integer, found " + QuoteToken(token));
    return value;
  }

  void Skip(PlyType type, uint64_t count) {
    if (!Fits(type, count)) Fail("a list longer than the rest of the file");
    for (uint64_t i = 0; i < count; ++i) Token();
  }

  // Each value takes at least one character and one separator.
  bool Fits(PlyType, uint64_t count) const {
    // The last value may lack a separator, hence the extra one: "1 2 3" is 5 characters, and 5 / 2
    // + 1 gives 3. Longer tokens can still run out earlier, which Token then reports.
    return count <= (tokens_.size() - tokens_.offset()) / 2 + 1;
  }

  size_t offset() const { return tokens_.offset(); }

  [[noreturn]] void Fail(const std::string& what) const {
    FailAtLine(file_, header_lines_ + tokens_.line(), what);
  }

 private:
  std::string_view Token() {
    const std::string_view token = tokens_.Next();
    if (token.empty()) Fail("unexpected end of file inside the body");
    return token;
  }

  TokenStream tokens_;
  uint64_t header_lines_;
  std::string_view file_;
};

// Which properties the reader uses.
struct PlyLayout {
  // Element fields index PlyHeader::elements, the others the properties of that element. Once
  // LayoutOf returns, vertex_element and xyz are set, and face_list is set whenever face_element
  // is.
  int vertex_element = -1;
  int xyz[3] = {-1, -1, -1};
  int face_element = -1;
  int face_list = -1;
  // red, green, blue and alpha of a vertex or face; -1 where absent (no
  // colour without red, green and blue; opaque without alpha).
  int vertex_rgba[4] = {-1, -1, -1, -1};
  int face_rgba[4] = {-1, -1, -1, -1};
};

// The colour properties of `element`: uchar 0..255 or float 0..1 channels.
void FindColors(const PlyElement& element, int (&rgba)[4], std::string_view file) {
  const char* names[4] = {"red", "green", "blue", "alpha"};
  for (int c = 0; c < 4; ++c) {
    rgba[c] = element.Find(names[c]);
    if (rgba[c] < 0) continue;
    const PlyProperty& property = element.properties[static_cast<size_t>(rgba[c])];
    // This check runs before the test for a complete red, green and blue set, so a lone 'red' of
    // an unsupported type is an error, not ignored.
    const bool usable = !property.is_list && (property.type == PlyType::Uint8 ||
                                              property.type == PlyType::Float32 ||
                                              property.type == PlyType::Float64);
    if (!usable) {
      FailInFile(file, "the '" + element.name + "' property '" + names[c] +
                           "' is not a uchar (0..255) or a float (0..1) colour channel");
    }
  }
  // Clears all four together, which lets HasColor look at red alone and keeps a stray alpha or
  // green from being taken for a channel in ChannelOf.
  if (rgba[0] < 0 || rgba[1] < 0 || rgba[2] < 0) rgba[0] = rgba[1] = rgba[2] = rgba[3] = -1;
}

bool HasColor(const int (&rgba)[4]) { return rgba[0] >= 0; }

int FindElement(const PlyHeader& header, std::string_view name) {
  for (size_t i = 0; i < header.elements.size(); ++i) {
    if (header.elements[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

PlyLayout LayoutOf(const PlyHeader& header, std::string_view file) {
  PlyLayout layout;
  layout.vertex_element = FindElement(header, "vertex");
  if (layout.vertex_element < 0) FailInFile(file, "the PLY header has no 'vertex' element");
  const PlyElement& vertex = header.elements[static_cast<size_t>(layout.vertex_element)];
  // Keeps each vertex index below kNoVertex, the value that stands for an invalid index.
  if (vertex.count >= kNoVertex) FailInFile(file, "too many vertices for 32-bit indices");
  FindColors(vertex, layout.vertex_rgba, file);
  const char* axes[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    layout.xyz[a] = vertex.Find(axes[a]);
    if (layout.xyz[a] < 0 || vertex.properties[static_cast<size_t>(layout.xyz[a])].is_list) {
      FailInFile(file,
                 std::string("the 'vertex' element has no scalar '") + axes[a] + "' property");
    }
  }
  layout.face_element = FindElement(header, "face");
  // A file without faces is accepted as a bare set of vertices; face_list stays -1 and no
  // triangles are produced.
  if (layout.face_element < 0) return layout;
  const PlyElement& face = header.elements[static_cast<size_t>(layout.face_element)];
  layout.face_list = face.Find("vertex_indices");
  if (layout.face_list < 0) layout.face_list = face.Find("vertex_index");
  if (layout.face_list < 0 || !face.properties[static_cast<size_t>(layout.face_list)].is_list) {
    FailInFile(file, "the 'face' element has no 'vertex_indices' list");
  }
  if (!PlyIsInteger(face.properties[static_cast<size_t>(layout.face_list)].type)) {
    FailInFile(file, "the 'vertex_indices' list must hold integers");
  }
  FindColors(face, layout.face_rgba, file);
  return layout;
}

// Smallest size of one record: binary value sizes, or one character and one
// separator per ASCII value.
uint64_t MinRecordBytes(const PlyElement& element, PlyEncoding encoding) {
  // A list may be empty, so only its count is included. A binary vertex of three Float32 takes 12
  // bytes and a face with just a Uint8-counted list at least 1; in ASCII they come to 6 and 2.
  uint64_t bytes = 0;
  for (const PlyProperty& p : element.properties) {
    if (encoding == PlyEncoding::Ascii) {
      bytes += 2;
    } else {
      bytes += PlySizeOf(p.is_list ? p.count_type : p.type);
    }
  }
  return bytes;
}

// Rejects element counts that the rest of the file cannot hold, before any
// storage is reserved for them.
void CheckDeclaredCounts(const PlyHeader& header, size_t body_size, std::string_view file) {
  // The last ASCII value needs no separator after it: a single record "1 2 3" is 5 bytes but
  // counts as 6, so one byte is granted.
  uint64_t left = body_size + (header.encoding == PlyEncoding::Ascii ? 1 : 0);
  for (const PlyElement& element : header.elements) {
    const uint64_t record = MinRecordBytes(element, header.encoding);
    // Records without properties occupy no bytes, so any count fits, and Read passes over them
    // without looping.
    if (record == 0) continue;
    // Compares by division so that a huge count cannot overflow; once it passes, the product below
    // is at most left and the subtraction cannot wrap.
    if (element.count > left / record) {
      FailInFile(file, "the header declares " + std::to_string(element.count) + " '" +
                           element.name + "' records, more than the " + std::to_string(body_size) +
                           " bytes after the header can hold");
    }
    left -= element.count * record;
  }
}

// Checks the range before the cast, because converting a double beyond float's range is undefined
// behaviour; 1e39, for instance, is turned down here.
float Coordinate(double value, const auto& source) {
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
    source.Fail("a vertex coordinate that is not a finite single-precision number");
  }
  return static_cast<float>(value);
}

// One colour channel: uchar as it is, float 0..1 scaled to 0..255.
uint8_t Channel(double value, PlyType type, const auto& source, const char* element, uint64_t record) {
  // NaN fails these comparisons and so counts as out of range.
  const bool in_range = type == PlyType::Uint8 ? value >= 0 && value <= 255 : value >= 0 && value <= 1;
  if (!in_range) {
    source.Fail(std::string(element) + " " + std::to_string(record) + " has colour value " +
                std::to_string(value) + (type == PlyType::Uint8 ? ", outside 0..255" : ", outside 0..1"));
  }
  // Rounds to the nearest step, with halves going up: 0.5 gives 127.5 and is stored as 128.
  return static_cast<uint8_t>(type == PlyType::Uint8 ? value : std::lround(value * 255.0));
}

// The upper bound is the marker, not the vertex count, so an index past the last vertex but below
// kNoVertex passes through unchanged.
uint32_t VertexIndex(int64_t value) {
  return value < 0 || value >= int64_t{kNoVertex} ? kNoVertex : static_cast<uint32_t>(value);
}

// Holds the header, layout and progress by reference, so they must outlive it; ReadPly keeps them
// alive for the whole read. Read moves the collected mesh out, so an instance serves for one call.
template <typename Source>
class BodyReader {
 public:
  BodyReader(Source source, const PlyHeader& header, const PlyLayout& layout, size_t total,
             const ReadProgress& progress)
      : source_(std::move(source)),
        header_(header),
        layout_(layout),
        total_(total),
        progress_(progress) {}

  ImportedMesh Read() {
    // The body stores its elements in header order, so even unused ones must be consumed to reach
    // the next.
    for (size_t e = 0; e < header_.elements.size(); ++e) {
      const PlyElement& element = header_.elements[e];
      if (element.properties.empty()) continue;
      if (static_cast<int>(e) == layout_.vertex_element) {
        mesh_.vertices.reserve(element.count);
        for (uint64_t r = 0; r < element.count; ++r) ReadVertex(element, r);
      } else if (static_cast<int>(e) == layout_.face_element) {
        mesh_.triangles.reserve(element.count);
        for (uint64_t r = 0; r < element.count; ++r) ReadFace(element, r);
      } else {
        for (uint64_t r = 0; r < element.count; ++r) SkipRecord(element, r);
      }
    }
    ImportedMesh out;
    out.mesh = std::move(mesh_);
    out.vertex_colors = std::move(vertex_colors_);
    out.face_colors = std::move(face_colors_);
    return out;
  }

 private:
  void ReadVertex(const PlyElement& element, uint64_t record) {
    float xyz[3] = {0, 0, 0};
    Color color;
    for (size_t p = 0; p < element.properties.size(); ++p) {
      const PlyProperty& property = element.properties[p];
      const int axis = AxisOf(static_cast<int>(p));
      const int channel = ChannelOf(layout_.vertex_rgba, static_cast<int>(p));
      if (axis >= 0) {
        xyz[axis] = Coordinate(source_.Scalar(property.type), source_);
      } else if (channel >= 0) {
        Set(color, channel, Channel(source_.Scalar(property.type), property.type, source_, "vertex", record));
      } else {
        SkipProperty(property);
      }
    }
    mesh_.vertices.push_back({xyz[0], xyz[1], xyz[2]});
    // Keeps vertex_colors_ either empty or exactly parallel to mesh_.vertices.
    if (HasColor(layout_.vertex_rgba)) vertex_colors_.push_back(color);
    Report(record);
  }

  void ReadFace(const PlyElement& element, uint64_t record) {
    const size_t first = mesh_.triangles.size();
    Color color;
    for (size_t p = 0; p < element.properties.size(); ++p) {
      const PlyProperty& property = element.properties[p];
      const int channel = ChannelOf(layout_.face_rgba, static_cast<int>(p));
      if (static_cast<int>(p) == layout_.face_list) {
        ReadCorners(property, record);
      } else if (channel >= 0) {
        Set(color, channel, Channel(source_.Scalar(property.type), property.type, source_, "face", record));
      } else {
        SkipProperty(property);
      }
    }
    // Done after the loop because colour properties may follow the corner list. Colours are stored
    // per triangle, so a five-cornered face adds 3 triangles and 3 copies of its colour.
    if (HasColor(layout_.face_rgba)) face_colors_.resize(face_colors_.size() + mesh_.triangles.size() - first, color);
    Report(record);
  }

  static int ChannelOf(const int (&rgba)[4], int property) {
    for (int c = 0; c < 4; ++c) {
      if (rgba[c] == property) return c;
    }
    return -1;
  }

  static void Set(Color& color, int channel, uint8_t value) {
    uint8_t* channels[4] = {&color.r, &color.g, &color.b, &color.a};
    *channels[channel] = value;
  }

  void ReadCorners(const PlyProperty& list, uint64_t record) {
    const int64_t count = source_.Integer(list.count_type);
    if (count < 3) {
      source_.Fail("face " + std::to_string(record) + " has " + std::to_string(count) +
                   " vertices; a face needs at least three");
    }
    // Tested before any corner is stored, so a false count cannot make corners_ grow.
    if (!source_.Fits(list.type, static_cast<uint64_t>(count))) {
      source_.Fail("face " + std::to_string(record) + " lists " + std::to_string(count) +
                   " vertices, more than the rest of the file holds");
    }
    corners_.clear();
    for (int64_t i = 0; i < count; ++i) corners_.push_back(VertexIndex(source_.Integer(list.type)));
    // Fans out from the first corner: corners 0 to 4 give (0,1,2), (0,2,3) and (0,3,4), so n
    // corners make n - 2 triangles and the winding is kept.
    for (size_t i = 1; i + 1 < corners_.size(); ++i) {
      mesh_.triangles.push_back({corners_[0], corners_[i], corners_[i + 1]});
    }
  }

  void SkipRecord(const PlyElement& element, uint64_t record) {
    for (const PlyProperty& property : element.properties) SkipProperty(property);
    Report(record);
  }

  void SkipProperty(const PlyProperty& property) {
    if (!property.is_list) {
      source_.Skip(property.type, 1);
      return;
    }
    const int64_t count = source_.Integer(property.count_type);
    // Without this test the cast below would turn -1 into an enormous unsigned count.
    if (count < 0) source_.Fail("a list with a negative length");
    source_.Skip(property.type, static_cast<uint64_t>(count));
  }

  int AxisOf(int property) const {
    for (int a = 0; a < 3; ++a) {
      if (layout_.xyz[a] == property) return a;
    }
    return -1;
  }

  void Report(uint64_t record) {
    // The record number restarts at 0 for each element, so one with fewer than 65536 records
    // reports nothing; an empty progress_ is allowed.
    if (progress_ && (record + 1) % kProgressEvery == 0) progress_(source_.offset(), total_);
  }

  Source source_;
  const PlyHeader& header_;
  const PlyLayout& layout_;
  size_t total_;
  const ReadProgress& progress_;
  Mesh mesh_;
  std::vector<Color> vertex_colors_;
  std::vector<Color> face_colors_;
  std::vector<uint32_t> corners_;
};

template <typename Source>
ImportedMesh ReadBody(Source source, const PlyHeader& header, const PlyLayout& layout, size_t total,
                      const ReadProgress& progress) {
  return BodyReader<Source>(std::move(source), header, layout, total, progress).Read();
}

// What the vertices carry that a 3MF mesh does not keep.
std::vector<std::string> DroppedProperties(const PlyHeader& header) {
  std::vector<std::string> warnings;
  const int vertex = FindElement(header, "vertex");
  // The position is valid without a check because ReadPly runs LayoutOf first, which throws when
  // there is no 'vertex' element.
  const PlyElement& element = header.elements[static_cast<size_t>(vertex)];
  if (element.Find("nx") >= 0) warnings.emplace_back("normals (nx, ny, nz) are not written");
  for (const char* uv : {"u", "s", "texture_u", "texture_s"}) {
    if (element.Find(uv) >= 0) {
      warnings.emplace_back("texture coordinates are not written");
      break;
    }
  }
  return warnings;
}

}  // namespace

ImportedMesh ReadPly(std::string_view data, std::string_view file, const ReadProgress& progress) {
  const PlyHeader header = ParsePlyHeader(data, file);
  const PlyLayout layout = LayoutOf(header, file);
  CheckDeclaredCounts(header, data.size() - header.body_offset, file);
  ImportedMesh out;
  switch (header.encoding) {
    case PlyEncoding::Ascii:
      out = ReadBody(AsciiSource(data, header.body_offset, header.header_lines, file), header,
                     layout, data.size(), progress);
      break;
    case PlyEncoding::BinaryLittleEndian:
    case PlyEncoding::BinaryBigEndian: {
      const std::endian order = header.encoding == PlyEncoding::BinaryLittleEndian
                                    ? std::endian::little
                                    : std::endian::big;
      out = ReadBody(BinarySource(data, header.body_offset, order, file), header, layout,
                     data.size(), progress);
      break;
    }
  }
  // Set after the switch, since the assignment from ReadBody replaces the whole of out.
  out.format = MeshFormat::Ply;
  out.warnings = DroppedProperties(header);
  return out;
}

}  // namespace ovelund_3mf::cli
