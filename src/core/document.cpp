// Document copies: the owned meshes are copied and the views into them rebound.
#include "ovelund_3mf/document.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <span>

namespace ovelund_3mf {
namespace {

// Finds which owned array of a source document a span lies in, and gives the
// same range of the copy's matching array. Arrays are kept sorted by address.
template <typename T>
class ArrayRebinder {
 public:
  void Add(std::span<const T> from, std::span<const T> to) {
    if (!from.empty()) arrays_.push_back({from, to});
  }

  void Sort() {
    std::sort(arrays_.begin(), arrays_.end(), [](const Pair& a, const Pair& b) {
      return std::less<const T*>()(a.from.data(), b.from.data());
    });
  }

  // `view` itself when it lies in no owned array (a caller's array, or empty).
  std::span<const T> Rebind(std::span<const T> view) const {
    if (view.empty()) return view;
    const T* first = view.data();
    // The last array that starts at or before `first`.
    auto it = std::upper_bound(arrays_.begin(), arrays_.end(), first,
                               [](const T* p, const Pair& a) {
                                 return std::less<const T*>()(p, a.from.data());
                               });
    if (it == arrays_.begin()) return view;
    const Pair& owner = *std::prev(it);
    const T* const begin = owner.from.data();
    const T* const end = begin + owner.from.size();
    if (!std::less<const T*>()(first, end) || std::less<const T*>()(end, first + view.size())) {
      return view;
    }
    const auto offset = static_cast<size_t>(first - begin);
    return owner.to.subspan(offset, view.size());
  }

 private:
  struct Pair {
    std::span<const T> from;
    std::span<const T> to;
  };
  std::vector<Pair> arrays_;
};

// Points every view of `objects` that lies in `source`'s owned meshes at the
// same range of `copy`'s owned meshes.
void RebindOwnedViews(const std::vector<Mesh>& source, const std::vector<Mesh>& copy,
                      std::vector<Object>& objects) {
  if (source.empty()) return;
  ArrayRebinder<Vec3f> vertices;
  ArrayRebinder<IndexTriangle> triangles;
  ArrayRebinder<TriangleProperty> properties;
  for (size_t i = 0; i < source.size(); ++i) {
    vertices.Add(source[i].vertices, copy[i].vertices);
    triangles.Add(source[i].triangles, copy[i].triangles);
    properties.Add(source[i].triangle_properties, copy[i].triangle_properties);
  }
  vertices.Sort();
  triangles.Sort();
  properties.Sort();
  for (Object& object : objects) {
    MeshView& view = object.mesh;
    view.vertices = vertices.Rebind(view.vertices);
    view.triangles = triangles.Rebind(view.triangles);
    view.triangle_properties = properties.Rebind(view.triangle_properties);
  }
}

}  // namespace

Document::Document(const Document& other)
    : unit(other.unit),
      language(other.language),
      metadata(other.metadata),
      custom_namespaces(other.custom_namespaces),
      base_material_groups(other.base_material_groups),
      color_groups(other.color_groups),
      objects(other.objects),
      build_items(other.build_items),
      thumbnail(other.thumbnail),
      custom_parts(other.custom_parts),
      custom_relationships(other.custom_relationships),
      custom_content_types(other.custom_content_types),
      production(other.production),
      owned_meshes(other.owned_meshes) {
  RebindOwnedViews(other.owned_meshes, owned_meshes, objects);
}

Document& Document::operator=(const Document& other) {
  if (this != &other) {
    Document copy(other);
    *this = std::move(copy);
  }
  return *this;
}

}  // namespace ovelund_3mf
