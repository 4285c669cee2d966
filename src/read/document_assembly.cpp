// The model parts of a package joined into one Document, production layout recognised.
#include "read/document_assembly.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "format/xml_names.hpp"
#include "read/resource_numbering.hpp"

namespace ovelund_3mf::detail {
namespace {

// Where each object of the parts is, by id.
struct ObjectPlace {
  ModelPart* part;
  size_t index;
};

class Assembly {
 public:
  Assembly(ModelPart root, std::vector<ModelPart> others) : root_(std::move(root)), others_(std::move(others)) {
    NumberResourcesAcrossParts(root_, others_);
    AddObjects(root_);
    for (ModelPart& part : others_) AddObjects(part);
    AddGroups(root_);
    for (ModelPart& part : others_) AddGroups(part);
  }

  Document Build() {
    doc_.unit = root_.unit;
    doc_.language = root_.language;
    doc_.metadata = std::move(root_.metadata);
    doc_.custom_namespaces = root_.namespaces;
    if (const std::optional<size_t> assembly = WrittenAssembly()) {
      TakeProductionLayout(*assembly);
    } else {
      TakeObjectsAsTheyAre();
    }
    DropPrefixesTheWriterNeeds();
    return std::move(doc_);
  }

 private:
  // The writer puts UUIDs under the prefix "p" and colour groups under "m":
  // a declaration that binds either to another namespace is dropped where
  // the document has them (nothing of that namespace is kept anyway).
  void DropPrefixesTheWriterNeeds() {
    const auto has_uuid = [](const auto& record) { return !record.uuid.empty(); };
    const bool uuids = std::any_of(doc_.objects.begin(), doc_.objects.end(), has_uuid) ||
                       std::any_of(doc_.build_items.begin(), doc_.build_items.end(), has_uuid) ||
                       doc_.production.enabled;
    const bool colours = !doc_.color_groups.empty();
    std::erase_if(doc_.custom_namespaces, [&](const XmlNamespace& ns) {
      return (uuids && ns.prefix == kProductionPrefix && ns.uri != kProductionNs) ||
             (colours && ns.prefix == kMaterialPrefix && ns.uri != kMaterialNs);
    });
  }

  // Ids are unique across the parts once numbered.
  void AddObjects(ModelPart& part) {
    for (size_t i = 0; i < part.objects.size(); ++i) objects_.emplace(part.objects[i].object.id, ObjectPlace{&part, i});
  }

  void AddGroups(ModelPart& part) {
    for (BaseMaterialGroup& group : part.base_material_groups) AddGroup(group, doc_.base_material_groups);
    for (ColorGroup& group : part.color_groups) AddGroup(group, doc_.color_groups);
  }

  // Parts that define a group alike share its id: it is one group.
  template <class Group>
  void AddGroup(Group& group, std::vector<Group>& groups) {
    if (group_ids_.insert(group.id).second) groups.push_back(std::move(group));
  }

  // Moves object `id` into the document, its mesh into the owned meshes.
  Object& TakeObject(const ObjectPlace& place) {
    ReadObject& read = place.part->objects[place.index];
    doc_.objects.push_back(std::move(read.object));
    Object& object = doc_.objects.back();
    if (!read.mesh.vertices.empty() || !read.mesh.triangles.empty()) {
      doc_.owned_meshes.push_back(std::move(read.mesh));
      const Mesh& mesh = doc_.owned_meshes.back();
      object.mesh = MeshView{mesh.vertices, mesh.triangles, mesh.triangle_properties};
    }
    return object;
  }

  // The position in the root model of the assembly object of the production
  // layout this library writes, when the package has that layout.
  std::optional<size_t> WrittenAssembly() const {
    if (!root_.requires_production || root_.items.size() != 1 || !root_.items[0].path.empty() ||
        !root_.items[0].printable_given) {
      return std::nullopt;
    }
    const auto place = objects_.find(root_.items[0].item.object_id);
    if (place == objects_.end() || place->second.part != &root_) return std::nullopt;
    const ReadObject& assembly = root_.objects[place->second.index];
    const Object& object = assembly.object;
    if (object.components.empty() || !object.name.empty() || !object.metadata.empty() || object.pid ||
        !object.uuid.empty() || object.components.size() + 1 != objects_.size()) {
      return std::nullopt;
    }
    std::unordered_set<uint32_t> named;
    for (const Component& component : object.components) {
      if (component.object_id == object.id || !objects_.contains(component.object_id) ||
          !named.insert(component.object_id).second) {
        return std::nullopt;
      }
    }
    // Nothing else may place the assembly.
    for (const auto& [id, where] : objects_) {
      for (const Component& component : where.part->objects[where.index].object.components) {
        if (component.object_id == object.id) return std::nullopt;
      }
    }
    return place->second.index;
  }

  void TakeProductionLayout(size_t assembly_index) {
    const ReadObject& assembly = root_.objects[assembly_index];
    const BuildItem& item = root_.items[0].item;
    doc_.production.enabled = true;
    doc_.production.assembly_build_transform = item.transform;
    std::unordered_set<const ModelPart*> parts;
    for (const Component& component : assembly.object.components) {
      const ObjectPlace place = objects_.at(component.object_id);
      parts.insert(place.part);
      Object& object = TakeObject(place);
      object.component_transform = component.transform;
      doc_.build_items.push_back({object.id, component.transform.Then(item.transform), "", ""});
    }
    // Every object in one part other than the root: the merged layout.
    doc_.production.merge_objects = doc_.objects.size() > 1 && parts.size() == 1 && !parts.contains(&root_);
    if (!others_.empty()) {
      doc_.production.external_model_metadata = others_.front().metadata;
      doc_.custom_namespaces = NamespacesOfObjectParts();
    }
    SortGroups();
  }

  // The object parts declare the document's namespaces in its order; the
  // root model declares the production namespace first. A namespace the
  // root does not declare was added for the object part alone.
  std::vector<XmlNamespace> NamespacesOfObjectParts() const {
    std::unordered_set<std::string_view> in_root;
    for (const XmlNamespace& ns : root_.namespaces) in_root.insert(ns.prefix);
    std::vector<XmlNamespace> namespaces;
    for (const XmlNamespace& ns : others_.front().namespaces) {
      if (in_root.contains(ns.prefix)) namespaces.push_back(ns);
    }
    return namespaces;
  }

  // Object parts hold the groups their objects use; the document lists them by id.
  void SortGroups() {
    const auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
    std::sort(doc_.base_material_groups.begin(), doc_.base_material_groups.end(), by_id);
    std::sort(doc_.color_groups.begin(), doc_.color_groups.end(), by_id);
  }

  void TakeObjectsAsTheyAre() {
    for (size_t i = 0; i < root_.objects.size(); ++i) TakeObject({&root_, i});
    for (ModelPart& part : others_) {
      for (size_t i = 0; i < part.objects.size(); ++i) TakeObject({&part, i});
    }
    for (ReadItem& read : root_.items) doc_.build_items.push_back(std::move(read.item));
  }

  ModelPart root_;
  std::vector<ModelPart> others_;
  std::unordered_map<uint32_t, ObjectPlace> objects_;
  std::unordered_set<uint32_t> group_ids_;
  Document doc_;
};

}  // namespace

Document AssembleDocument(ModelPart root, std::vector<ModelPart> others) {
  return Assembly(std::move(root), std::move(others)).Build();
}

}  // namespace ovelund_3mf::detail
