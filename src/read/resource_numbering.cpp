// Resource ids of several model parts made unique across the package, references following them.
#include "read/resource_numbering.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <variant>

#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

// An id's new value within one part, where it changed.
struct PartRenumbering {
  std::unordered_map<uint32_t, uint32_t> objects;
  std::unordered_map<uint32_t, uint32_t> groups;
};

uint32_t Renumbered(const std::unordered_map<uint32_t, uint32_t>& changes, uint32_t id) {
  const auto changed = changes.find(id);
  return changed == changes.end() ? id : changed->second;
}

bool SameContent(const BaseMaterialGroup& a, const BaseMaterialGroup& b) {
  return std::equal(a.materials.begin(), a.materials.end(), b.materials.begin(), b.materials.end(),
                    [](const BaseMaterial& x, const BaseMaterial& y) {
                      return x.name == y.name && x.display_color == y.display_color;
                    });
}
bool SameContent(const ColorGroup& a, const ColorGroup& b) { return a.colors == b.colors; }

class Numbering {
 public:
  explicit Numbering(const std::vector<ModelPart*>& parts) {
    uint32_t largest = 0;
    for (const ModelPart* part : parts) {
      for (const ReadObject& object : part->objects) largest = std::max(largest, object.object.id);
      for (const BaseMaterialGroup& group : part->base_material_groups) largest = std::max(largest, group.id);
      for (const ColorGroup& group : part->color_groups) largest = std::max(largest, group.id);
    }
    next_free_ = uint64_t{largest} + 1;
  }

  // Decides the ids of `part`'s resources, after those of the parts before it.
  PartRenumbering Number(ModelPart& part) {
    PartRenumbering changes;
    for (BaseMaterialGroup& group : part.base_material_groups) NumberGroup(part, group, changes);
    for (ColorGroup& group : part.color_groups) NumberGroup(part, group, changes);
    for (ReadObject& read : part.objects) {
      uint32_t& id = read.object.id;
      if (taken_.try_emplace(id, Holder{}).second) continue;
      const uint32_t clashing = id;
      id = Fresh(part);
      changes.objects[clashing] = id;
      taken_.emplace(id, Holder{});
    }
    return changes;
  }

 private:
  // What holds an id: an object (monostate) or a group, whose content a
  // later part's group of that id may repeat.
  using Holder = std::variant<std::monostate, const BaseMaterialGroup*, const ColorGroup*>;

  template <class Group>
  void NumberGroup(const ModelPart& part, Group& group, PartRenumbering& changes) {
    const auto [held, free] = taken_.try_emplace(group.id, &group);
    if (free) return;
    const Group* const* earlier = std::get_if<const Group*>(&held->second);
    if (earlier != nullptr && SameContent(**earlier, group)) return;
    const uint32_t clashing = group.id;
    group.id = Fresh(part);
    changes.groups[clashing] = group.id;
    taken_.emplace(group.id, &group);
  }

  uint32_t Fresh(const ModelPart& part) {
    if (next_free_ > std::numeric_limits<uint32_t>::max()) {
      throw InputError(part.name + ": its resource ids clash with those of other model parts, and no id is left to "
                                   "give them new ones");
    }
    return static_cast<uint32_t>(next_free_++);
  }

  std::unordered_map<uint32_t, Holder> taken_;
  uint64_t next_free_;
};

// The renumbering of the part a path names (empty: `own`).
const PartRenumbering& Target(const std::unordered_map<std::string, const PartRenumbering*>& by_name,
                              const std::string& path, const PartRenumbering& own) {
  if (path.empty()) return own;
  const auto part = by_name.find(path);
  return part == by_name.end() ? own : *part->second;
}

void RewriteProperties(ReadObject& read, const PartRenumbering& changes) {
  if (changes.groups.empty()) return;
  if (read.object.pid) read.object.pid = Renumbered(changes.groups, *read.object.pid);
  for (TriangleProperty& property : read.mesh.triangle_properties) {
    property.pid = Renumbered(changes.groups, property.pid);
  }
}

}  // namespace

void NumberResourcesAcrossParts(ModelPart& root, std::vector<ModelPart>& others) {
  std::vector<ModelPart*> parts = {&root};
  for (ModelPart& part : others) parts.push_back(&part);
  Numbering numbering(parts);
  std::vector<PartRenumbering> changes;
  changes.reserve(parts.size());
  for (ModelPart* part : parts) changes.push_back(numbering.Number(*part));

  std::unordered_map<std::string, const PartRenumbering*> by_name;
  for (size_t i = 0; i < parts.size(); ++i) by_name.emplace(parts[i]->name, &changes[i]);
  for (size_t i = 0; i < parts.size(); ++i) {
    for (ReadObject& read : parts[i]->objects) {
      RewriteProperties(read, changes[i]);
      for (size_t c = 0; c < read.object.components.size(); ++c) {
        uint32_t& id = read.object.components[c].object_id;
        id = Renumbered(Target(by_name, read.component_paths[c], changes[i]).objects, id);
      }
    }
  }
  for (ReadItem& read : root.items) {
    read.item.object_id = Renumbered(Target(by_name, read.path, changes[0]).objects, read.item.object_id);
  }
}

}  // namespace ovelund_3mf::detail
