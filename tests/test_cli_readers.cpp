// Tests of the command-line tool's mesh readers, welding, filtering and helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mesh_parts.hpp"
#include "mesh_reader.hpp"
#include "mesh_weld.hpp"
#include "mtl_reader.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "json_text.hpp"
#include "payload_text.hpp"
#include "ply_header.hpp"
#include "read_error.hpp"
#include "scratch_directory.hpp"
#include "stl_reader.hpp"
#include "stl_writer.hpp"
#include "torus_mesh.hpp"
#include "triangle_filter.hpp"

namespace o3 = ovelund_3mf;
namespace cli = ovelund_3mf::cli;
using cli::MeshFormat;
using cli::PlyType;
using o3::Vec3f;

namespace {

using Corners = std::array<Vec3f, 3>;

// The tetrahedron every format below describes.
const std::vector<Vec3f> kTetraPoints = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
// Each of the six edges runs once in either direction across these faces, so the surface is closed
// and evenly wound. The order of faces and the first corner of each matter: the format tests
// compare triangle lists exactly, so the OBJ and PLY texts below must list the faces in this
// order.
const std::vector<o3::IndexTriangle> kTetraFaces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

// Expands the faces into 4 x 3 = 12 corner positions. The STL builders take this as input, and the
// format test takes it as the expected result.
std::vector<Corners> TetraCorners() {
  std::vector<Corners> out;
  for (const auto& f : kTetraFaces)
    out.push_back({kTetraPoints[f.v1], kTetraPoints[f.v2], kTetraPoints[f.v3]});
  return out;
}

// Triangles as positions, so meshes compare whatever their vertex numbering.
std::vector<Corners> CornersOf(const o3::Mesh& mesh) {
  std::vector<Corners> out;
  for (const auto& t : mesh.triangles) {
    // at() throws on an index outside the vertex list, so a mesh with a bad index fails the test
    // instead of reading past the end.
    out.push_back({mesh.vertices.at(t.v1), mesh.vertices.at(t.v2), mesh.vertices.at(t.v3)});
  }
  return out;
}

// Appends the object's bytes as they lie in memory. On a little-endian host that is the byte order
// binary STL uses.
void PutBytes(std::string& out, const void* p, size_t n) {
  out.append(static_cast<const char*>(p), n);
}

// Builds an 80-byte header, a 4-byte count, then 50 bytes per triangle: 12 for a zero normal, 36
// for the corners and 2 for the attribute field. The tetrahedron comes to 84 + 4 x 50 = 284 bytes,
// a size the mismatch case below spells out in its message.
std::string BinaryStl(const std::vector<Corners>& triangles, const std::string& header = "") {
  std::string out = header;
  // Pads a short header with spaces and cuts a long one, so the count lands at byte 80 whatever
  // the caller passes.
  out.resize(80, ' ');
  const auto count = static_cast<uint32_t>(triangles.size());
  PutBytes(out, &count, 4);
  for (const Corners& t : triangles) {
    out.append(12, '\0');
    // Relies on a Vec3f starting with x, y and z as three adjacent floats.
    for (const Vec3f& v : t) PutBytes(out, &v, 12);
    out.append(2, '\0');
  }
  return out;
}

// std::to_string gives six decimals. That is exact for the tetrahedron's 0 and 10, so positions
// read back compare equal; coordinates that need more digits would not.
std::string AsciiStl(const std::vector<Corners>& triangles) {
  std::string out = "solid tetra\n";
  for (const Corners& t : triangles) {
    out += " facet normal 0 0 0\n  outer loop\n";
    for (const Vec3f& v : t) {
      out += "   vertex " + std::to_string(v.x) + " " + std::to_string(v.y) + " " +
             std::to_string(v.z) + "\n";
    }
    out += "  endloop\n endfacet\n";
  }
  return out + "endsolid tetra\n";
}

// The four faces use the four forms of a vertex reference: 3, 2/1, 3//1 and 4/1/1. OBJ counts
// vertices from one, so "f 1 3 2" is the face {0, 2, 1}. The vt, vn, usemtl and s lines are there
// to be read past without changing the mesh.
std::string TetraObj() {
  return "# tetrahedron\no tetra\n"
         "v 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\n"
         "vt 0 0\nvn 0 0 1\nusemtl none\ns off\n"
         "f 1 3 2\nf 1/1 2/1 4/1\nf 2//1 3//1 4//1\nf 1/1/1 4/1/1 3/1/1\n";
}

// Writes the body of a PLY file in any of its encodings.
class PlyWriter {
 public:
  // The encoding is written into the "format" line as given and also selects how Value() stores
  // numbers: "ascii" as text, "binary_big_endian" with reversed bytes, and any other name as plain
  // host bytes.
  explicit PlyWriter(std::string encoding) : encoding_(std::move(encoding)) {}

  // Adds the line break itself, so the argument must not end in one, though it may hold several
  // lines. Header and body are kept apart, so Header() and Value() calls may be mixed in any
  // order.
  PlyWriter& Header(const std::string& line) {
    header_ += line + "\n";
    return *this;
  }

  // Appends one number in the current encoding. Nothing checks it against the header: the caller
  // must give the types, the list counts and the order that the Header() lines declare, or the
  // file will not match its own description.
  PlyWriter& Value(PlyType type, double value) {
    if (encoding_ == "ascii") {
      if (record_open_) body_ += ' ';
      body_ += Number(type, value);
      record_open_ = true;
      return *this;
    }
    std::string bytes = Raw(type, value);
    // Reverses the bytes of one value at a time, so the fields stay in order while each number
    // turns from little-endian to big-endian on a little-endian host.
    if (encoding_ == "binary_big_endian") std::reverse(bytes.begin(), bytes.end());
    body_ += bytes;
    return *this;
  }

  // Ends a record. In ASCII this writes the line break; the binary encodings have no separator, so
  // tests that write only binary leave the call out.
  PlyWriter& End() {
    if (encoding_ == "ascii") body_ += "\n";
    record_open_ = false;
    return *this;
  }

  // Joins the parts in file order. The comment line inserted here moves the header lines given by
  // the caller down by one, which matters for a test that expects a line number; those tests use
  // PlyText() instead.
  std::string Bytes() const {
    return "ply\nformat " + encoding_ + " 1.0\ncomment test file\n" + header_ + "end_header\n" +
           body_;
  }

 private:
  // Integer types go through int64_t so that they print without a fraction: a list count of 3
  // becomes "3", not "3.000000", and an index of -1 keeps its sign.
  static std::string Number(PlyType type, double value) {
    if (type == PlyType::Float32 || type == PlyType::Float64) return std::to_string(value);
    return std::to_string(static_cast<int64_t>(value));
  }

