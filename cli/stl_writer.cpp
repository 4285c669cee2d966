// Binary STL output: 80-byte header, triangle count, 50-byte records.
#include "stl_writer.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "file_replace.hpp"

namespace ovelund_3mf::cli {
namespace {

// Encodes the whole mesh into one in-memory string and only then passes it on to replace the
// target file. The Put helpers append to the same buffer, so the order of calls is the file
// layout: header, count, then normal, corners and attribute bytes for each triangle. Floats are
// copied in native byte order, which the encoder's compile-time check restricts to little-endian,
// while the count is built byte by byte.
void PutFloat(std::string& out, float value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

void PutVec(std::string& out, const Vec3f& v) {
  PutFloat(out, v.x);
  PutFloat(out, v.y);
  PutFloat(out, v.z);
}

void PutUint32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

Vec3f UnitNormal(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
  const Vec3f u{b.x - a.x, b.y - a.y, b.z - a.z};
  const Vec3f v{c.x - a.x, c.y - a.y, c.z - a.z};
  const Vec3f n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // The negated test also catches a NaN length, which `length <= 0` would let through to the
  // division.
  if (!(length > 0)) return {};
  return {n.x / length, n.y / length, n.z / length};
}

}  // namespace

std::string BinaryStlBytes(const Mesh& mesh) {
  static_assert(std::endian::native == std::endian::little, "STL floats are little-endian");
  std::string out(80, ' ');
  // The text has exactly 15 characters, so the header stays 80 bytes long.
  out.replace(0, 15, "binary STL mesh");
  out.reserve(84 + 50 * mesh.triangles.size());
  PutUint32(out, static_cast<uint32_t>(mesh.triangles.size()));
  for (const IndexTriangle& t : mesh.triangles) {
    // at() throws std::out_of_range for an index outside the vertex list, before any file is
    // touched.
    const Vec3f& a = mesh.vertices.at(t.v1);
    const Vec3f& b = mesh.vertices.at(t.v2);
    const Vec3f& c = mesh.vertices.at(t.v3);
    PutVec(out, UnitNormal(a, b, c));
    PutVec(out, a);
    PutVec(out, b);
    PutVec(out, c);
    // Twelve floats make 48 bytes; these two complete the 50-byte record.
    out.append(2, '\0');
  }
  return out;
}

void WriteBinaryStl(const std::filesystem::path& path, const Mesh& mesh,
                    const std::function<void()>& between_blocks) {
  ReplaceFileContents(path, BinaryStlBytes(mesh), between_blocks);
}

}  // namespace ovelund_3mf::cli
