// Reading the colours of OBJ materials from MTL files, and giving an OBJ's triangles theirs.
#include "mtl_reader.hpp"

#include <cmath>
#include <set>
#include <vector>

#include "file_bytes.hpp"
#include "read_error.hpp"
#include "text_scan.hpp"

namespace ovelund_3mf::cli {
namespace {

// MTL's colour for a material without "Kd".
constexpr Color kDefaultGrey{204, 204, 204, 255};

// Maps 0..1 onto 0..255 by rounding to the nearest step, so 0.8 gives 204 and 0.5 (127.5) gives
// 128. The range test is written negated so that NaN, for which both comparisons are false, is
// rejected as well.
uint8_t Channel(float value, const LineReader& lines, std::string_view file) {
  if (!(value >= 0 && value <= 1)) FailAtLine(file, lines.line_number(), "a colour value outside 0..1");
  return static_cast<uint8_t>(std::lround(value * 255.0f));
}

// Takes one token off `rest`, so repeated calls read successive values of a line. A line that ends
// too early gives an empty token and fails like a malformed number.
float Number(std::string_view& rest, const LineReader& lines, std::string_view file) {
  const std::string_view token = TakeToken(rest);
  float value = 0;
  if (token.empty() || !ParseFloat(token, value)) {
    FailAtLine(file, lines.line_number(), "expected a number, found " + QuoteToken(token));
  }
  return value;
}

}  // namespace

std::map<std::string, MtlMaterial> ReadMtl(std::string_view data, std::string_view file) {
  std::map<std::string, MtlMaterial> materials;
  // Points into `materials`; a std::map never moves its entries, so the pointer survives later
  // insertions.
  MtlMaterial* current = nullptr;
  LineReader lines(data);
  std::string_view line;
  while (lines.Next(line)) {
    const std::string_view keyword = TakeToken(line);
    if (keyword == "newmtl") {
      // A name seen before reopens its entry: later statements change that material and those they
      // don't mention keep their values.
      current = &materials[std::string(TakeToken(line))];
    } else if (current == nullptr) {
      // Statements before the first "newmtl" belong to no material and are skipped without
      // checking their values.
      continue;
    } else if (keyword == "Kd") {
      const uint8_t r = Channel(Number(line, lines, file), lines, file);
      const uint8_t g = Channel(Number(line, lines, file), lines, file);
      const uint8_t b = Channel(Number(line, lines, file), lines, file);
      // An opacity read before "Kd" is kept, so the two may come in either order.
      current->color = Color{r, g, b, current->color ? current->color->a : uint8_t{255}};
    } else if (keyword == "d" || keyword == "Tr") {
      const float value = Number(line, lines, file);
      // "Tr" is the complement of "d": "Tr 0.25" becomes 0.75, an alpha of 191.
      const uint8_t a = Channel(keyword == "d" ? value : 1 - value, lines, file);
      // The alpha needs a colour to sit in. A later "Kd" replaces the grey; without one the
      // material stays grey with this opacity.
      if (!current->color) current->color = kDefaultGrey;
      current->color->a = a;
    } else if (keyword.starts_with("map_")) {
      current->textured = true;
    }
  }
  return materials;
}

void ResolveObjMaterials(ImportedMesh& mesh, const std::filesystem::path& directory) {
  if (mesh.triangle_materials.empty()) return;
  std::map<std::string, MtlMaterial> materials;
  for (const std::string& library : mesh.material_libraries) {
    const std::filesystem::path path = directory / library;
    try {
      const FileBytes bytes = ReadFileBytes(path);
      // merge() leaves names already present alone, so the first library to define a material
      // wins. An error on any line of a library throws before the merge, and none of its materials
      // are used.
      materials.merge(ReadMtl(bytes.text(), path.string()));
    } catch (const ReadError& error) {
      mesh.warnings.push_back(std::string("material library not read (") + error.what() + ")");
    }
  }
  // Runs parallel to `material_names`, with an empty entry for a material without a colour, so
  // that a triangle's material number indexes it directly.
  std::vector<std::optional<Color>> colors;
  std::set<std::string> missing;
  bool textured = false;
  for (const std::string& name : mesh.material_names) {
    const auto found = materials.find(name);
    if (found == materials.end()) missing.insert(name);
    colors.push_back(found == materials.end() ? std::nullopt : found->second.color);
    textured = textured || (found != materials.end() && found->second.textured);
  }
  for (const std::string& name : missing) mesh.warnings.push_back("material '" + name + "' is defined nowhere");
  if (textured) mesh.warnings.push_back("texture maps are not written; their materials keep their Kd colour");
  const bool any = std::any_of(colors.begin(), colors.end(), [](const auto& c) { return c.has_value(); });
  if (!any) return;
  mesh.face_colors.resize(mesh.triangle_materials.size());
  for (size_t t = 0; t < mesh.face_colors.size(); ++t) {
    const uint32_t m = mesh.triangle_materials[t];
    // The kNoMaterial test must come first, since that value is no index into `colors`.
    mesh.face_colors[t] = m != kNoMaterial && colors[m] ? *colors[m] : kDefaultGrey;
  }
}

}  // namespace ovelund_3mf::cli
