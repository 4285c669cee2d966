// Reading a package file and its placed build as named, coloured meshes.
#include "package_mesh.hpp"

#include <string>

#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/read.hpp"
#include "package_colors.hpp"
#include "read_error.hpp"

namespace ovelund_3mf::cli {
namespace {

// The mesh of one placed object, its vertices transformed.
Mesh PlacedMesh(const PlacedObject& placed) {
  const MeshView& view = placed.object->mesh;
  Mesh mesh;
  mesh.vertices.reserve(view.vertices.size());
  for (const Vec3f& v : view.vertices) mesh.vertices.push_back(placed.placement.Apply(v));
  // Indices are copied unchanged, which holds because the vertices above keep their order and each
  // part has its own list starting at 0.
  mesh.triangles.assign(view.triangles.begin(), view.triangles.end());
  return mesh;
}

}  // namespace

Document ReadPackageFile(const std::filesystem::path& path) {
  try {
    return ReadFile(path);
  } catch (const InputError& e) {
    // Nothing is returned after this call, so FailInFile must throw. Exceptions other than
    // InputError pass through unchanged.
    FailInFile(path.string(), e.what());
  }
}

Document ReadPackageBuild(const std::filesystem::path& path) {
  Document doc = ReadPackageFile(path);
  if (doc.build_items.empty()) {
    FailInFile(path.string(), "the package has no build items, so its build is empty: nothing to write");
  }
  return doc;
}

std::vector<BuildPart> BuildParts(const Document& doc) {
  std::vector<BuildPart> parts;
  for (const PlacedObject& placed : PlaceBuild(doc)) {
    const Object& object = *placed.object;
    // An unnamed object with id 7 becomes "object7"; names are not made unique. The colours match
    // the mesh by triangle index, since PlacedMesh keeps the triangle order.
    parts.push_back({object.name.empty() ? "object" + std::to_string(object.id) : object.name,
                     PlacedMesh(placed), TriangleColors(doc, object)});
  }
  return parts;
}

// Stops at the first colour found. No parts, or parts without colours, give false, and WriteObj
// then writes no MTL file.
bool AnyColor(const std::vector<BuildPart>& parts) {
  for (const BuildPart& part : parts) {
    for (const std::optional<Color>& color : part.colors) {
      if (color) return true;
    }
  }
  return false;
}

}  // namespace ovelund_3mf::cli
