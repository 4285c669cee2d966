// DocumentBuilder: collects resources, hands out ids, moves them into a Document.
#include "ovelund_3mf/builder.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/reserve.hpp"
#include "core/validate.hpp"
#include "format/xml_names.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf {

using detail::ReserveOneMore;

namespace {

// Appends a property group of `items` under id `next_id++`; InputError
// "<kind> must not be empty", changing nothing, for no items.
template <typename Group, typename Item>
uint32_t AppendGroup(std::vector<Group>& groups, std::vector<Item> items, const char* kind,
                     uint32_t& next_id) {
  // The test comes before the reservation and the id, so a refused group leaves no gap in the
  // numbering.
  if (items.empty()) throw InputError(std::string(kind) + " must not be empty");
  // Making room can throw, so it precedes the increment; the push_back below then fits without
  // reallocating.
  ReserveOneMore(groups);
  const uint32_t id = next_id++;
  groups.push_back({id, std::move(items)});
  return id;
}

}  // namespace

// The public methods here call this before touching `pending_`. NextId, FindObjectById and
// AddObject do not check it themselves, so a new public method has to.
void DocumentBuilder::CheckNotBuilt() const {
  if (built_) throw InputError("Builder already consumed by Build()");
}

// Objects, base material groups and colour groups draw from this one counter, so an id names one
// resource across all three: a colour group that takes 4 leaves 5 for the next object.
uint32_t DocumentBuilder::NextId() { return next_id_++; }

// The index maps an id to a position in `pending_.objects`, which survives the vector's growth.
// The returned reference does not: use it before another object is added.
Object& DocumentBuilder::FindObjectById(uint32_t id) {
  const auto it = object_index_.find(id);
  if (it == object_index_.end()) throw InputError("No object with id " + std::to_string(id));
  return pending_.objects[it->second];
}

// Takes over the mesh's arrays. AddObject receives only its address and moves from it once the
// reservations have succeeded, so a failure there leaves the caller's mesh intact.
uint32_t DocumentBuilder::AddMeshObject(std::string name, Mesh&& mesh,
                                        std::optional<uint32_t> pid,
                                        std::optional<uint32_t> pindex) {
  CheckNotBuilt();
  Object object;
  object.name = std::move(name);
  object.pid = pid;
  object.pindex = pindex;
  return AddObject(std::move(object), &mesh);
}

// Stores the view as given and puts nothing in `owned_meshes`, so the caller's arrays must outlive
// the builder and the documents that come from it.
uint32_t DocumentBuilder::AddMeshObject(std::string name, MeshView mesh,
                                        std::optional<uint32_t> pid,
                                        std::optional<uint32_t> pindex) {
  CheckNotBuilt();
  Object object;
  object.name = std::move(name);
  object.mesh = mesh;
  object.pid = pid;
  object.pindex = pindex;
  return AddObject(std::move(object));
}

// The ids inside `components` are not looked up here; only an empty list is refused at this point.
uint32_t DocumentBuilder::AddComponentObject(std::string name,
                                             std::vector<Component> components) {
  CheckNotBuilt();
  if (components.empty()) throw InputError("Component object must have at least one component");
  Object object;
  object.name = std::move(name);
  object.components = std::move(components);
  return AddObject(std::move(object));
}

// Shared end of the three object-adding methods. With `owned_mesh` set, the mesh is moved into the
// document and the object views it there; with null, `object.mesh` stays as the caller filled it.
uint32_t DocumentBuilder::AddObject(Object object, Mesh* owned_mesh) {
  // Everything that can throw comes first: making room, then the index entry.
  ReserveOneMore(pending_.objects);
  if (owned_mesh != nullptr) ReserveOneMore(pending_.owned_meshes);
  ReserveOneMore(object_index_);
  // Id and position are both read before they advance: with `next_id_` 5 and three objects stored,
  // this records 5 -> 3, then NextId returns 5 and the push_back lands at position 3.
  object_index_.emplace(next_id_, pending_.objects.size());
  // From here on nothing throws: the moves go into reserved room.
  if (owned_mesh != nullptr) {
    pending_.owned_meshes.push_back(std::move(*owned_mesh));
    // The view has to come from the stored mesh, after the move. Later growth of `owned_meshes`
    // moves the Mesh values but not their element arrays, so the view stays good.
    object.mesh = pending_.owned_meshes.back().View();
  }
  object.id = NextId();
  pending_.objects.push_back(std::move(object));
  return pending_.objects.back().id;
}

// As in the other setters that take an object id, the object must already have been added; an
// unknown id throws InputError and changes nothing.
DocumentBuilder& DocumentBuilder::SetObjectType(uint32_t object_id, ObjectType type) {
  CheckNotBuilt();
  FindObjectById(object_id).type = type;
  return *this;
}

DocumentBuilder& DocumentBuilder::SetPartNumber(uint32_t object_id, std::string partnumber) {
  CheckNotBuilt();
  FindObjectById(object_id).partnumber = std::move(partnumber);
  return *this;
}

// The transform belongs to the object as a whole, so a second call replaces the first.
DocumentBuilder& DocumentBuilder::SetComponentTransform(uint32_t object_id,
                                                        Transform transform) {
  CheckNotBuilt();
  FindObjectById(object_id).component_transform = transform;
  return *this;
}

DocumentBuilder& DocumentBuilder::SetObjectUUID(uint32_t object_id, std::string uuid) {
  CheckNotBuilt();
  FindObjectById(object_id).uuid = std::move(uuid);
  return *this;
}

