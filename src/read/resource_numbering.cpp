// Resource ids of several model parts made unique across the package, references following them.
#include "read/resource_numbering.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

// The document id of each id one part defines.
struct PartIds {
  // Points into the caller's parts; its address also tells a reference inside one part from a
  // reference into another when Resolve words its error.
  const ModelPart* part;
  // Keys are the ids as the part wrote them. Objects and groups have separate maps, so a component
  // or build item finds objects only and a pid finds groups only.
  std::unordered_map<uint32_t, uint32_t> objects;
  std::unordered_map<uint32_t, uint32_t> groups;
};

bool SameContent(const BaseMaterialGroup& a, const BaseMaterialGroup& b) {
  // Passing both ends makes lists of different length unequal. Order counts, because triangle
  // properties pick a material by its position. The group ids are left out, as the caller has
  // already matched them.
  return std::equal(a.materials.begin(), a.materials.end(), b.materials.begin(), b.materials.end(),
                    [](const BaseMaterial& x, const BaseMaterial& y) {
                      return x.name == y.name && x.display_color == y.display_color;
                    });
}
bool SameContent(const ColorGroup& a, const ColorGroup& b) { return a.colors == b.colors; }

// Holds the ids taken so far, so the order of the Number calls decides who keeps a shared id: the
// earlier part does. For example, parts A {group 2, object 1} and B {group 2 of the same content,
// objects 1 and 3} have 3 as largest id; A keeps 2 and 1, while B keeps 2, gets 4 for its object 1
// and keeps 3.
class Numbering {
 public:
  explicit Numbering(const std::vector<ModelPart*>& parts) {
    uint32_t largest = 0;
    for (const ModelPart* part : parts) {
      for (const ReadObject& object : part->objects) largest = std::max(largest, object.object.id);
      for (const BaseMaterialGroup& group : part->base_material_groups) largest = std::max(largest, group.id);
      for (const ColorGroup& group : part->color_groups) largest = std::max(largest, group.id);
    }
    // Widened before adding: with a largest id of 2^32 - 1 the sum is 2^32, which Fresh can
    // detect, where 32 bits would wrap to 0.
    next_free_ = uint64_t{largest} + 1;
  }

  // Decides the ids of `part`'s resources, after those of the parts before it.
  PartIds Number(const ModelPart& part) {
    PartIds ids{&part, {}, {}};
    for (const BaseMaterialGroup& group : part.base_material_groups) NumberGroup(part, group, ids);
    for (const ColorGroup& group : part.color_groups) NumberGroup(part, group, ids);
    for (const ReadObject& read : part.objects) {
      const uint32_t own = read.object.id;
      // A kept id is entered by the test itself. Objects are never compared by content, so an id
      // that is already held always leads to a fresh one.
      const uint32_t id = taken_.try_emplace(own, Holder{}).second ? own : Fresh(part);
      taken_.try_emplace(id, Holder{});
      ids.objects.emplace(own, id);
    }
    return ids;
  }

 private:
  // What holds an id: an object (monostate) or a group, whose content a
  // later part's group of that id may repeat.
  using Holder = std::variant<std::monostate, const BaseMaterialGroup*, const ColorGroup*>;

  template <class Group>
  void NumberGroup(const ModelPart& part, const Group& group, PartIds& ids) {
    // The map stores the group's address, so the parts' group vectors must stay in place while
    // numbering runs. When the id is held already, the earlier holder remains and `held` points to
    // it.
    const auto [held, free] = taken_.try_emplace(group.id, &group);
    // Null when an object or a group of the other kind holds the id; either counts as a clash.
    const Group* const* earlier = std::get_if<const Group*>(&held->second);
    uint32_t id = group.id;
    if (!free && (earlier == nullptr || !SameContent(**earlier, group))) {
      id = Fresh(part);
      // The fresh id is above every id the parts use, so this insertion cannot meet an existing
      // entry.
      taken_.emplace(id, &group);
    }
    ids.groups.emplace(group.id, id);
  }

