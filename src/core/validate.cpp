// Document validation: the checks a document must pass before it is written.
#include "core/validate.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <unordered_set>

#include "core/validate_content.hpp"
#include "format/xml_names.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {

namespace {

using IdSet = std::unordered_set<uint32_t>;
// A property group's size, and whether triangles' corner indices are checked
// against it (colour groups; base material corners go unchecked, as they
// always have).
struct Group {
  size_t size = 0;
  bool corners_checked = false;
};
using GroupSizes = std::unordered_map<uint32_t, Group>;

std::string Quoted(const Object& o) { return "Object \"" + o.name + "\""; }

std::string QuotedWithId(const Object& o) {
  return Quoted(o) + " (id " + std::to_string(o.id) + ")";
}

// Sorts an object into one of two kinds, a mesh with both vertices and triangles or a list of
// components. CheckObject relies on this when it picks the next check from the vertices alone.
void CheckKind(const Object& o) {
  const size_t vc = o.mesh.vertices.size();
  const size_t tc = o.mesh.triangles.size();
  const bool has_components = !o.components.empty();
  if (vc == 0 && tc == 0) {
    if (!has_components) throw InputError(QuotedWithId(o) + " has neither mesh nor components");
    return;
  }
  // Tested before completeness, so an object with components and vertices but no triangles is
  // reported as having both kinds, not as an incomplete mesh.
  if (has_components) {
    throw InputError(QuotedWithId(o) +
                     " has both mesh and components; they are mutually exclusive");
  }
  if (vc == 0 || tc == 0) {
    throw InputError(QuotedWithId(o) +
                     " has an incomplete mesh (missing vertices or triangles)");
  }
}

// Call only when at least one corner index is out of range: p3 is blamed without a test once p1
// and p2 pass. With size 4 and corners 2, 5, 9 the message names p2 and 5.
[[noreturn]] void ThrowPropertyIndex(const Object& o, size_t k, const TriangleProperty& p, size_t size) {
  const auto [name, index] = p.p1 >= size ? std::pair{"p1", p.p1}
                             : p.p2 >= size ? std::pair{"p2", p.p2}
                                            : std::pair{"p3", p.p3};
  throw InputError(Quoted(o) + " triangle_property " + std::to_string(k) + " " + name + " " +
                   std::to_string(index) + " out of range for material group " +
                   std::to_string(p.pid) + " (size " + std::to_string(size) + ")");
}

void CheckMesh(const Object& o, const GroupSizes& groups) {
  const MeshView& mesh = o.mesh;
  const size_t vc = mesh.vertices.size();
  for (size_t j = 0; j < mesh.triangles.size(); ++j) {
    const IndexTriangle& t = mesh.triangles[j];
    if (t.v1 >= vc || t.v2 >= vc || t.v3 >= vc) {
      throw InputError(Quoted(o) + " triangle " + std::to_string(j) +
                       " has out-of-range vertex index" + OutOfRangeIndexDetail(t, vc));
    }
  }
  const auto& properties = mesh.triangle_properties;
  // Properties are optional as a whole, but once there are some, each triangle needs its own,
  // matched by position.
  if (properties.empty()) return;
  if (properties.size() != mesh.triangles.size()) {
    throw InputError(Quoted(o) + " triangle_properties size (" +
                     std::to_string(properties.size()) + ") != triangles size (" +
                     std::to_string(mesh.triangles.size()) + ")");
  }
  // The group found last is kept, so a run of triangles with the same pid costs one lookup.
  uint32_t last_pid = 0;
  Group group;
  for (size_t k = 0; k < properties.size(); ++k) {
    const TriangleProperty& p = properties[k];
    // The `k == 0` test forces the first lookup. Without it a first pid of 0 would equal the
    // initial `last_pid` and never be looked up.
    if (k == 0 || p.pid != last_pid) {
      const auto found = groups.find(p.pid);
      if (found == groups.end()) {
        throw InputError(Quoted(o) + " triangle_property " + std::to_string(k) +
                         " references non-existent material group " + std::to_string(p.pid));
      }
      last_pid = p.pid;
      group = found->second;
    }
    // In a colour group of 3 colours the valid corners are 0 to 2, so corners 0, 2, 3 fail on p3.
    if (group.corners_checked && (p.p1 >= group.size || p.p2 >= group.size || p.p3 >= group.size)) {
      ThrowPropertyIndex(o, k, p, group.size);
    }
  }
}

// Checks only that each target exists. An object that names itself passes here and is caught by
// CheckCycles.
void CheckComponents(const Object& o, const IdSet& object_ids) {
  for (size_t k = 0; k < o.components.size(); ++k) {
    const uint32_t target = o.components[k].object_id;
    if (!object_ids.contains(target)) {
      throw InputError(Quoted(o) + " component " + std::to_string(k) +
                       " references non-existent object id " + std::to_string(target));
    }
  }
}

void CheckObjectMaterial(const Object& o, const GroupSizes& groups) {
  // Without a pid there is no group to measure `pindex` against, so it is not looked at.
  if (!o.pid) return;
  const auto group = groups.find(*o.pid);
  if (group == groups.end()) {
    throw InputError(Quoted(o) + " references non-existent material group id " +
                     std::to_string(*o.pid));
  }
  // Unlike triangle corners, this index is checked for base material groups too. A pid without a
  // pindex passes.
  if (o.pindex && *o.pindex >= group->second.size) {
    throw InputError(Quoted(o) + " pindex " + std::to_string(*o.pindex) +
                     " out of range for material group " + std::to_string(*o.pid) +
                     " (size " + std::to_string(group->second.size) + ")");
  }
}

// Colour groups are written in the materials namespace under its prefix.
void CheckColorGroups(const Document& doc) {
  // With no colour groups the materials prefix is not needed, so a custom namespace may bind it to
  // any URI.
  if (doc.color_groups.empty()) return;
  for (const ColorGroup& g : doc.color_groups) {
    if (g.colors.empty()) throw InputError("ColorGroup " + std::to_string(g.id) + " is empty");
  }
  for (const XmlNamespace& ns : doc.custom_namespaces) {
    // Declaring the prefix for the materials namespace itself is accepted; only a different URI
    // conflicts.
    if (ns.prefix == kMaterialPrefix && ns.uri != kMaterialNs) {
      throw InputError("Namespace prefix \"" + ns.prefix + "\" is bound to \"" + ns.uri +
                       "\", but colour groups are written with it for \"" + std::string(kMaterialNs) +
                       "\"; remove that namespace or bind it to the materials namespace");
    }
  }
}

void CheckObject(const Object& o, const IdSet& object_ids, const GroupSizes& groups) {
  // Must come first: after it, an object without vertices is known to have components, and one
  // with vertices to have triangles and no components.
  CheckKind(o);
  if (!o.mesh.vertices.empty()) {
    CheckMesh(o, groups);
  } else {
    CheckComponents(o, object_ids);
  }
  CheckObjectMaterial(o, groups);
}

// What XML can carry and the 3MF core requires of a mesh beyond its index
// ranges: finite coordinates and three distinct vertices per triangle.
void CheckMeshValues(const Object& o) {
  const MeshView& mesh = o.mesh;
  for (size_t k = 0; k < mesh.vertices.size(); ++k) {
    const Vec3f& v = mesh.vertices[k];
    if (!v.IsFinite()) {
      throw InputError(Quoted(o) + " vertex " + std::to_string(k) +
                       " has a non-finite coordinate");
    }
  }
  for (size_t j = 0; j < mesh.triangles.size(); ++j) {
    const IndexTriangle& t = mesh.triangles[j];
    // Compares indices, not positions: two different vertices with equal coordinates pass. An
    // object made of components has empty lists and goes through both loops untouched.
    if (t.v1 == t.v2 || t.v2 == t.v3 || t.v1 == t.v3) {
      throw InputError(Quoted(o) + " triangle " + std::to_string(j) +
                       " repeats a vertex index; its three vertices must be distinct "
                       "(Mesh::RemoveDegenerateTriangles, in Python remove_degenerate_triangles(), "
                       "drops such triangles)");
    }
  }
}

}  // namespace

