// One model part of a package read into records: resources, build and settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

// An object as read, owning its mesh until a document takes it.
struct ReadObject {
  Object object;  // its mesh view is empty; `mesh` holds the mesh
  Mesh mesh;
  // For each component: the part its object is in, as p:path names it
  // (empty: this part). The package reader turns each into the part's name
  // in the archive, or empty for this part.
  std::vector<std::string> component_paths;
};

// A build item as read.
struct ReadItem {
  BuildItem item;
  std::string path;  // p:path, as component_paths; empty: this part
  bool printable_given = false;
};

// Everything one model part says.
struct ModelPart {
  std::string name;
  Unit unit = Unit::Millimeter;
  std::string language;
  std::vector<Metadata> metadata;
  // Every prefixed namespace the root element declares, in text order.
  std::vector<XmlNamespace> namespaces;
  std::vector<BaseMaterialGroup> base_material_groups;
  std::vector<ColorGroup> color_groups;
  std::vector<ReadObject> objects;
  std::vector<ReadItem> items;
  // Whether the root element requires the production extension.
  bool requires_production = false;
};

// Reads model text. Unknown elements of optional extensions are passed over
// with everything inside them; required extensions other than production
// and materials are refused. Resources that are passed over (textures,
// composite materials, multiproperties, other extensions' resources) take
// the properties that name them along: an object's pid and pindex naming
// one are dropped, and so are its triangles' properties naming one (they
// fall back to the object's own property where it has one; without it the
// object keeps no triangle properties). Throws InputError naming
// `part_name`, the line and the problem.
ModelPart ReadModelPart(std::string_view text, std::string_view part_name);

}  // namespace ovelund_3mf::detail
