// Bindings of DocumentBuilder: its methods return the new id or the builder itself.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bindings.hpp"
#include "bytes.hpp"
#include "color_import.hpp"
#include "item_lists.hpp"

namespace ovelund_3mf_python {
namespace {

using BuilderRef = nb::typed<nb::object, o3::DocumentBuilder>;
using BuilderSelf = nb::pointer_and_handle<o3::DocumentBuilder>;

// The builder itself, for chained calls.
BuilderRef Same(const BuilderSelf& self) { return nb::borrow<BuilderRef>(self.h); }

void BindBuilderObjects(nb::class_<o3::DocumentBuilder>& builder) {
  builder
      .def(
          "add_mesh_object",
          [](o3::DocumentBuilder& self, std::string name, const o3::Mesh& mesh,
             std::optional<uint32_t> pid, std::optional<uint32_t> pindex) {
            o3::Mesh copy = mesh;
            return self.AddMeshObject(std::move(name), std::move(copy), pid, pindex);
          },
          nb::arg("name"), nb::arg("mesh"), nb::arg("pid") = nb::none(),
          nb::arg("pindex") = nb::none())
      .def(
          "add_component_object",
          [](o3::DocumentBuilder& self, std::string name,
             ItemSequence<o3::Component> components) {
            return self.AddComponentObject(std::move(name), CopyItems<o3::Component>(components));
          },
          nb::arg("name"), nb::arg("components"))
      .def(
          "set_object_type",
          [](BuilderSelf self, uint32_t object_id, o3::ObjectType type) {
            self.p->SetObjectType(object_id, type);
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("type"))
      .def(
          "set_part_number",
          [](BuilderSelf self, uint32_t object_id, std::string partnumber) {
            self.p->SetPartNumber(object_id, std::move(partnumber));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("partnumber"))
      .def(
          "add_object_metadata",
          [](BuilderSelf self, uint32_t object_id, std::string name, std::string value,
             std::string type) {
            self.p->AddObjectMetadata(object_id, std::move(name), std::move(value),
                                      std::move(type));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("name"), nb::arg("value"), nb::arg("type") = "")
      .def(
          "set_component_transform",
          [](BuilderSelf self, uint32_t object_id, o3::Transform transform) {
            self.p->SetComponentTransform(object_id, transform);
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("transform"))
      .def(
          "set_object_uuid",
          [](BuilderSelf self, uint32_t object_id, std::string uuid) {
            self.p->SetObjectUUID(object_id, std::move(uuid));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("uuid"))
      .def(
          "add_build_item",
          [](BuilderSelf self, uint32_t object_id, o3::Transform transform,
             std::string partnumber, std::string uuid) {
            self.p->AddBuildItem(object_id, transform, std::move(partnumber), std::move(uuid));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("transform") = o3::Transform{},
          nb::arg("partnumber") = "", nb::arg("uuid") = "");
}

void BindBuilderPackage(nb::class_<o3::DocumentBuilder>& builder) {
  builder
      .def(
          "set_thumbnail",
          [](BuilderSelf self, const nb::bytes& data, std::string content_type) {
            self.p->SetThumbnail(BytesToVector(data), std::move(content_type));
            return Same(self);
          },
          nb::arg("data"), nb::arg("content_type"))
      .def(
          "add_custom_part",
          [](BuilderSelf self, o3::CustomPart part) {
            self.p->AddCustomPart(std::move(part));
            return Same(self);
          },
          nb::arg("part"))
      .def(
          "add_custom_relationship",
          [](BuilderSelf self, o3::CustomRelationship rel) {
            self.p->AddCustomRelationship(std::move(rel));
            return Same(self);
          },
          nb::arg("rel"))
      .def(
          "add_custom_content_type",
          [](BuilderSelf self, o3::CustomContentType ct) {
            self.p->AddCustomContentType(std::move(ct));
            return Same(self);
          },
          nb::arg("ct"))
      .def(
          "enable_production",
          [](BuilderSelf self, o3::Transform assembly_transform) {
            self.p->EnableProduction(assembly_transform);
            return Same(self);
          },
          nb::arg("assembly_transform") = o3::Transform{})
      .def(
          "set_production_merge_objects",
          [](BuilderSelf self, bool merge) {
            self.p->SetProductionMergeObjects(merge);
            return Same(self);
          },
          nb::arg("merge") = true)
      .def(
          "add_external_model_metadata",
          [](BuilderSelf self, std::string name, std::string value, std::string type) {
            self.p->AddExternalModelMetadata(std::move(name), std::move(value), std::move(type));
            return Same(self);
          },
          nb::arg("name"), nb::arg("value"), nb::arg("type") = "")
      .def("build", [](o3::DocumentBuilder& self) { return self.Build(); });
}

}  // namespace

void BindBuilder(nb::module_& m) {
  nb::class_<o3::DocumentBuilder> builder(m, "DocumentBuilder");
  builder.def(nb::init<>())
      .def(
          "set_unit",
          [](BuilderSelf self, o3::Unit unit) {
            self.p->SetUnit(unit);
            return Same(self);
          },
          nb::arg("unit"))
      .def(
          "set_language",
          [](BuilderSelf self, std::string lang) {
            self.p->SetLanguage(std::move(lang));
            return Same(self);
          },
          nb::arg("lang"))
      .def(
          "add_metadata",
          [](BuilderSelf self, std::string name, std::string value, std::string type) {
            self.p->AddMetadata(std::move(name), std::move(value), std::move(type));
            return Same(self);
          },
          nb::arg("name"), nb::arg("value"), nb::arg("type") = "")
      .def(
          "add_namespace",
          [](BuilderSelf self, std::string prefix, std::string uri) {
            self.p->AddNamespace(std::move(prefix), std::move(uri));
            return Same(self);
          },
          nb::arg("prefix"), nb::arg("uri"))
      .def(
          "add_base_material_group",
          [](o3::DocumentBuilder& self, ItemSequence<o3::BaseMaterial> materials) {
            return self.AddBaseMaterialGroup(CopyItems<o3::BaseMaterial>(materials));
          },
          nb::arg("materials"))
      .def(
          "add_color_group",
          [](o3::DocumentBuilder& self, ItemSequence<o3::Color> colors) {
            return self.AddColorGroup(CopyItems<o3::Color>(colors));
          },
          nb::arg("colors"),
          "Adds a colour group and returns its id (the counter of objects and groups). Name its "
          "colours with pid = the id and indices into `colors`, per object or per triangle corner.")
      .def(
          "set_face_colors",
          [](o3::DocumentBuilder& self, uint32_t object_id, const AnyArray& colors) {
            return self.SetFaceColors(object_id, ColorsFromArray(colors, "face colors"));
          },
          nb::arg("object_id"), nb::arg("colors"),
          "Colours mesh object `object_id` one colour per triangle, from an (N, 3) or (N, 4) array "
          "(uint8 0..255, or float 0..1). Adds a colour group of the distinct colours and returns "
          "its id.")
      .def(
          "set_vertex_colors",
          [](o3::DocumentBuilder& self, uint32_t object_id, const AnyArray& colors) {
            return self.SetVertexColors(object_id, ColorsFromArray(colors, "vertex colors"));
          },
          nb::arg("object_id"), nb::arg("colors"),
          "Colours mesh object `object_id` one colour per vertex (each triangle corner takes its "
          "vertex's), from a (V, 3) or (V, 4) array. Adds a colour group of the distinct colours "
          "and returns its id.")
      .def(
          "set_triangle_properties",
          [](BuilderSelf self, uint32_t object_id, const AnyArray& properties) {
            self.p->SetTriangleProperties(object_id, PropertiesFromArray(properties));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("properties"),
          "Replaces the triangle properties of mesh object `object_id` from an (N, 4) integer "
          "array of (pid, p1, p2, p3) rows, one per triangle; no Python object per triangle.");
  BindBuilderObjects(builder);
  BindBuilderPackage(builder);
}

}  // namespace ovelund_3mf_python