// Turns the component lists into a graph keyed by object id, then starts a search from every
// object that no earlier search reached. The searches share `states`, so a subtree used by many
// objects is walked once.
void CheckCycles(const Document& doc) {
  std::unordered_map<uint32_t, std::string> names;
  std::unordered_map<uint32_t, std::vector<uint32_t>> graph;
  std::unordered_map<uint32_t, VisitState> states;
  for (const Object& o : doc.objects) {
    names.emplace(o.id, o.name);
    states.emplace(o.id, VisitState::Unvisited);
    // An object without components gets no graph entry; DetectComponentCycles treats a missing
    // entry as having no children.
    if (o.components.empty()) continue;
    auto& children = graph[o.id];
    for (const Component& c : o.components) children.push_back(c.object_id);
  }
  for (const Object& o : doc.objects) {
    if (states[o.id] == VisitState::Unvisited) DetectComponentCycles(o.id, graph, states, names);
  }
}

namespace {

void CheckThumbnail(const Document& doc) {
  // A thumbnail is optional, but one that is present must have data and one of two content types,
  // compared exactly, letter case included.
  if (!doc.thumbnail) return;
  if (doc.thumbnail->data.empty()) throw InputError("Thumbnail data is empty");
  const std::string& type = doc.thumbnail->content_type;
  if (type != "image/png" && type != "image/jpeg") {
    throw InputError("Thumbnail content_type must be \"image/png\" or \"image/jpeg\", got \"" +
                     type + "\"");
  }
}

}  // namespace