  // Starting above the largest id of all parts, not only of those numbered so far, keeps a fresh
  // id from taking one that a later part could have kept.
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

// The ids of the part a path names (empty: `own`).
const PartIds& Target(const std::unordered_map<std::string, const PartIds*>& by_name, const std::string& path,
                      const PartIds& own) {
  if (path.empty()) return own;
  const auto part = by_name.find(path);
  // A path that matches no part falls back to the part holding the reference, so the id is then
  // looked up there.
  return part == by_name.end() ? own : *part->second;
}

// The document id of `id` in `ids`; `what()` names the reference for the
// InputError when that part does not define it.
template <class What>
uint32_t Resolve(const std::unordered_map<uint32_t, uint32_t>& ids, uint32_t id, const ModelPart& in,
                 const ModelPart& target, const What& what) {
  const auto found = ids.find(id);
  // `what` is called only past this point, so references that resolve build no message text.
  if (found != ids.end()) return found->second;
  throw InputError(in.name + ": " + what() + " " + std::to_string(id) + ", which " +
                   (&in == &target ? std::string("the part") : target.name) +
                   " does not define; a model part names its own resources, or those of the part its p:path names");
}

void ResolveProperties(ReadObject& read, const PartIds& ids) {
  const ModelPart& part = *ids.part;
  const auto object = [&] { return "object " + std::to_string(read.object.id); };
  if (read.object.pid) {
    read.object.pid =
        Resolve(ids.groups, *read.object.pid, part, part, [&] { return object() + " names the property group"; });
  }
  // Neighbouring triangles often share a group, so a run of equal pids costs one lookup. The pair
  // keeps the old pid as well, since the comparison is with pids not yet rewritten.
  std::optional<std::pair<uint32_t, uint32_t>> last;  // the last pid resolved, and to what
  std::vector<TriangleProperty>& properties = read.mesh.triangle_properties;
  for (size_t t = 0; t < properties.size(); ++t) {
    uint32_t& pid = properties[t].pid;
    if (!last || last->first != pid) {
      last.emplace(pid, Resolve(ids.groups, pid, part, part, [&] {
                     return "triangle " + std::to_string(t) + " of " + object() + " names the property group";
                   }));
    }
    pid = last->second;
  }
}

void ResolveReferences(ModelPart& part, const PartIds& ids, const std::unordered_map<std::string, const PartIds*>& by_name) {
  for (ReadObject& read : part.objects) {
    ResolveProperties(read, ids);
    for (size_t c = 0; c < read.object.components.size(); ++c) {
      // component_paths runs parallel to components and must have an entry for each of them, empty
      // where the component names an object of its own part.
      const PartIds& target = Target(by_name, read.component_paths[c], ids);
      uint32_t& id = read.object.components[c].object_id;
      id = Resolve(target.objects, id, part, *target.part, [&] {
        return "component " + std::to_string(c) + " of object " + std::to_string(read.object.id) + " names object";
      });
    }
  }
}

// Gives the part's objects and groups their document ids.
void Renumber(ModelPart& part, const PartIds& ids) {
  // Number entered each of these ids, so at() finds them. This may run only once per part: an id
  // already replaced, such as 4 for 1, need not be a key.
  for (ReadObject& read : part.objects) read.object.id = ids.objects.at(read.object.id);
  for (BaseMaterialGroup& group : part.base_material_groups) group.id = ids.groups.at(group.id);
  for (ColorGroup& group : part.color_groups) group.id = ids.groups.at(group.id);
}

}  // namespace

void NumberResourcesAcrossParts(ModelPart& root, std::vector<ModelPart>& others) {
  if (others.empty()) return;  // one part: its ids are the document's, and validation checks references
  // The root comes first, which gives it first claim on ids and makes ids[0] its entry below.
  std::vector<ModelPart*> parts = {&root};
  for (ModelPart& part : others) parts.push_back(&part);
  Numbering numbering(parts);
  std::vector<PartIds> ids;
  ids.reserve(parts.size());
  for (const ModelPart* part : parts) ids.push_back(numbering.Number(*part));

  std::unordered_map<std::string, const PartIds*> by_name;
  // The map points into `ids`, which must not grow from here on.
  for (const PartIds& part_ids : ids) by_name.emplace(part_ids.part->name, &part_ids);
  for (size_t i = 0; i < parts.size(); ++i) ResolveReferences(*parts[i], ids[i], by_name);
  for (size_t i = 0; i < root.items.size(); ++i) {
    ReadItem& read = root.items[i];
    const PartIds& target = Target(by_name, read.path, ids[0]);
    read.item.object_id = Resolve(target.objects, read.item.object_id, root, *target.part,
                                  [&] { return "build item " + std::to_string(i) + " names object"; });
  }
  // Last, because the errors above name objects by read.object.id and should show the ids written
  // in the part.
  for (size_t i = 0; i < parts.size(); ++i) Renumber(*parts[i], ids[i]);
}

}  // namespace ovelund_3mf::detail
