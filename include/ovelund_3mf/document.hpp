// The document: everything one 3MF package describes, as plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovelund_3mf/mesh.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf {

// One metadata entry; an empty `type` writes no type attribute.
struct Metadata {
  std::string name;
  std::string value;
  std::string type;
};

// An extra namespace declaration on the model element.
struct XmlNamespace {
  std::string prefix;
  std::string uri;
};

struct BaseMaterial {
  std::string name;
  Color display_color;
};

// A material resource; its id shares the counter of object ids.
struct BaseMaterialGroup {
  uint32_t id = 0;
  std::vector<BaseMaterial> materials;
};

// A colour resource (the Materials extension's colour group); its id shares
// the counter of object ids. Objects and triangles name a colour by the
// group's id and an index into `colors`: three different corner indices of a
// triangle give per-vertex colour, equal ones per-face colour.
struct ColorGroup {
  uint32_t id = 0;
  std::vector<Color> colors;
};

// A reference from a component object to another object.
struct Component {
  uint32_t object_id = 0;
  Transform transform;
};

// A 3MF object: a mesh object (non-empty `mesh`) or a component object
// (non-empty `components`).
struct Object {
  uint32_t id = 0;
  std::string name;
  ObjectType type = ObjectType::Model;
  std::string partnumber;
  MeshView mesh;
  std::vector<Component> components;
  std::optional<uint32_t> pid;
  std::optional<uint32_t> pindex;
  std::vector<Metadata> metadata;
  // Placement of this object inside the assembly of a production package.
  Transform component_transform;
  std::string uuid;
};

// One item of the build.
struct BuildItem {
  uint32_t object_id = 0;
  Transform transform;
  std::string partnumber;
  std::string uuid;
};

struct Thumbnail {
  std::vector<uint8_t> data;
  // "image/png" or "image/jpeg".
  std::string content_type;
};

// An extra part stored in the package.
struct CustomPart {
  std::string path_in_zip;
  std::string content_type;
  std::vector<uint8_t> data;
};

// An extra OPC relationship; an empty `source_part` means the package itself.
struct CustomRelationship {
  std::string source_part;
  std::string id;
  std::string type;
  std::string target;
};

// An extra content-type default for a file extension.
struct CustomContentType {
  std::string extension;
  std::string content_type;
};

// A complete 3MF package description. Built by DocumentBuilder, then only read.
//
// A copy is independent of its source: it owns copies of the owned meshes,
// and every object view that pointed into the source's owned meshes points
// into the copy's; views over a caller's own arrays stay views of them. A
// move keeps every view valid, since the mesh storage moves along.
struct Document {
  // Production Extension settings.
  struct ProductionConfig {
    bool enabled = false;
    Transform assembly_build_transform;
    bool merge_objects = false;
    std::vector<Metadata> external_model_metadata;
  };

  Unit unit = Unit::Millimeter;
  std::string language = "en-US";
  std::vector<Metadata> metadata;
  std::vector<XmlNamespace> custom_namespaces;
  std::vector<BaseMaterialGroup> base_material_groups;
  std::vector<ColorGroup> color_groups;
  std::vector<Object> objects;
  std::vector<BuildItem> build_items;
  std::optional<Thumbnail> thumbnail;
  std::vector<CustomPart> custom_parts;
  std::vector<CustomRelationship> custom_relationships;
  std::vector<CustomContentType> custom_content_types;
  ProductionConfig production;
  // Storage of meshes handed to the builder by move; object views point into it.
  std::vector<Mesh> owned_meshes;

  Document() = default;
  // Copies every field above (a new field must be added to the copy too).
  Document(const Document& other);
  Document& operator=(const Document& other);
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  ~Document() = default;
};

}  // namespace ovelund_3mf
