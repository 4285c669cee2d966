// The walk of a document's build: each build item followed through components to the meshes it places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

// What the walk does with a build item or component naming an id that no
// object has.
enum class MissingObject { Refuse, PassOver };

// What names an object: build item `index` (without a `parent`), or
// component `index` of `parent`.
struct ObjectReference {
  const Object* parent;
  size_t index;
};

// The objects of a document by id (the first of equal ids), and which of
// them lie on the walk's current path.
class BuildObjects {
 public:
  explicit BuildObjects(const Document& doc);

  // The object with `id`; nullptr when there is none and `missing` is
  // PassOver, else InputError naming the reference and `id`.
  const Object* Find(uint32_t id, MissingObject missing, ObjectReference by) const;
  // The position of `object`, one of the document's, in its objects.
  size_t IndexOf(const Object& object) const { return static_cast<size_t>(&object - doc_.objects.data()); }
  // Puts `object` on the path; InputError naming the ids of the cycle when
  // it is already there.
  void Enter(const Object& object);
  void Leave(const Object& object);

 private:
  const Document& doc_;
  std::unordered_map<uint32_t, const Object*> by_id_;
  std::vector<const Object*> path_;
  std::vector<bool> on_path_;  // by index in doc.objects
};

// How many vertices the build of `doc` places, an object counted once per
// place, worked out without going through every place: each object's count
// is found once. References to missing objects count nothing, and a cycle
// is not gone round (the walk refuses it). Saturates at UINT64_MAX.
uint64_t PlacedVertexCount(const Document& doc);

// PlacedVertexCount of `doc`; InputError when the build places more
// vertices than uint32 indices reach: nothing could hold them, and a few
// kilobytes of nested components can place a mesh more often than memory
// allows.
uint64_t CheckPlacedVertexCount(const Document& doc);

// Calls visit(object, placement) for every object with a mesh that the
// build of `doc` reaches, in build order and, within an item, in component
// order (an object placed twice is visited twice); an object's components
// are followed after its own mesh. `of` turns a Transform into a Place, and
// Place::Then composes (this, then the argument): a component's placement
// is of(component.transform).Then(the placement of its object). Throws
// InputError for components that lead back to their own object, and for a
// missing object when `missing` is Refuse. The path is a stack of its own,
// so any nesting depth is safe.
template <class Place, class Of, class Visit>
void WalkBuild(const Document& doc, MissingObject missing, Of of, Visit visit) {
  struct Step {
    const Object* object;
    Place placement;
    size_t next;
  };
  BuildObjects objects(doc);
  std::vector<Step> path;
  const auto enter = [&](const Object& object, const Place& placement) {
    objects.Enter(object);
    if (!object.mesh.vertices.empty() || !object.mesh.triangles.empty()) visit(object, placement);
    path.push_back({&object, placement, 0});
  };
  for (size_t item = 0; item < doc.build_items.size(); ++item) {
    const BuildItem& build_item = doc.build_items[item];
    const Object* top = objects.Find(build_item.object_id, missing, {nullptr, item});
    if (top) enter(*top, of(build_item.transform));
    while (!path.empty()) {
      Step& step = path.back();
      if (step.next == step.object->components.size()) {
        objects.Leave(*step.object);
        path.pop_back();
        continue;
      }
      const size_t index = step.next++;
      const Component& component = step.object->components[index];
      const Object* child = objects.Find(component.object_id, missing, {step.object, index});
      if (child) enter(*child, of(component.transform).Then(step.placement));
    }
  }
}

}  // namespace ovelund_3mf::detail