  // Converts first and copies bytes second, so the length follows the target type: 200 as uint8_t
  // is one byte, 10 as float is four and 10 as double is eight.
  template <typename T>
  static std::string RawOf(double value) {
    const T v = static_cast<T>(value);
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  }

  static std::string Raw(PlyType type, double value) {
    switch (type) {
      case PlyType::Int8:
        return RawOf<int8_t>(value);
      case PlyType::Uint8:
        return RawOf<uint8_t>(value);
      case PlyType::Int16:
        return RawOf<int16_t>(value);
      case PlyType::Uint16:
        return RawOf<uint16_t>(value);
      case PlyType::Int32:
        return RawOf<int32_t>(value);
      case PlyType::Uint32:
        return RawOf<uint32_t>(value);
      case PlyType::Float32:
        return RawOf<float>(value);
      case PlyType::Float64:
        return RawOf<double>(value);
    }
    // Reached only for a value that is none of the cases above; it adds no bytes to the body.
    return {};
  }

  std::string encoding_;
  std::string header_;
  std::string body_;
  // Used in ASCII only: true once the current line holds a value, so that spaces go between values
  // and not before the first.
  bool record_open_ = false;
};

// A tetrahedron with properties and an element the reader must skip: mixed
// value types, a list in another element, a property before the index list.
std::string TetraPly(const std::string& encoding) {
  // The Value() calls below must follow this header field by field. In binary a vertex record
  // takes 4 + 8 + 4 + 1 = 17 bytes, the edge record 1 + 2 x 4 = 9 and a face record 1 + 1 + 3 x 4
  // = 14, so the body is 68 + 9 + 56 = 133 bytes.
  PlyWriter ply(encoding);
  ply.Header("element vertex 4").Header("property float x").Header("property double y");
  ply.Header("property float z").Header("property uchar red");
  ply.Header("element edge 1").Header("property list uchar int ids");
  ply.Header("element face 4").Header("property uchar flags");
  ply.Header("property list uchar int vertex_indices");
  for (const Vec3f& p : kTetraPoints) {
    ply.Value(PlyType::Float32, p.x).Value(PlyType::Float64, p.y).Value(PlyType::Float32, p.z);
    ply.Value(PlyType::Uint8, 200).End();
  }
  // The edge record sits between vertices and faces. Its length depends on its own count, so a
  // reader has to walk the list to find where the faces begin; a wrong step here garbles all four
  // faces.
  ply.Value(PlyType::Uint8, 2).Value(PlyType::Int32, 0).Value(PlyType::Int32, 1).End();
  for (const auto& f : kTetraFaces) {
    // The 7 is the "flags" property and the 3 is the list count. A reader that took the first byte
    // of the record for the count would expect seven indices.
    ply.Value(PlyType::Uint8, 7).Value(PlyType::Uint8, 3);
    ply.Value(PlyType::Int32, f.v1).Value(PlyType::Int32, f.v2).Value(PlyType::Int32, f.v3).End();
  }
  return ply.Bytes();
}

// The message of the ReadError that `read` throws, or a note that none came.
template <typename F>
std::string ReadErrorOf(F&& read) {
  // Only ReadError is caught. Another exception type leaves this function and fails the test by
  // itself, while the note returned for no exception matches none of the expected messages.
  try {
    read();
  } catch (const cli::ReadError& e) {
    return e.what();
  }
  return "(no ReadError)";
}

// Gives the input the name "in", which the expected messages start with. ReadMesh also removes
// unusable triangles and counts them, unlike ParseMesh, which keeps them in place.
cli::ImportedMesh Read(const std::string& data, MeshFormat format) {
  return cli::ReadMesh(data, format, "in");
}

// One broken input for the MalformedInput suite, which STL, OBJ and PLY share. The name becomes
// part of the test's name, so it must be unique within its group and use only letters, digits and
// underscores.
struct MalformedCase {
  const char* name;
  MeshFormat format;
  std::string data;
  const char* message;  // expected part of the error message
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it a parameter would be shown as a dump of the struct's bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// ---- Every format reads the same tetrahedron ----

struct FormatCase {
  // Also the suffix of the generated test name, so letters, digits and underscores only, with no
  // duplicates.
  const char* name;
  MeshFormat format;
  std::string data;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SameMeshInEveryFormat : public testing::TestWithParam<FormatCase> {};

// The comparison by position does not see how vertices are numbered, so the separate count of 4 is
// what shows that shared corners were not stored more than once. The order of the triangles and of
// their corners must match too.
TEST_P(SameMeshInEveryFormat, ReadsTheTetrahedron) {
  const cli::ImportedMesh read = Read(GetParam().data, GetParam().format);
  EXPECT_EQ(read.mesh.vertices.size(), 4u);
  EXPECT_EQ(CornersOf(read.mesh), TetraCorners());
  EXPECT_EQ(read.dropped_triangles, 0u);
}

// The header that says "solid" covers a binary file that begins with the same word as a text STL:
// the first word alone must not decide between the two readers.
INSTANTIATE_TEST_SUITE_P(
    Formats, SameMeshInEveryFormat,
    testing::Values(FormatCase{"binary_stl", MeshFormat::Stl, BinaryStl(TetraCorners())},
                    FormatCase{"binary_stl_header_says_solid", MeshFormat::Stl,
                               BinaryStl(TetraCorners(), "solid made by a binary exporter")},
                    FormatCase{"ascii_stl", MeshFormat::Stl, AsciiStl(TetraCorners())},
                    FormatCase{"obj", MeshFormat::Obj, TetraObj()},
                    FormatCase{"ply_ascii", MeshFormat::Ply, TetraPly("ascii")},
                    FormatCase{"ply_little_endian", MeshFormat::Ply,
                               TetraPly("binary_little_endian")},
                    FormatCase{"ply_big_endian", MeshFormat::Ply, TetraPly("binary_big_endian")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- STL ----

TEST(StlReader, MergesTheCornersThatFacetsRepeat) {
  const cli::ImportedMesh read = Read(BinaryStl(TetraCorners()), MeshFormat::Stl);
  // The facets bring 12 corners and the tetrahedron has 4 distinct points, so 8 corners must be
  // found to be repeats.
  EXPECT_EQ(read.merged_vertices, 12u - 4u);
  // Shared corners get one index: every triangle's indices lie in 0..3.
  for (const auto& t : read.mesh.triangles) EXPECT_LT(std::max({t.v1, t.v2, t.v3}), 4u);
}

TEST(StlReader, NegativeZeroIsTheSameVertexAsZero) {
  // The two facets use the same three points in opposite winding, and one corner has -0.0 for x.
  // The bit patterns of 0.0 and -0.0 differ, so a merge by raw bytes would give four vertices
  // instead of three.
  const std::vector<Corners> triangles = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                          {{{-0.0f, 0, 0}, {0, 1, 0}, {1, 0, 0}}}};
  EXPECT_EQ(Read(BinaryStl(triangles), MeshFormat::Stl).mesh.vertices.size(), 3u);
}

// The second solid has its facet spread over lines unlike the first, a normal of nan, which must
// not be refused as a coordinate would be, and numbers written as +0 and 1e0. Its corners (1, 0,
// 0) and (0, 1, 0) are shared with the first solid, so the two facets have four vertices between
// them. This also shows that merging spans solids.
TEST(StlReader, AsciiIgnoresKeywordCaseLineEndsAndNormalsAndReadsSolidAfterSolid) {
  const std::string one =
      "SOLID a\r\nFACET NORMAL 0 0 1\r\nOUTER LOOP\r\nVERTEX 0 0 0\r\n"
      "Vertex 1 0 0\r\nvertex 0 1 0\r\nENDLOOP\r\nENDFACET\r\nENDSOLID a\r\n";
  const std::string two =
      "solid b\nfacet normal nan nan nan outer loop vertex 1 0 0 vertex 1 1 0 "
      "vertex +0 1e0 0 endloop endfacet\nendsolid\n";
  const cli::ImportedMesh read = Read(one + two, MeshFormat::Stl);
  EXPECT_EQ(read.mesh.triangles.size(), 2u);
  EXPECT_EQ(read.mesh.vertices.size(), 4u);
}

// The second facet names (0, 0, 0) twice. After merging, both corners have one index, so the
// triangle repeats a vertex and is dropped and counted instead of being refused as an error.
TEST(StlReader, DropsFacetsWhoseCornersMergeIntoOneVertex) {
  const std::vector<Corners> triangles = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                          {{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}}};
  const cli::ImportedMesh read = Read(BinaryStl(triangles), MeshFormat::Stl);
  EXPECT_EQ(read.mesh.triangles.size(), 1u);
  EXPECT_EQ(read.dropped_triangles, 1u);
}

// Floats pass through binary STL unchanged, so the corners must be exactly equal, without a
// tolerance. The equal vertex count also needs the torus to have no two vertices at one position.
TEST(StlReader, ReadsBackWhatTheStlWriterWrites) {
  const o3::Mesh torus = cli::MakeTorus(12, 5);
  const cli::ImportedMesh read = Read(cli::BinaryStlBytes(torus), MeshFormat::Stl);
  EXPECT_EQ(read.mesh.vertices.size(), torus.vertices.size());
  EXPECT_EQ(CornersOf(read.mesh), CornersOf(torus));
}

std::string WithInfinity(std::string stl) {
  const float infinity = std::numeric_limits<float>::infinity();
  // The offset is 84 for header and count, 50 for triangle 0, 12 for the normal and 4 for x, which
  // makes 150. The expected message says byte 146, since the reader reports where the corner
  // starts and not the bad coordinate inside it.
  std::memcpy(stl.data() + 84 + 50 + 12 + 4, &infinity, 4);  // triangle 1, corner 0, y
  return stl;
}

class MalformedInput : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedInput, FailsWithItsLocation) {
  const std::string message = ReadErrorOf([&] { Read(GetParam().data, GetParam().format); });
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(message.rfind("in", 0), 0u) << "the message names the file: " << message;
}

const std::string kFacet =
    "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n";

INSTANTIATE_TEST_SUITE_P(
    Stl, MalformedInput,
    testing::Values(
        MalformedCase{"binary_size_mismatch", MeshFormat::Stl,
                      BinaryStl(TetraCorners()).substr(0, 84 + 50 * 3 + 7),
                      "header declares 4 triangles (284 bytes), but the file has 241 bytes"},
        MalformedCase{"too_short", MeshFormat::Stl, "abc", "too short for a binary STL"},
        MalformedCase{"infinite_coordinate", MeshFormat::Stl,
                      WithInfinity(BinaryStl(TetraCorners())),
                      "byte 146: triangle 1 has a coordinate that is not a finite number"},
        MalformedCase{"bad_number", MeshFormat::Stl,
                      "solid\nfacet normal 0 0 1\nouter loop\nvertex 1 x 3\n",
                      "in:4: expected a number, found 'x'"},
        MalformedCase{"nan_coordinate", MeshFormat::Stl,
                      "solid\nfacet normal 0 0 1\nouter loop\nvertex nan 0 0\n",
                      "in:4: 'nan' is not a finite number"},
        MalformedCase{"four_corners", MeshFormat::Stl, "solid\n" + kFacet + "vertex 1 1 0\n",
                      "in:7: expected 'endloop', found 'vertex'"},
        MalformedCase{"cut_short", MeshFormat::Stl, "solid\n" + kFacet,
                      "unexpected end of file, expected 'endloop'"},
        MalformedCase{"missing_endsolid", MeshFormat::Stl,
                      "solid\n" + kFacet + "endloop\nendfacet\n",
                      "unexpected end of file, expected 'facet' or 'endsolid'"},
        MalformedCase{"no_facets", MeshFormat::Stl, "solid x\nendsolid x\n", "no triangles found"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- OBJ ----

TEST(ObjReader, SplitsPolygonsIntoFans) {
  // A polygon of n corners gives n - 2 triangles that all start at its first corner, here three
  // from five. The order of the corners is kept, and with it the winding.
  const cli::ImportedMesh read =
      Read("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\nf 1 2 3 4 5\n", MeshFormat::Obj);
  const std::vector<o3::IndexTriangle> expected = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  EXPECT_EQ(read.mesh.triangles, expected);
}

// The same index means another vertex once more have been read. With three vertices, -3 is vertex
// 0; with four, -4 is vertex 0, -1 is vertex 3 and -2 is vertex 2. The texture and normal numbers
// after the slashes refer to nothing in this file and must not matter.
TEST(ObjReader, NegativeIndicesCountBackFromTheVerticesReadSoFar) {
  const cli::ImportedMesh read = Read(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 0 0 1\nf -4/1 -1/2/3 -2//3\n", MeshFormat::Obj);
  const std::vector<o3::IndexTriangle> expected = {{0, 1, 2}, {0, 3, 2}};
  EXPECT_EQ(read.mesh.triangles, expected);
}

// Five of the six faces go: 9 lies past the three vertices, 0 is no index since OBJ counts from
// one, -4 reaches back before the first vertex, "1 2 1" repeats a vertex, and 99999999999 does not
// fit in 32 bits, so it must not wrap round to a valid index.
TEST(ObjReader, DropsFacesThatPointNowhereOrRepeatAVertex) {
  const cli::ImportedMesh read = Read(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
      "f 1 2 3\nf 1 2 9\nf 0 1 2\nf -4 1 2\nf 1 2 1\nf 1 2 99999999999\n",
      MeshFormat::Obj);
  EXPECT_EQ(read.mesh.triangles.size(), 1u);
  EXPECT_EQ(read.dropped_triangles, 5u);
}

// Covers values after the three coordinates (a weight, a colour), a comment at the end of a line,
// a CRLF line end and "vp", which begins like a vertex statement but must not add one.
TEST(ObjReader, IgnoresCommentsAndOtherStatements) {
  const cli::ImportedMesh read = Read(
      "mtllib a.mtl\n\n   \ng group\nv 0 0 0 1.0 # w\nv 1 0 0 0.5 0.5 0.5\r\nv 0 1 0\n"
      "vp 0.5\nl 1 2\nf 1 2 3 # the only face\n# f 1 2 4\n",
      MeshFormat::Obj);
  EXPECT_EQ(read.mesh.vertices.size(), 3u);
  EXPECT_EQ(read.mesh.triangles.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Obj, MalformedInput,
    testing::Values(
        MalformedCase{"two_coordinates", MeshFormat::Obj, "v 0 0 0\nv 1 2\n",
                      "in:2: 'v' needs three coordinates"},
        MalformedCase{"word_for_coordinate", MeshFormat::Obj, "v 1 one 2\n",
                      "in:1: expected a coordinate, found 'one'"},
        MalformedCase{"infinite_coordinate", MeshFormat::Obj, "v 1 inf 2\n",
                      "in:1: 'inf' is not a finite number"},
        MalformedCase{"two_corners", MeshFormat::Obj, "v 0 0 0\nv 1 0 0\n\nf 1 2\n",
                      "in:4: 'f' needs at least three vertices, found 2"},
        MalformedCase{"word_for_index", MeshFormat::Obj, "v 0 0 0\nf 1 x 1\n",
                      "in:2: expected a vertex reference such as 3, -1, 3/1 or 3//2, found 'x'"},
        MalformedCase{"too_many_slashes", MeshFormat::Obj, "v 0 0 0\nf 1/1/1/1 1 1\n",
                      "found '1/1/1/1'"},
        MalformedCase{"no_faces", MeshFormat::Obj, "v 0 0 0\n", "in: no triangles found"},
        MalformedCase{"nothing_usable", MeshFormat::Obj, "v 0 0 0\nf 1 1 1\nf 2 3 4\n",
                      "none of the 2 triangles can be written"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- PLY ----

TEST(PlyReader, SplitsPolygonsIntoFansAndAcceptsTheVertexIndexName) {
  // The list uses a 16-bit count and unsigned indices under the name "vertex_index", where the
  // other tests have a uchar count, int indices and "vertex_indices".
  PlyWriter ply("binary_little_endian");
  ply.Header("element vertex 4").Header("property float x").Header("property float y");
  ply.Header("property float z").Header("element face 1");
  ply.Header("property list uint16 uint vertex_index");
  for (int i = 0; i < 4; ++i) {
    ply.Value(PlyType::Float32, i % 2).Value(PlyType::Float32, i / 2).Value(PlyType::Float32, 0);
  }
  ply.Value(PlyType::Uint16, 4);
  // The points are numbered row by row, (0,0), (1,0), (0,1), (1,1), so 0, 1, 3, 2 walks round the
  // square and the fan splits it along the diagonal from 0 to 3.
  for (int i : {0, 1, 3, 2}) ply.Value(PlyType::Uint32, i);
  const std::vector<o3::IndexTriangle> expected = {{0, 1, 3}, {0, 3, 2}};
  EXPECT_EQ(Read(ply.Bytes(), MeshFormat::Ply).mesh.triangles, expected);
}

// Vertex colours in uchar, face colours in float with alpha; a polygon's
// colour goes to each of its triangles.
TEST(PlyReader, ReadsVertexAndFaceColors) {
  PlyWriter ply("binary_little_endian");
  ply.Header("element vertex 4").Header("property float x").Header("property float y");
  ply.Header("property float z").Header("property uchar red").Header("property uchar green");
  ply.Header("property uchar blue").Header("element face 2");
  ply.Header("property list uchar int vertex_indices").Header("property float red");
  ply.Header("property float green").Header("property float blue").Header("property float alpha");
  for (int i = 0; i < 4; ++i) {
    ply.Value(PlyType::Float32, i % 2).Value(PlyType::Float32, i / 2).Value(PlyType::Float32, 0);
    ply.Value(PlyType::Uint8, 60 * i).Value(PlyType::Uint8, 255).Value(PlyType::Uint8, 0);
  }
  ply.Value(PlyType::Uint8, 4);
  for (int i : {0, 1, 3, 2}) ply.Value(PlyType::Int32, i);
  // These follow the index list, as the header declares them, so the reader must get past a list
  // of varying length to reach them. The 0.5 becomes 127.5 of 255 and is rounded to 128; the 0.2
  // of the second face's alpha becomes 51.
  ply.Value(PlyType::Float32, 1).Value(PlyType::Float32, 0).Value(PlyType::Float32, 0.5).Value(PlyType::Float32, 1);
  ply.Value(PlyType::Uint8, 3);
  for (int i : {0, 1, 2}) ply.Value(PlyType::Int32, i);
  ply.Value(PlyType::Float32, 0).Value(PlyType::Float32, 0).Value(PlyType::Float32, 1).Value(PlyType::Float32, 0.2f);
  const cli::ImportedMesh read = Read(ply.Bytes(), MeshFormat::Ply);
  EXPECT_EQ(read.vertex_colors, (std::vector<o3::Color>{{0, 255, 0, 255}, {60, 255, 0, 255},
                                                        {120, 255, 0, 255}, {180, 255, 0, 255}}));
  // Three colours for two faces: the first has four corners and gives two triangles, which both
  // take its colour.
  EXPECT_EQ(read.face_colors, (std::vector<o3::Color>{{255, 0, 128, 255}, {255, 0, 128, 255}, {0, 0, 255, 51}}));
  EXPECT_TRUE(read.warnings.empty());
}

TEST(PlyReader, WarnsOfNormalsAndTextureCoordinates) {
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "property float nx\nproperty float ny\nproperty float nz\nproperty float s\nproperty float t\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n3 0 1 2\n";
  // One warning for each kind of data, not for each property, and the mesh is still read.
  EXPECT_EQ(Read(ply, MeshFormat::Ply).warnings,
            (std::vector<std::string>{"normals (nx, ny, nz) are not written", "texture coordinates are not written"}));
}

TEST(PlyReader, RefusesColoursItCannotRead) {
  // All three channels get the type under test, and the value goes into the blue channel of the
  // second vertex, which the messages call vertex 1 because they count from zero.
  const auto ply_with = [](const char* type, const char* value) {
    return std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                       "property float z\nproperty ") + type + " red\nproperty " + type + " green\n"
                       "property " + type + " blue\nelement face 1\nproperty list uchar int vertex_indices\n"
                       "end_header\n0 0 0 0 0 0\n1 0 0 0 0 " + value + "\n0 1 0 0 0 0\n3 0 1 2\n";
  };
  // The type is refused from the header alone: the value here is a harmless 0.
  EXPECT_EQ(ReadErrorOf([&] { cli::ParseMesh(ply_with("ushort", "0"), MeshFormat::Ply, "in"); }),
            "in: the 'vertex' property 'red' is not a uchar (0..255) or a float (0..1) colour channel");
  EXPECT_NE(ReadErrorOf([&] { cli::ParseMesh(ply_with("float", "1.5"), MeshFormat::Ply, "in"); })
                .find("vertex 1 has colour value 1.500000, outside 0..1"),
            std::string::npos);
  // ASCII text can hold a number that its declared type cannot, so the range has to be checked
  // before the value is narrowed; as a byte, 300 would turn into 44.
  EXPECT_NE(ReadErrorOf([&] { cli::ParseMesh(ply_with("uchar", "300"), MeshFormat::Ply, "in"); })
                .find("vertex 1 has colour value 300.000000, outside 0..255"),
            std::string::npos);
}

// With three vertices the valid indices are 0 to 2, so the faces with -1 and with 3 go. A signed
// index type makes -1 possible here, and unlike in OBJ it does not count back from the end.
TEST(PlyReader, DropsFacesWithNegativeOrOutOfRangeIndices) {
  PlyWriter ply("ascii");
  ply.Header("element vertex 3").Header("property float x").Header("property float y");
  ply.Header("property float z").Header("element face 3");
  ply.Header("property list uchar int vertex_indices");
  for (int i = 0; i < 3; ++i)
    ply.Value(PlyType::Float32, i).Value(PlyType::Float32, i * i).Value(PlyType::Float32, 0).End();
  for (const std::array<int, 3>& f :
       {std::array{0, 1, 2}, std::array{0, -1, 2}, std::array{0, 1, 3}}) {
    ply.Value(PlyType::Uint8, 3)
        .Value(PlyType::Int32, f[0])
        .Value(PlyType::Int32, f[1])
        .Value(PlyType::Int32, f[2])
        .End();
  }
  const cli::ImportedMesh read = Read(ply.Bytes(), MeshFormat::Ply);
  EXPECT_EQ(read.mesh.triangles.size(), 1u);
  EXPECT_EQ(read.dropped_triangles, 2u);
}

const std::string kPlyXyz =
    "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";

std::string PlyText(const std::string& format, const std::string& rest) {
  return "ply\nformat " + format + " 1.0\n" + rest;
}

// A binary face list that claims more indices than the file holds.
std::string PlyWithLongList() {
  PlyWriter ply("binary_little_endian");
  // Drops the final line break, since Header() adds one and a blank line would otherwise end up in
  // the header.
  ply.Header(kPlyXyz.substr(0, kPlyXyz.size() - 1)).Header("element face 1");
  ply.Header("property list uchar int vertex_indices");
  for (int i = 0; i < 9; ++i) ply.Value(PlyType::Float32, i);
  // The list declares 200 indices, or 800 bytes, and only 8 bytes follow. The nine floats before
  // it are the three complete vertices, so the error arises at face 0 and not earlier.
  ply.Value(PlyType::Uint8, 200).Value(PlyType::Int32, 0).Value(PlyType::Int32, 1);
  return ply.Bytes();
}

INSTANTIATE_TEST_SUITE_P(
    Ply, MalformedInput,
    testing::Values(
        MalformedCase{"not_ply", MeshFormat::Ply, "plx\nformat ascii 1.0\nend_header\n",
                      "in:1: not a PLY file"},
        MalformedCase{"unknown_format", MeshFormat::Ply,
                      PlyText("binary_middle_endian", kPlyXyz + "end_header\n"),
                      "in:2: unknown format 'binary_middle_endian'"},
        MalformedCase{"no_end_header", MeshFormat::Ply, PlyText("ascii", kPlyXyz),
                      "the header has no 'end_header' line"},
        MalformedCase{"unknown_type", MeshFormat::Ply,
                      PlyText("ascii", "element vertex 1\nproperty float128 x\nend_header\n"),
                      "in:4: unknown property type 'float128'"},
        MalformedCase{"property_first", MeshFormat::Ply,
                      PlyText("ascii", "property float x\nend_header\n"),
                      "in:3: 'property' before any 'element'"},
        MalformedCase{"no_z", MeshFormat::Ply,
                      PlyText("ascii",
                              "element vertex 1\nproperty float x\nproperty float y\n"
                              "end_header\n1 2\n"),
                      "the 'vertex' element has no scalar 'z' property"},
        MalformedCase{"no_vertex_element", MeshFormat::Ply,
                      PlyText("ascii", "element point 1\nproperty float x\nend_header\n1\n"),
                      "the PLY header has no 'vertex' element"},
        MalformedCase{"float_indices", MeshFormat::Ply,
                      PlyText("ascii", kPlyXyz + "element face 1\nproperty list uchar float "
                                                 "vertex_indices\nend_header\n"),
                      "the 'vertex_indices' list must hold integers"},
        MalformedCase{"count_beyond_file", MeshFormat::Ply,
                      PlyText("binary_little_endian",
                              "element vertex 4000000000\nproperty float x\nproperty float y\n"
                              "property float z\nend_header\n" +
                                  std::string(24, '\0')),
                      "the header declares 4000000000 'vertex' records, more than the 24 bytes"},
        MalformedCase{"ascii_count_beyond_file", MeshFormat::Ply,
                      PlyText("ascii", kPlyXyz + "end_header\n0 0 0\n1 0 0\n"),
                      "declares 3 'vertex' records"},
        MalformedCase{"list_beyond_file", MeshFormat::Ply, PlyWithLongList(),
                      "face 0 lists 200 vertices, more than the rest of the file holds"},
        MalformedCase{
            "two_corner_face", MeshFormat::Ply,
            PlyText("ascii", kPlyXyz + "element face 1\nproperty list uchar int "
                                       "vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n"),
            "in:13: face 0 has 2 vertices; a face needs at least three"},
        MalformedCase{"ascii_bad_number", MeshFormat::Ply,
                      PlyText("ascii", kPlyXyz + "end_header\n0 0 0\n1 zero 0\n0 1 0\n"),
                      "in:9: expected a number, found 'zero'"},
        MalformedCase{"huge_double", MeshFormat::Ply,
                      PlyText("ascii", kPlyXyz + "end_header\n0 0 0\n1e300 0 0\n0 1 0\n"),
                      "in:9: a vertex coordinate that is not a finite single-precision number"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Welding and filtering ----

TEST(VertexWelder, KeepsIndicesStableWhileTheTableGrows) {
  cli::VertexWelder welder(4);  // far too small: the table must grow many times
  const int n = 20000;
  // Every position is new in this pass, so the indices must come out in the order of adding.
  // ASSERT stops at the first mismatch instead of reporting thousands.
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(welder.Add({static_cast<float>(i), 0.5f, -static_cast<float>(i)}),
              static_cast<uint32_t>(i));
  }
  // Adds the same positions again, last to first. Each must be found under its old index, which
  // fails if growing the table lost or renumbered an entry, and the count checked afterwards shows
  // that none was added twice.
  for (int i = n - 1; i >= 0; --i) {
    ASSERT_EQ(welder.Add({static_cast<float>(i), 0.5f, -static_cast<float>(i)}),
              static_cast<uint32_t>(i));
  }
  EXPECT_EQ(welder.vertex_count(), static_cast<size_t>(n));
}

TEST(VertexWelder, TellsApartPositionsThatDifferInOneBit) {
  cli::VertexWelder welder(16);
  // The next float after 1 is larger by 2^-23, the smallest step there is. Welding must therefore
  // compare exactly, without a tolerance, in all three coordinates; signed zeros are the one pair
  // of different bit patterns that counts as equal.
  const float next = std::nextafter(1.0f, 2.0f);
  EXPECT_EQ(welder.Add({1, 1, 1}), 0u);
  EXPECT_EQ(welder.Add({next, 1, 1}), 1u);
  EXPECT_EQ(welder.Add({1, next, 1}), 2u);
  EXPECT_EQ(welder.Add({1, 1, next}), 3u);
  EXPECT_EQ(welder.Add({1, 1, 1}), 0u);
  EXPECT_EQ(welder.Add({0.0f, -0.0f, 0.0f}), 4u);
  EXPECT_EQ(welder.Add({-0.0f, 0.0f, -0.0f}), 4u);
}

TEST(DropUnusableTriangles, RemovesRepeatedAndOutOfRangeIndicesKeepingOrder) {
  o3::Mesh mesh;
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
  mesh.triangles = {{0, 1, 3},               // kept
                    {0, 0, 1},               // first two equal
                    {1, 2, 1},               // first and last equal
                    {2, 3, 3},               // last two equal
                    {0, 1, 4},               // just past the vertex list
                    {cli::kNoVertex, 1, 2},  // points nowhere
                    {0, 1, 2},               // zero area but three distinct indices: kept
                    {3, 2, 1}};              // kept
  cli::ImportedMesh plain;
  plain.mesh = mesh;
  EXPECT_EQ(cli::DropUnusableTriangles(plain), 5u);
  const std::vector<o3::IndexTriangle> kept = {{0, 1, 3}, {0, 1, 2}, {3, 2, 1}};
  EXPECT_EQ(plain.mesh.triangles, kept);
  // Face colours go with their triangles; parts keep theirs, and a part left
  // without any goes (here the one of triangles 1 to 5).
  cli::ImportedMesh coloured;
  coloured.mesh = mesh;
  // The red value is the triangle's position before filtering, so the colours left over, 0, 6 and
  // 7, show which triangles they came from.
  for (uint8_t i = 0; i < 8; ++i) coloured.face_colors.push_back({i, 0, 0, 255});
  // A part runs from its first triangle to the start of the next part: "a" has triangle 0, "b" has
  // 1 to 5 and "c" has 6 and 7.
  coloured.parts = {{"a", 0}, {"b", 1}, {"c", 6}};
  EXPECT_EQ(cli::DropUnusableTriangles(coloured), 5u);
  EXPECT_EQ(coloured.mesh.triangles, kept);
  EXPECT_EQ(coloured.face_colors, (std::vector<o3::Color>{{0, 0, 0, 255}, {6, 0, 0, 255}, {7, 0, 0, 255}}));
  ASSERT_EQ(coloured.parts.size(), 2u);
  EXPECT_EQ(coloured.parts[0].name, "a");
  // Triangles 1 to 5 are gone, so the start of "c" moves from 6 to 1.
  EXPECT_EQ(coloured.parts[1].first_triangle, 1u);
  EXPECT_EQ(coloured.parts[1].name, "c");
}

// ---- Format detection and files ----

TEST(DetectFormat, UsesTheExtensionFirstThenTheContent) {
  // The first three calls give content that disagrees with the name or is empty, and the extension
  // still wins, in upper or lower case. The next three have an extension that says nothing, or
  // none, so the content decides.
  const std::string binary = BinaryStl(TetraCorners());
  EXPECT_EQ(cli::DetectFormat("a.STL", "whatever"), MeshFormat::Stl);
  EXPECT_EQ(cli::DetectFormat("a.Obj", "solid"), MeshFormat::Obj);
  EXPECT_EQ(cli::DetectFormat("a.ply", ""), MeshFormat::Ply);
  EXPECT_EQ(cli::DetectFormat("scan.dat", "ply\r\nformat ascii 1.0\r\n"), MeshFormat::Ply);
  EXPECT_EQ(cli::DetectFormat("mesh", binary), MeshFormat::Stl);
  EXPECT_EQ(cli::DetectFormat("mesh.txt", "  solid x\n"), MeshFormat::Stl);
  // OBJ content is not accepted here without the extension, though FormatFromContent() below does
  // recognise such lines. The message accordingly offers STL or PLY content only.
  const std::string message = ReadErrorOf([] { cli::DetectFormat("mesh.txt", "v 1 2 3\n"); });
  EXPECT_EQ(
      message,
      "mesh.txt: unknown mesh format: expected a .stl, .obj or .ply file, or STL or PLY content");
}

TEST(FormatFromContent, TellsEachFormatByItsContentAlone) {
  struct Case {
    std::string data;
    std::optional<MeshFormat> format;
  };
  // An OBJ is known by a whole statement word at the start of a line, after blank lines and
  // comments: "v" counts, "vertex" does not, and neither does a "v" followed by a NUL. That last
  // string is built with a length because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {BinaryStl(TetraCorners()), MeshFormat::Stl},
      {"solid t\nfacet normal 0 0 0\n", MeshFormat::Stl},
      {"ply\nformat ascii 1.0\n", MeshFormat::Ply},
      {"# exported\n\nv 1 2 3\n", MeshFormat::Obj},
      {"mtllib part.mtl\no part\n", MeshFormat::Obj},
      {"  \t\n# only comments\n", std::nullopt},
      {"vertex 1 2 3\n", std::nullopt},  // not an OBJ statement
      {std::string("v\0 1 2 3\n", 10), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::FormatFromContent(c.data), c.format) << c.data;
  }
}

TEST(ParseMesh, KeepsEveryTriangleInItsPlace) {
  // The triangles a 3MF reader would refuse stay, so later ones keep their positions.
  const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 1 2\nf 1 2 9\nf 1 2 3\n";
  // The first face repeats a vertex and the second points past the three there are. ParseMesh
  // keeps both, so the good face stays at position 2, while ReadMesh below returns it alone. A
  // file without faces is an error for ParseMesh as well.
  const cli::ImportedMesh parsed = cli::ParseMesh(obj, MeshFormat::Obj, "in");
  ASSERT_EQ(parsed.mesh.triangles.size(), 3u);
  EXPECT_EQ(parsed.mesh.triangles[2], (o3::IndexTriangle{0, 1, 2}));
  EXPECT_EQ(cli::ReadMesh(obj, MeshFormat::Obj, "in").mesh.triangles.size(), 1u);
  EXPECT_EQ(ReadErrorOf([] { cli::ParseMesh("v 0 0 0\n", MeshFormat::Obj, "in"); }),
            "in: no triangles found");
}

class MeshFiles : public o3::testing::ScratchDirectoryTest {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// OBJ parts, vertex colours and materials: objects split the mesh (groups
// only without objects); materials come from the MTL file beside the OBJ; what
// cannot be kept or found is a warning.
TEST_F(MeshFiles, ObjPartsColoursAndMaterials) {
  // Must lie in the same directory as the OBJ, which refers to it by bare name. "d 0.5" becomes an
  // alpha of 128, and the texture map leads to a warning while the material's colour is still
  // used.
  Write("a.mtl", "newmtl red\nKd 1 0 0\nnewmtl glass\nKd 0 0 1\nd 0.5\nmap_Kd glass.png\n");
  const std::filesystem::path obj = Write(
      "a.obj",
      "mtllib a.mtl gone.mtl\ng ignored\no left\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\n"
      "usemtl red\nf 1 2 3\nusemtl glass\nf 1 2 4\no right\nusemtl nowhere\nf 2 3 4\nusemtl\nf 1 1 2\n");
  const cli::ImportedMesh read = cli::ReadMeshFile(obj);
  ASSERT_EQ(read.parts.size(), 2u);
  EXPECT_EQ(read.parts[0].name, "left");
  EXPECT_EQ(read.parts[1].name, "right");
  // Two faces come before "o right". The dropped face "1 1 2" is the last one, so it does not move
  // this start.
  EXPECT_EQ(read.parts[1].first_triangle, 2u);
  EXPECT_EQ(read.dropped_triangles, 1u);
  // The colour given to a triangle whose material no MTL file defines; 204 is 0.8 of 255.
  const o3::Color grey{204, 204, 204, 255};
  EXPECT_EQ(read.face_colors, (std::vector<o3::Color>{{255, 0, 0, 255}, {0, 0, 255, 128}, grey}));
  EXPECT_EQ(read.warnings.size(), 4u);  // vt, gone.mtl, nowhere, the texture map
  EXPECT_NE(read.warnings[1].find("gone.mtl"), std::string::npos);
  EXPECT_EQ(read.warnings[2], "material 'nowhere' is defined nowhere");

  // SplitParts is given a copy, since `read` is const. The right part uses vertices 1, 2 and 3 of
  // the whole mesh: it gets just those, renumbered from zero, so its triangle {1, 2, 3} becomes
  // {0, 1, 2}.
  const std::vector<cli::NamedMesh> parts = cli::SplitParts(cli::ImportedMesh(read), "a");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].mesh.vertices, (std::vector<o3::Vec3f>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_EQ(parts[1].mesh.triangles, (std::vector<o3::IndexTriangle>{{0, 1, 2}}));
  EXPECT_EQ(parts[1].face_colors, std::vector<o3::Color>{grey});
}

// The material of each triangle is the one the last "usemtl" before it set;
// without a triangle that has one, there is none per triangle.
TEST(ObjReader, MaterialOfEachTriangle) {
  constexpr uint32_t kNone = cli::kNoMaterial;
  struct Case {
    const char* name;
    std::string faces;
    std::vector<uint32_t> materials;
  };
  // Materials are numbered in the order in which "usemtl" first names them, even if no face uses
  // one: "b" is 1 in the fourth case though "a" has no face. When the first material comes after
  // some faces, the earlier triangles are filled with kNoMaterial, so the list is either empty or
  // as long as the triangle list. Naming "a" again gives back its number 0.
  const Case cases[] = {
      {"none", "f 1 2 3\n", {}},
      {"set after the last face", "f 1 2 3 4\nusemtl a\n", {}},
      {"set, then ended before any face", "usemtl a\nusemtl\nf 1 2 3\n", {}},
      {"the last of two in a row", "usemtl a\nusemtl b\nf 1 2 3 4\n", {1, 1}},
      {"from a face on", "f 1 2 3 4\nusemtl a\nf 1 2 3\n", {kNone, kNone, 0}},
      {"set again and ended", "usemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl a\nf 2 3 4\nusemtl\nf 1 2 4\n",
       {0, 1, 0, kNone}},
  };
  for (const Case& c : cases) {
    const cli::ImportedMesh read =
        cli::ParseMesh("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n" + c.faces, MeshFormat::Obj, "in");
    EXPECT_EQ(read.triangle_materials, c.materials) << c.name;
  }
}

TEST(ObjReader, VertexColoursOnlyWhenEveryVertexHasOne) {
  const cli::ImportedMesh all = Read("v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 0.5\nf 1 2 3\n", MeshFormat::Obj);
  EXPECT_EQ(all.vertex_colors, (std::vector<o3::Color>{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 128, 255}}));
  // A colour on some vertices only is not an error: the colours are given up as a whole with a
  // warning, and the mesh is still read. A value outside 0..1, as below, does stop the read.
  const cli::ImportedMesh some = Read("v 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", MeshFormat::Obj);
  EXPECT_TRUE(some.vertex_colors.empty());
  EXPECT_EQ(some.warnings, std::vector<std::string>{"vertex colours are dropped: only 1 of 3 vertices have one"});
  EXPECT_EQ(ReadErrorOf([] { Read("v 0 0 0 1 2 0\nf 1 1 1\n", MeshFormat::Obj); }),
            "in:1: a vertex colour value outside 0..1");
  EXPECT_EQ(ReadErrorOf([] { cli::ReadMtl("newmtl a\nKd 1 x 0\n", "m.mtl"); }),
            "m.mtl:2: expected a number, found 'x'");
}

TEST_F(MeshFiles, ReadsAFileAndReportsProgressUpToItsSize) {
  // The torus has 300 x 250 vertices and two triangles for each, so the file takes 84 + 150,000 x
  // 50 = 7,500,084 bytes. It is written under a name without an extension, so the format has to be
  // found from the content.
  const std::string bytes = cli::BinaryStlBytes(cli::MakeTorus(300, 250));  // 150000 triangles
  const std::filesystem::path path = Write("torus", bytes);
  // Each callback keeps the last value reported. Loading must end exactly at the file size;
  // parsing has only to report something above zero and not past the size.
  uint64_t loaded = 0;
  uint64_t parsed = 0;
  const cli::ImportedMesh read = cli::ReadMeshFile(
      path,
      [&](uint64_t done, uint64_t total) {
        loaded = done;
        EXPECT_EQ(total, bytes.size());
      },
      [&](uint64_t done, uint64_t total) {
        parsed = done;
        EXPECT_EQ(total, bytes.size());
      });
  EXPECT_EQ(read.mesh.triangles.size(), 150000u);
  EXPECT_EQ(read.mesh.vertices.size(), 75000u);
  EXPECT_EQ(loaded, bytes.size());
  EXPECT_GT(parsed, 0u);
  EXPECT_LE(parsed, bytes.size());
}

TEST_F(MeshFiles, NamesTheFileAndTheReasonWhenItCannotBeRead) {
  // The reason after "cannot open" is the system's own text for a missing file. A directory is
  // told apart with a message of its own, and the empty file gets as far as the OBJ reader because
  // its extension settles the format.
  const std::filesystem::path missing = dir_ / "missing.stl";
  EXPECT_EQ(ReadErrorOf([&] { cli::ReadMeshFile(missing); }),
            missing.string() + ": cannot open: No such file or directory");
  EXPECT_EQ(ReadErrorOf([&] { cli::ReadMeshFile(dir_); }), dir_.string() + ": is a directory");
  const std::filesystem::path empty = Write("empty.obj", "");
  EXPECT_EQ(ReadErrorOf([&] { cli::ReadMeshFile(empty); }),
            empty.string() + ": no triangles found");
}

// ---- Payload display and watermark fit ----

TEST(PayloadText, AcceptsPrintableUtf8Only) {
  struct Case {
    std::string bytes;
    bool printable;
  };
  // Some literals are split in two, as in "\xAE" "fed", because a hex escape takes in all the hex
  // digits that follow it. The NUL case needs an explicit length for the NUL to be part of the
  // string.
  const Case cases[] = {
      {"", true},
      {"plain text, with spaces!", true},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // two-, three-, four-byte forms
      {"tab\there", false},
      {"line\n", false},
      {std::string("nul\0", 4), false},
      {"del\x7F", false},
      {"c1 \xC2\x85", false},       // U+0085, a C1 control
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // continuation byte without a lead
      // Characters that change or hide what a terminal shows.
      {"abc\xE2\x80\xAE" "fed", false},  // U+202E right-to-left override
      {"a\xE2\x81\xA6" "b\xE2\x81\xA9", false},  // U+2066 isolate, U+2069 pop
      {"\xE2\x80\x8Fmark", false},   // U+200F right-to-left mark
      {"\xD8\x9C", false},            // U+061C Arabic letter mark
      {"zero\xE2\x80\x8Bwidth", false},  // U+200B zero width space
      {"\xEF\xBB\xBF" "bom", false},     // U+FEFF
      {"line\xE2\x80\xA8sep", false},   // U+2028 line separator
      {"\xEF\xBF\xBF", false},        // U+FFFF noncharacter
      {"tag\xF3\xA0\x80\x81", false},  // U+E0001 language tag
      {"\xE2\x80\x90\xE2\x80\xA9", false},  // U+2010 hyphen, then U+2029
      {"\xE2\x80\x90 \xE2\x80\xB0", true},  // U+2010 hyphen, U+2030 per mille: visible
      {"\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", true},  // Arabic letters show as themselves
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    // A failure shows the bytes as hex, since many of these cases would upset the terminal if
    // printed as they are.
    EXPECT_EQ(cli::IsPrintableUtf8(bytes), c.printable) << cli::HexOf(bytes);
  }
  EXPECT_EQ(cli::HexOf(std::vector<uint8_t>{0x00, 0x0F, 0xA5, 0xFF}), "000fa5ff");
}


TEST(PayloadText, Base64PadsTheLastGroup) {
  // Three bytes make four digits; one byte left over gives two digits and "==", two give three
  // digits and "=". In the last case 00 FF FE splits into the six-bit values 0, 15, 63 and 62,
  // which are A, P, / and +.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\0\xFF\xFE\x3F", 4), "AP/+Pw=="},  // the last two digits of the alphabet
  };
  for (const auto& [text, base64] : cases) {
    EXPECT_EQ(cli::Base64Of(std::vector<uint8_t>(text.begin(), text.end())), base64) << text;
  }
}

TEST(PayloadText, PrintableTextShowsOtherBytesAsHex) {
  // What is well-formed and visible stays, and other bytes become \x and two digits, so U+202E
  // turns into three escapes. A backslash in the input passes through unchanged, so the result is
  // meant for display and cannot be turned back into the bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"parts/a b.3mf", "parts/a b.3mf"},
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
      {"a\nb\x1B[2J", "a\\x0ab\\x1b[2J"},
      {"\xFF\xC3", "\\xff\\xc3"},                       // no UTF-8, a cut sequence
      {"x\xE2\x80\xAEy", "x\\xe2\\x80\\xaey"},         // U+202E: every byte of it
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(cli::PrintableText(text), shown) << shown;
}

TEST(JsonText, EscapesWhatJsonOrATerminalCannotTake) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain/path.3mf", R"("plain/path.3mf")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1F\x7F", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", "\"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\""},  // kept
      {"\xC2\x85\xE2\x80\xAE", R"("\u0085\u202e")"},         // C1 control, bidirectional override
      {"\xF3\xA0\x80\x81", R"("\udb40\udc01")"},             // U+E0001 as a surrogate pair
      {"a\xFF" "b\x80", R"("a\udcffb\udc80")"},              // bytes that are no UTF-8
      {"\xED\xA0\x80", R"("\udced\udca0\udc80")"},           // an encoded surrogate, byte by byte
      {"\xE2\x82", R"("\udce2\udc82")"},                     // cut short
  };
  for (const auto& [bytes, json] : cases) {
    // AppendJsonString adds to the end of its argument, including both quotation marks, so each
    // case starts with an empty string.
    std::string out;
    cli::AppendJsonString(out, bytes);
    EXPECT_EQ(out, json);
  }
}

}  // namespace
