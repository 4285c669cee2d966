// DocumentBuilder: assembles a Document, hands out resource ids, validates at Build().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf {

namespace detail {
struct BuilderAccess;
}  // namespace detail

// Collects resources and settings, then moves them into a Document with one
// Build() call. Every method throws InputError once Build() has started, and a
// method that throws leaves the builder as it was.
class DocumentBuilder {
 public:
  DocumentBuilder() = default;

  // Objects. Each returns the new object's id.
  uint32_t AddMeshObject(std::string name, Mesh&& mesh,
                         std::optional<uint32_t> pid = std::nullopt,
                         std::optional<uint32_t> pindex = std::nullopt);
  // Keeps a view over the caller's arrays, which must outlive every write.
  uint32_t AddMeshObject(std::string name, MeshView mesh,
                         std::optional<uint32_t> pid = std::nullopt,
                         std::optional<uint32_t> pindex = std::nullopt);
  uint32_t AddComponentObject(std::string name, std::vector<Component> components);

  // Per-object settings, addressed by object id.
  DocumentBuilder& SetObjectType(uint32_t object_id, ObjectType type);
  DocumentBuilder& SetPartNumber(uint32_t object_id, std::string partnumber);
  DocumentBuilder& SetComponentTransform(uint32_t object_id, Transform transform);
  DocumentBuilder& SetObjectUUID(uint32_t object_id, std::string uuid);
  DocumentBuilder& AddObjectMetadata(uint32_t object_id, std::string name,
                                     std::string value, std::string type = {});

  // The build.
  DocumentBuilder& AddBuildItem(uint32_t object_id, Transform transform = {},
                                std::string partnumber = {}, std::string uuid = {});

  // Package-level content.
  DocumentBuilder& SetUnit(Unit unit);
  DocumentBuilder& SetLanguage(std::string lang);
  DocumentBuilder& AddMetadata(std::string name, std::string value, std::string type = {});
  // Adds a namespace, or replaces the URI of the one with the same prefix.
  DocumentBuilder& AddNamespace(std::string prefix, std::string uri);
  // Returns the new group's id (same counter as objects).
  uint32_t AddBaseMaterialGroup(std::vector<BaseMaterial> materials);
  // Returns the new colour group's id (same counter as objects).
  uint32_t AddColorGroup(std::vector<Color> colors);

  // Colour from one colour per triangle (`SetFaceColors`) or per vertex
  // (`SetVertexColors`: each corner takes its vertex's colour) of mesh object
  // `object_id`: adds a colour group of the distinct colours, in order of
  // first use, points the object's triangle properties at it (replacing any)
  // and returns the group's id; a single colour becomes the object's colour
  // (pid and pindex) instead, with no triangle properties. InputError,
  // changing nothing, when the id names no mesh object or the count is not
  // its triangle or vertex count.
  uint32_t SetFaceColors(uint32_t object_id, std::span<const Color> colors);
  uint32_t SetVertexColors(uint32_t object_id, std::span<const Color> colors);
  // Replaces the triangle properties of mesh object `object_id`: one per
  // triangle (their groups are checked at Build), or none.
  DocumentBuilder& SetTriangleProperties(uint32_t object_id,
                                         std::vector<TriangleProperty> properties);
  DocumentBuilder& SetThumbnail(std::vector<unsigned char> data, std::string content_type);
  DocumentBuilder& AddCustomPart(CustomPart part);
  DocumentBuilder& AddCustomRelationship(CustomRelationship rel);
  DocumentBuilder& AddCustomContentType(CustomContentType ct);

  // Production Extension: split into a root model and object parts.
  DocumentBuilder& EnableProduction(Transform assembly_transform = {});
  DocumentBuilder& SetProductionMergeObjects(bool merge);
  DocumentBuilder& AddExternalModelMetadata(std::string name, std::string value,
                                            std::string type = {});

  // Moves everything into a Document and validates it. Consumes the builder,
  // even when validation throws.
  Document Build();

 private:
  // Lets the tests see where a pending object is stored.
  friend struct detail::BuilderAccess;

  // Throws "Builder already consumed by Build()" once consumed.
  void CheckNotBuilt() const;
  // Returns the next resource id and advances the counter.
  uint32_t NextId();
  // The pending object with `id`; throws "No object with id N" when there is none.
  Object& FindObjectById(uint32_t id);

  // Gives `object` the next id and appends it to the pending objects; with
  // `owned_mesh`, first moves that mesh into the pending storage and points
  // the object's view at it.
  uint32_t AddObject(Object object, Mesh* owned_mesh = nullptr);
  // The pending mesh object with `id`; InputError for any other.
  Object& FindMeshObject(uint32_t id, const char* what);
  // Keeps `properties` in the pending storage and points the object's view at them.
  void StoreTriangleProperties(Object& object, std::vector<TriangleProperty> properties);
  // Adds a colour group of `colors` and gives `object` the `properties`
  // (their pid set to the group's id); returns the id. Nothing throws once
  // the room is made.
  uint32_t AddColoring(Object& object, std::vector<Color> colors,
                       std::vector<TriangleProperty> properties);

  bool built_ = false;
  Document pending_;
  std::unordered_map<uint32_t, size_t> object_index_;
  // Prefix -> position in the pending namespaces.
  std::unordered_map<std::string, size_t> namespace_index_;
  uint32_t next_id_ = 1;
};

}  // namespace ovelund_3mf
