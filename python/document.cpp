// Bindings of the document's records and of Document, read-only views of a built document.
#include <optional>
#include <string>
#include <utility>

#include "array_views.hpp"
#include "bindings.hpp"
#include "bytes.hpp"
#include "member_properties.hpp"

namespace ovelund_3mf_python {
namespace {

VertexArray ObjectVertexArray(nb::pointer_and_handle<o3::Object> self) {
  return RowsOfThree<VertexArray, float>(self.p->mesh.vertices, self.h);
}

TriangleArray ObjectTriangleArray(nb::pointer_and_handle<o3::Object> self) {
  return RowsOfThree<TriangleArray, uint32_t>(self.p->mesh.triangles, self.h);
}

void BindMaterials(nb::module_& m) {
  nb::class_<o3::BaseMaterial>(m, "BaseMaterial")
      .def(
          "__init__",
          [](o3::BaseMaterial* self, std::string name, o3::Color display_color) {
            new (self) o3::BaseMaterial{std::move(name), display_color};
          },
          nb::arg("name") = "", nb::arg("display_color") = o3::Color{})
      .def_prop_rw("name", GetMember<&o3::BaseMaterial::name>, SetMember<&o3::BaseMaterial::name>)
      .def_prop_rw("display_color", GetMember<&o3::BaseMaterial::display_color>, SetMember<&o3::BaseMaterial::display_color>)
      .def("__repr__",
           [](const o3::BaseMaterial& mat) { return "BaseMaterial('" + mat.name + "')"; });

  nb::class_<o3::BaseMaterialGroup> group(m, "BaseMaterialGroup");
  group.def(nb::init<>()).def_prop_rw("id", GetMember<&o3::BaseMaterialGroup::id>, SetMember<&o3::BaseMaterialGroup::id>);
  DefItemList<&o3::BaseMaterialGroup::materials>(group, "materials");
  group.def("__repr__", [](const o3::BaseMaterialGroup& g) {
    return "BaseMaterialGroup(id=" + std::to_string(g.id) +
           ", count=" + std::to_string(g.materials.size()) + ")";
  });

  nb::class_<o3::ColorGroup> colors(m, "ColorGroup",
                                    "A colour resource: objects and triangles name a colour by the "
                                    "group's id and an index into `colors`.");
  colors.def(nb::init<>()).def_prop_rw("id", GetMember<&o3::ColorGroup::id>, SetMember<&o3::ColorGroup::id>);
  DefItemList<&o3::ColorGroup::colors>(colors, "colors");
  colors.def("__repr__", [](const o3::ColorGroup& g) {
    return "ColorGroup(id=" + std::to_string(g.id) + ", count=" + std::to_string(g.colors.size()) + ")";
  });
}

void BindTextRecords(nb::module_& m) {
  nb::class_<o3::Metadata>(m, "Metadata")
      .def(
          "__init__",
          [](o3::Metadata* self, std::string name, std::string value, std::string type) {
            new (self) o3::Metadata{std::move(name), std::move(value), std::move(type)};
          },
          nb::arg("name") = "", nb::arg("value") = "", nb::arg("type") = "")
      .def_prop_rw("name", GetMember<&o3::Metadata::name>, SetMember<&o3::Metadata::name>)
      .def_prop_rw("value", GetMember<&o3::Metadata::value>, SetMember<&o3::Metadata::value>)
      .def_prop_rw("type", GetMember<&o3::Metadata::type>, SetMember<&o3::Metadata::type>);

  nb::class_<o3::XmlNamespace>(m, "XmlNamespace")
      .def(
          "__init__",
          [](o3::XmlNamespace* self, std::string prefix, std::string uri) {
            new (self) o3::XmlNamespace{std::move(prefix), std::move(uri)};
          },
          nb::arg("prefix") = "", nb::arg("uri") = "")
      .def_prop_rw("prefix", GetMember<&o3::XmlNamespace::prefix>, SetMember<&o3::XmlNamespace::prefix>)
      .def_prop_rw("uri", GetMember<&o3::XmlNamespace::uri>, SetMember<&o3::XmlNamespace::uri>);
}

void BindComponent(nb::module_& m) {
  nb::class_<o3::Component>(m, "Component")
      .def(
          "__init__",
          [](o3::Component* self, uint32_t object_id, o3::Transform transform) {
            new (self) o3::Component{object_id, transform};
          },
          nb::arg("object_id") = 0, nb::arg("transform") = o3::Transform{})
      .def_prop_rw("object_id", GetMember<&o3::Component::object_id>, SetMember<&o3::Component::object_id>)
      .def_prop_rw("transform", GetMember<&o3::Component::transform>, SetMember<&o3::Component::transform>);
}

void BindObject(nb::module_& m) {
  nb::class_<o3::Object> object(m, "Object");
  object.def_ro("id", &o3::Object::id)
      .def_ro("name", &o3::Object::name)
      .def_ro("type", &o3::Object::type)
      .def_ro("partnumber", &o3::Object::partnumber);
  DefItemListRo<&o3::Object::components>(object, "components");
  object.def_ro("pid", &o3::Object::pid).def_ro("pindex", &o3::Object::pindex);
  DefItemListRo<&o3::Object::metadata>(object, "metadata");
  object.def_ro("component_transform", &o3::Object::component_transform)
      .def_ro("uuid", &o3::Object::uuid)
      .def("vertex_array", &ObjectVertexArray,
           "The vertices of the object's mesh as a read-only (N, 3) float32 array\n"
           "viewing the document's storage; it keeps the document alive. Empty for\n"
           "a component object.")
      .def("triangle_array", &ObjectTriangleArray,
           "The triangles of the object's mesh as a read-only (M, 3) uint32 array\n"
           "viewing the document's storage; it keeps the document alive.")
      .def("__repr__", [](const o3::Object& obj) {
        return "Object(id=" + std::to_string(obj.id) + ", name='" + obj.name + "')";
      });
}

void BindBuildItem(nb::module_& m) {
  nb::class_<o3::BuildItem>(m, "BuildItem")
      .def(
          "__init__",
          [](o3::BuildItem* self, uint32_t object_id, o3::Transform transform,
             std::string partnumber, std::string uuid) {
            new (self) o3::BuildItem{object_id, transform, std::move(partnumber), std::move(uuid)};
          },
          nb::arg("object_id") = 0, nb::arg("transform") = o3::Transform{},
          nb::arg("partnumber") = "", nb::arg("uuid") = "")
      .def_prop_rw("object_id", GetMember<&o3::BuildItem::object_id>, SetMember<&o3::BuildItem::object_id>)
      .def_prop_rw("transform", GetMember<&o3::BuildItem::transform>, SetMember<&o3::BuildItem::transform>)
      .def_prop_rw("partnumber", GetMember<&o3::BuildItem::partnumber>, SetMember<&o3::BuildItem::partnumber>)
      .def_prop_rw("uuid", GetMember<&o3::BuildItem::uuid>, SetMember<&o3::BuildItem::uuid>);
}

void BindPackageRecords(nb::module_& m) {
  nb::class_<o3::Thumbnail> thumbnail(m, "Thumbnail");
  thumbnail.def(
      "__init__",
      [](o3::Thumbnail* self, const nb::bytes& data, std::string content_type) {
        new (self) o3::Thumbnail{BytesToVector(data), std::move(content_type)};
      },
      nb::arg("data"), nb::arg("content_type"));
  DefBytesRo<&o3::Thumbnail::data>(thumbnail, "data");
  thumbnail.def_prop_rw("content_type", GetMember<&o3::Thumbnail::content_type>, SetMember<&o3::Thumbnail::content_type>);

  nb::class_<o3::CustomPart> part(m, "CustomPart");
  part.def(
          "__init__",
          [](o3::CustomPart* self, std::string path_in_zip, std::string content_type,
             const nb::bytes& data) {
            new (self)
                o3::CustomPart{std::move(path_in_zip), std::move(content_type), BytesToVector(data)};
          },
          nb::arg("path_in_zip"), nb::arg("content_type"), nb::arg("data"))
      .def_prop_rw("path_in_zip", GetMember<&o3::CustomPart::path_in_zip>, SetMember<&o3::CustomPart::path_in_zip>)
      .def_prop_rw("content_type", GetMember<&o3::CustomPart::content_type>, SetMember<&o3::CustomPart::content_type>);
  DefBytesRo<&o3::CustomPart::data>(part, "data");

  nb::class_<o3::CustomRelationship>(m, "CustomRelationship")
      .def(
          "__init__",
          [](o3::CustomRelationship* self, std::string source_part, std::string id,
             std::string type, std::string target) {
            new (self) o3::CustomRelationship{std::move(source_part), std::move(id),
                                              std::move(type), std::move(target)};
          },
          nb::arg("source_part") = "", nb::arg("id") = "", nb::arg("type") = "",
          nb::arg("target") = "")
      .def_prop_rw("source_part", GetMember<&o3::CustomRelationship::source_part>, SetMember<&o3::CustomRelationship::source_part>)
      .def_prop_rw("id", GetMember<&o3::CustomRelationship::id>, SetMember<&o3::CustomRelationship::id>)
      .def_prop_rw("type", GetMember<&o3::CustomRelationship::type>, SetMember<&o3::CustomRelationship::type>)
      .def_prop_rw("target", GetMember<&o3::CustomRelationship::target>, SetMember<&o3::CustomRelationship::target>);

  nb::class_<o3::CustomContentType>(m, "CustomContentType")
      .def(
          "__init__",
          [](o3::CustomContentType* self, std::string extension, std::string content_type) {
            new (self) o3::CustomContentType{std::move(extension), std::move(content_type)};
          },
          nb::arg("extension") = "", nb::arg("content_type") = "")
      .def_prop_rw("extension", GetMember<&o3::CustomContentType::extension>, SetMember<&o3::CustomContentType::extension>)
      .def_prop_rw("content_type", GetMember<&o3::CustomContentType::content_type>, SetMember<&o3::CustomContentType::content_type>);
}

void BindDocumentClass(nb::module_& m) {
  using Production = o3::Document::ProductionConfig;
  nb::class_<Production> production(m, "ProductionConfig");
  production.def(nb::init<>())
      .def_ro("enabled", &Production::enabled)
      .def_ro("assembly_build_transform", &Production::assembly_build_transform)
      .def_ro("merge_objects", &Production::merge_objects);
  DefItemListRo<&Production::external_model_metadata>(production, "external_model_metadata");

  nb::class_<o3::Document> doc(m, "Document");
  doc.def(nb::init<>()).def_ro("unit", &o3::Document::unit).def_ro("language",
                                                                     &o3::Document::language);
  DefItemListRo<&o3::Document::metadata>(doc, "metadata");
  DefItemListRo<&o3::Document::custom_namespaces>(doc, "custom_namespaces");
  DefItemListRo<&o3::Document::base_material_groups>(doc, "base_material_groups");
  DefItemListRo<&o3::Document::color_groups>(doc, "color_groups");
  DefItemListRo<&o3::Document::objects>(doc, "objects");
  DefItemListRo<&o3::Document::build_items>(doc, "build_items");
  doc.def_prop_ro("thumbnail", [](nb::pointer_and_handle<o3::Document> self) {
    std::optional<o3::Thumbnail>& thumbnail = self.p->thumbnail;
    return nb::typed<nb::object, std::optional<o3::Thumbnail>>(
        thumbnail ? nb::cast(&*thumbnail, nb::rv_policy::reference_internal, self.h) : nb::none());
  });
  DefItemListRo<&o3::Document::custom_parts>(doc, "custom_parts");
  DefItemListRo<&o3::Document::custom_relationships>(doc, "custom_relationships");
  DefItemListRo<&o3::Document::custom_content_types>(doc, "custom_content_types");
  doc.def_ro("production", &o3::Document::production)
      .def("__repr__", [](const o3::Document& self) {
        return "Document(unit=" + std::to_string(static_cast<int>(self.unit)) +
               ", objects=" + std::to_string(self.objects.size()) +
               ", build_items=" + std::to_string(self.build_items.size()) + ")";
      });
}

}  // namespace

void BindDocument(nb::module_& m) {
  BindMaterials(m);
  BindTextRecords(m);
  BindComponent(m);
  BindObject(m);
  BindBuildItem(m);
  BindPackageRecords(m);
  BindDocumentClass(m);
}

}  // namespace ovelund_3mf_python