// Entries accumulate in call order, and a repeated name gives a second entry rather than replacing
// the first.
DocumentBuilder& DocumentBuilder::AddObjectMetadata(uint32_t object_id, std::string name,
                                                    std::string value, std::string type) {
  CheckNotBuilt();
  FindObjectById(object_id).metadata.push_back(
      {std::move(name), std::move(value), std::move(type)});
  return *this;
}

// Unlike the object setters, this does not look the id up, so an item may be added before the
// object it names. Repeating an id adds another item.
DocumentBuilder& DocumentBuilder::AddBuildItem(uint32_t object_id, Transform transform,
                                               std::string partnumber, std::string uuid) {
  CheckNotBuilt();
  pending_.build_items.push_back({object_id, transform, std::move(partnumber), std::move(uuid)});
  return *this;
}

DocumentBuilder& DocumentBuilder::SetUnit(Unit unit) {
  CheckNotBuilt();
  pending_.unit = unit;
  return *this;
}

DocumentBuilder& DocumentBuilder::SetLanguage(std::string lang) {
  CheckNotBuilt();
  pending_.language = std::move(lang);
  return *this;
}

DocumentBuilder& DocumentBuilder::AddMetadata(std::string name, std::string value,
                                              std::string type) {
  CheckNotBuilt();
  pending_.metadata.push_back({std::move(name), std::move(value), std::move(type)});
  return *this;
}

// Prefixes are unique: declaring one again replaces its URI and keeps its place. After a, b and a
// again there are still two entries, with a first and carrying the newer URI.
DocumentBuilder& DocumentBuilder::AddNamespace(std::string prefix, std::string uri) {
  CheckNotBuilt();
  const auto found = namespace_index_.find(prefix);
  if (found != namespace_index_.end()) {
    pending_.custom_namespaces[found->second].uri = std::move(uri);
    return *this;
  }
  ReserveOneMore(pending_.custom_namespaces);
  ReserveOneMore(namespace_index_);
  // The index copies `prefix`, so this must precede the push_back that moves it away. The size
  // read here is the position the new entry is about to take.
  namespace_index_.emplace(prefix, pending_.custom_namespaces.size());
  pending_.custom_namespaces.push_back({std::move(prefix), std::move(uri)});
  return *this;
}

uint32_t DocumentBuilder::AddBaseMaterialGroup(std::vector<BaseMaterial> materials) {
  CheckNotBuilt();
  return AppendGroup(pending_.base_material_groups, std::move(materials), "BaseMaterialGroup", next_id_);
}

// Colours are stored as given, duplicates included, so a caller's index into the list stays valid.
uint32_t DocumentBuilder::AddColorGroup(std::vector<Color> colors) {
  CheckNotBuilt();
  return AppendGroup(pending_.color_groups, std::move(colors), "ColorGroup", next_id_);
}

DocumentBuilder& DocumentBuilder::SetThumbnail(std::vector<unsigned char> data,
                                               std::string content_type) {
  CheckNotBuilt();
  pending_.thumbnail = Thumbnail{std::move(data), std::move(content_type)};
  return *this;
}

DocumentBuilder& DocumentBuilder::AddCustomPart(CustomPart part) {
  CheckNotBuilt();
  pending_.custom_parts.push_back(std::move(part));
  return *this;
}

DocumentBuilder& DocumentBuilder::AddCustomRelationship(CustomRelationship rel) {
  CheckNotBuilt();
  pending_.custom_relationships.push_back(std::move(rel));
  return *this;
}

DocumentBuilder& DocumentBuilder::AddCustomContentType(CustomContentType ct) {
  CheckNotBuilt();
  pending_.custom_content_types.push_back(std::move(ct));
  return *this;
}

// May be called again: the namespace is then found and left alone, and only the assembly transform
// changes.
DocumentBuilder& DocumentBuilder::EnableProduction(Transform assembly_transform) {
  CheckNotBuilt();
  // A "p" namespace the caller declared is kept, whatever its URI.
  if (!namespace_index_.contains(std::string(detail::kProductionPrefix))) {
    AddNamespace(std::string(detail::kProductionPrefix), std::string(detail::kProductionNs));
  }
  // Set after AddNamespace, so a failure there leaves production off.
  pending_.production.enabled = true;
  pending_.production.assembly_build_transform = assembly_transform;
  return *this;
}

// Only records the flag; it does not enable production, and may be called before or after
// EnableProduction.
DocumentBuilder& DocumentBuilder::SetProductionMergeObjects(bool merge) {
  CheckNotBuilt();
  pending_.production.merge_objects = merge;
  return *this;
}

DocumentBuilder& DocumentBuilder::AddExternalModelMetadata(std::string name, std::string value,
                                                           std::string type) {
  CheckNotBuilt();
  pending_.production.external_model_metadata.push_back(
      {std::move(name), std::move(value), std::move(type)});
  return *this;
}

// Ends the builder's life. The flag is set before validation, so a Build that throws consumes the
// builder too, and a later Build is refused.
Document DocumentBuilder::Build() {
  CheckNotBuilt();
  built_ = true;
  // Moving the vectors keeps their element storage, so every view into
  // owned_meshes stays valid in the new document.
  Document doc = std::move(pending_);
  // A moved-from Document has unspecified contents; this puts a definite empty one in its place.
  pending_ = Document{};
  // Runs on the local document, so if it throws, the document and its owned meshes are released
  // with it.
  detail::ValidateDocument(doc);
  return doc;
}

}  // namespace ovelund_3mf
