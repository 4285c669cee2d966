// Reading a package file and resolving its build items and components into placed meshes.
#include "package_mesh.hpp"

#include <string>
#include <unordered_map>

#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/read.hpp"
#include "package_colors.hpp"
#include "read_error.hpp"

namespace ovelund_3mf::cli {
namespace {

using ObjectsById = std::unordered_map<uint32_t, const Object*>;

// A transform maps a row vector p to p R + t: R in m[0..8] row by row, t in m[9..11].
// The result applies `inner` first, then `outer`.
Transform Compose(const Transform& inner, const Transform& outer) {
  Transform result;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) {
      double sum = row == 3 ? outer.m[9 + col] : 0.0;
      for (int k = 0; k < 3; ++k) sum += double(inner.m[3 * row + k]) * outer.m[3 * k + col];
      result.m[3 * row + col] = static_cast<float>(sum);
    }
  }
  return result;
}

Vec3f Apply(const Transform& t, const Vec3f& p) {
  const auto axis = [&](int col) {
    return static_cast<float>(double(p.x) * t.m[col] + double(p.y) * t.m[3 + col] +
                              double(p.z) * t.m[6 + col] + t.m[9 + col]);
  };
  return {axis(0), axis(1), axis(2)};
}

void Place(const ObjectsById& objects, uint32_t id, const Transform& placement,
           std::vector<uint32_t>& path, std::vector<PlacedObject>& out) {
  const auto found = objects.find(id);
  if (found == objects.end()) {
    throw InputError("the build places object " + std::to_string(id) + ", which the package lacks");
  }
  for (uint32_t outer : path) {
    if (outer == id) {
      throw InputError("object " + std::to_string(id) + " contains itself through its components");
    }
  }
  const Object& object = *found->second;
  if (object.components.empty()) {
    out.push_back({&object, placement});
    return;
  }
  path.push_back(id);
  for (const Component& component : object.components) {
    Place(objects, component.object_id, Compose(component.transform, placement), path, out);
  }
  path.pop_back();
}

}  // namespace

Document ReadPackageFile(const std::filesystem::path& path) {
  try {
    return ReadFile(path);
  } catch (const InputError& e) {
    FailInFile(path.string(), e.what());
  }
}

std::vector<PlacedObject> PlaceBuild(const Document& doc) {
  ObjectsById objects;
  for (const Object& object : doc.objects) objects.emplace(object.id, &object);
  std::vector<PlacedObject> placed;
  std::vector<uint32_t> path;
  for (const BuildItem& item : doc.build_items) Place(objects, item.object_id, item.transform, path, placed);
  return placed;
}

Mesh PlacedMesh(const PlacedObject& placed) {
  const MeshView& view = placed.object->mesh;
  Mesh mesh;
  mesh.vertices.reserve(view.vertices.size());
  for (const Vec3f& v : view.vertices) mesh.vertices.push_back(Apply(placed.placement, v));
  mesh.triangles.assign(view.triangles.begin(), view.triangles.end());
  return mesh;
}

std::vector<BuildPart> BuildParts(const Document& doc) {
  std::vector<BuildPart> parts;
  for (const PlacedObject& placed : PlaceBuild(doc)) {
    const Object& object = *placed.object;
    parts.push_back({object.name.empty() ? "object" + std::to_string(object.id) : object.name,
                     PlacedMesh(placed), TriangleColors(doc, object)});
  }
  return parts;
}

bool AnyColor(const std::vector<BuildPart>& parts) {
  for (const BuildPart& part : parts) {
    for (const std::optional<Color>& color : part.colors) {
      if (color) return true;
    }
  }
  return false;
}

}  // namespace ovelund_3mf::cli