std::string OutOfRangeIndexDetail(const IndexTriangle& t, size_t vertex_count) {
  // The last branch takes v3 untested, so the caller must already know that one index is out of
  // range. For indices 1, 7, 9 and 4 vertices it picks 7.
  const uint32_t index = t.v1 >= vertex_count ? t.v1 : t.v2 >= vertex_count ? t.v2 : t.v3;
  std::string detail = " ";
  detail += std::to_string(index);
  detail += " (the mesh has ";
  // Handled apart because `vertex_count - 1` would wrap around to the largest size_t.
  if (vertex_count == 0) {
    detail += "no vertices)";
    return detail;
  }
  detail += std::to_string(vertex_count);
  detail += " vertices, 0 to ";
  detail += std::to_string(vertex_count - 1);
  detail += ")";
  return detail;
}

void ValidateDocument(const Document& doc) {
  if (doc.objects.empty()) throw InputError("Document has no objects");
  if (doc.build_items.empty()) throw InputError("Document has no build items");
  ValidateReferences(doc);
}

void ValidateReferences(const Document& doc) {
  // All ids and group sizes are gathered before any reference is checked, so a component may name
  // an object that comes later in the document.
  IdSet object_ids;
  for (const Object& o : doc.objects) object_ids.insert(o.id);
  GroupSizes groups;
  for (const BaseMaterialGroup& g : doc.base_material_groups) {
    groups.emplace(g.id, Group{g.materials.size(), false});
  }
  CheckColorGroups(doc);
  for (const ColorGroup& g : doc.color_groups) groups.emplace(g.id, Group{g.colors.size(), true});
  for (const BuildItem& item : doc.build_items) {
    if (!object_ids.contains(item.object_id)) {
      throw InputError("BuildItem references non-existent object id " +
                       std::to_string(item.object_id));
    }
  }
  for (const Object& o : doc.objects) CheckObject(o, object_ids, groups);
  // Runs after every object has passed CheckObject, so each component target is known to exist and
  // a dangling id is reported as such.
  CheckCycles(doc);
  CheckThumbnail(doc);
  // Later checks: every document refused by the checks above keeps its message.
  for (const Object& o : doc.objects) CheckMeshValues(o);
  // Comes before the path check, which quotes custom part paths in its messages and so needs them
  // to be valid text.
  CheckDocumentText(doc);
  CheckCustomPartPaths(doc);
}

void DetectComponentCycles(uint32_t id,
                           const std::unordered_map<uint32_t, std::vector<uint32_t>>& graph,
                           std::unordered_map<uint32_t, VisitState>& states,
                           const std::unordered_map<uint32_t, std::string>& names) {
  // One frame per object on the current search path, in the order a recursive
  // search would hold them: children are visited in component order.
  struct Frame {
    uint32_t id;
    const std::vector<uint32_t>* children;
    size_t next;
  };
  // Gives childless nodes a list to point at. It is static, so the pointer in a frame stays valid
  // for the whole search.
  static const std::vector<uint32_t> kNoChildren;
  // Marks the node as on the current path and makes its frame. The frame points into `graph`,
  // which therefore must not change during the search.
  auto open = [&](uint32_t node) {
    states[node] = VisitState::Visiting;
    const auto it = graph.find(node);
    return Frame{node, it == graph.end() ? &kNoChildren : &it->second, 0};
  };
  std::vector<Frame> path{open(id)};
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next == top.children->size()) {
      // A node becomes Visited only when all its children are done, so Visiting means exactly that
      // it is still on `path`.
      states[top.id] = VisitState::Visited;
      path.pop_back();
      continue;
    }
    // `next` advances before the push below, which may reallocate `path` and leave `top` dangling;
    // `top` is not used after that.
    const uint32_t child = (*top.children)[top.next++];
    const VisitState state = states[child];
    // Meeting a node on the current path closes a cycle: with 1 -> 2 -> 1 the search holds 1 and 2
    // and finds 1 still Visiting. A shared part is no cycle: if 1 uses 2 and 3, and both use 4,
    // then 4 is already Visited when 3 reaches it and is skipped.
    if (state == VisitState::Visiting) {
      throw InputError("Circular component reference detected involving object \"" +
                       names.at(child) + "\" (id " + std::to_string(child) + ")");
    }
    if (state == VisitState::Unvisited) path.push_back(open(child));
  }
}

}  // namespace ovelund_3mf::detail
