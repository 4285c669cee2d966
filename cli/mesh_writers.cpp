// Writing a package's placed parts as OBJ with MTL materials, and as binary PLY.
#include "mesh_writers.hpp"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <set>
#include <stdexcept>

namespace ovelund_3mf::cli {
namespace {

// Builds OBJ, MTL and binary PLY output in memory from the placed parts of a build. ObjText and
// PlyBytes number the vertices of all parts in one sequence, by adding to each index the count of
// vertices in the parts before. ObjText and MtlText agree on material names only through
// MaterialName, so both have to be given the same parts. Where colours are written, each part's
// colour list needs an entry for each triangle, and an empty entry becomes kUncoloredGrey.
void PutNumber(std::string& out, float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

std::string MaterialName(const Color& color) {
  // Room for "c", eight hex digits and the final zero. The grey 200, 200, 200, 255 becomes
  // "cC8C8C8FF".
  char name[16];
  std::snprintf(name, sizeof name, "c%02X%02X%02X%02X", color.r, color.g, color.b, color.a);
  return name;
}

template <class Value>
void PutLittle(std::string& out, Value value) {
  // The bytes are copied in the machine's own order, so a big-endian build has to stop here.
  static_assert(std::endian::native == std::endian::little, "PLY binary_little_endian");
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

size_t CountOf(const std::vector<BuildPart>& parts, bool triangles) {
  size_t count = 0;
  for (const BuildPart& part : parts) count += triangles ? part.mesh.triangles.size() : part.mesh.vertices.size();
  return count;
}

}  // namespace

std::string ObjText(const std::vector<BuildPart>& parts, std::string_view material_file) {
  std::string out = "# written by ovelund-3mf from a 3MF package\n";
  if (!material_file.empty()) out += "mtllib " + std::string(material_file) + "\n";
  // OBJ counts vertices from 1. After a first part of 8 vertices the offset is 9, so vertex 0 of
  // the second part is written as 9.
  size_t offset = 1;
  for (const BuildPart& part : parts) {
    out += "o " + part.name + "\n";
    for (const Vec3f& v : part.mesh.vertices) {
      out += "v ";
      PutNumber(out, v.x);
      out += ' ';
      PutNumber(out, v.y);
      out += ' ';
      PutNumber(out, v.z);
      out += '\n';
    }
    // Starts empty for each part, and no material name is empty, so a part's first triangle names
    // its material even when the colour carries on from the part before.
    std::string material;
    for (size_t i = 0; i < part.mesh.triangles.size(); ++i) {
      if (!material_file.empty()) {
        const std::string name = MaterialName(part.colors[i].value_or(kUncoloredGrey));
        if (name != material) out += "usemtl " + (material = name) + "\n";
      }
      const IndexTriangle& t = part.mesh.triangles[i];
      out += "f " + std::to_string(t.v1 + offset) + ' ' + std::to_string(t.v2 + offset) + ' ' +
             std::to_string(t.v3 + offset) + '\n';
    }
    offset += part.mesh.vertices.size();
  }
  return out;
}

std::string MtlText(const std::vector<BuildPart>& parts) {
  std::set<std::string> written;
  std::string out = "# written by ovelund-3mf from a 3MF package\n";
  for (const BuildPart& part : parts) {
    for (const std::optional<Color>& color : part.colors) {
      const Color c = color.value_or(kUncoloredGrey);
      // insert reports false for a name already present, which leaves one "newmtl" per colour
      // across all parts.
      if (!written.insert(MaterialName(c)).second) continue;
      char text[96];
      // Channels are scaled from 0..255 to 0..1: 200 is written as 0.784314 and 255 as 1.
      std::snprintf(text, sizeof text, "Kd %.6g %.6g %.6g\nd %.6g\n", c.r / 255.0, c.g / 255.0,
                    c.b / 255.0, c.a / 255.0);
      out += "newmtl " + MaterialName(c) + "\n" + text;
    }
  }
  return out;
}

std::string PlyBytes(const std::vector<BuildPart>& parts) {
  // With at most INT32_MAX vertices the highest index is one less, so the sums and casts to
  // int32_t below cannot overflow.
  if (CountOf(parts, false) > static_cast<size_t>(INT32_MAX)) {
    throw std::runtime_error("the build has more vertices than PLY's int indices reach");
  }
  // One flag decides both the header's colour properties and the colour bytes of the faces. The
  // two must agree, since a binary reader finds the next face only by size: 13 bytes without
  // colour, 17 with it.
  const bool colored = AnyColor(parts);
  std::string out = "ply\nformat binary_little_endian 1.0\ncomment written by ovelund-3mf\n";
  out += "element vertex " + std::to_string(CountOf(parts, false)) + "\n";
  out += "property float x\nproperty float y\nproperty float z\n";
  out += "element face " + std::to_string(CountOf(parts, true)) + "\n";
  out += "property list uchar int vertex_indices\n";
  if (colored) out += "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
  out += "end_header\n";
  for (const BuildPart& part : parts) {
    for (const Vec3f& v : part.mesh.vertices) {
      PutLittle(out, v.x);
      PutLittle(out, v.y);
      PutLittle(out, v.z);
    }
  }
  // PLY indices count from 0, so unlike in ObjText the offset starts there.
  uint32_t offset = 0;
  for (const BuildPart& part : parts) {
    for (size_t i = 0; i < part.mesh.triangles.size(); ++i) {
      const IndexTriangle& t = part.mesh.triangles[i];
      // The length of the index list, as the single uchar the header declares.
      out.push_back(3);
      for (uint32_t index : {t.v1, t.v2, t.v3}) PutLittle(out, static_cast<int32_t>(index + offset));
      if (!colored) continue;
      const Color c = part.colors[i].value_or(kUncoloredGrey);
      // The channels follow the order of the header's properties: red, green, blue, alpha.
      for (uint8_t channel : {c.r, c.g, c.b, c.a}) out.push_back(static_cast<char>(channel));
    }
    offset += static_cast<uint32_t>(part.mesh.vertices.size());
  }
  return out;
}

}  // namespace ovelund_3mf::cli
