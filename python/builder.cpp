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

// Registers the methods that add objects and change them by id. The two that create an object
// return the id the library hands back; the others change the builder through `self.p` and return
// the same Python object through Same(). The default `o3::Transform{}` of add_build_item is turned
// into a Python object while def runs, not when the method is called, so Transform must already be
// registered with nanobind at this point.
void BindBuilderObjects(nb::class_<o3::DocumentBuilder>& builder) {
  builder
      .def(
          "add_mesh_object",
          [](o3::DocumentBuilder& self, std::string name, const o3::Mesh& mesh,
             std::optional<uint32_t> pid, std::optional<uint32_t> pindex) {
            // `mesh` refers to the C++ object inside the caller's Python Mesh, so it must not be
            // moved from. The local copy separates the two: a later change to the Python Mesh does
            // not reach the builder, and the copy can be given away with std::move.
            o3::Mesh copy = mesh;
            // None arrives as an empty optional, which is not the same as 0: a `pindex` of 0 is an
            // index, while None gives the object none.
            return self.AddMeshObject(std::move(name), std::move(copy), pid, pindex);
          },
          nb::arg("name"), nb::arg("mesh"), nb::arg("pid") = nb::none(),
          nb::arg("pindex") = nb::none(),
          "Adds a mesh object (a copy of `mesh`) named `name` and returns its id. `pid` and\n`pindex` give the whole object a material or colour: a group id and an index into it.")
      .def(
          "add_component_object",
          [](o3::DocumentBuilder& self, std::string name,
             ItemSequence<o3::Component> components) {
            // The conversion of the sequence is an argument of the call, so it is complete before
            // the library is asked to add anything; if it throws, the builder has not been
            // touched.
            return self.AddComponentObject(std::move(name), CopyItems<o3::Component>(components));
          },
          nb::arg("name"), nb::arg("components"),
          "Adds an object made of other objects (a sequence of Component, each an object\nid and a Transform) and returns its id. Cycles are refused by build().")
      .def(
          "set_object_type",
          [](BuilderSelf self, uint32_t object_id, o3::ObjectType type) {
            // `self.p` is the C++ builder and `self.h` the Python object that wraps it. The
            // library call comes first, so an exception from it leaves the lambda before a result
            // is made; on success Python gets a new reference to the builder it called, not a
            // copy.
            self.p->SetObjectType(object_id, type);
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("type"),
          "Sets the ObjectType of object `object_id` (Model by default). Returns the builder.")
      .def(
          "set_part_number",
          [](BuilderSelf self, uint32_t object_id, std::string partnumber) {
            self.p->SetPartNumber(object_id, std::move(partnumber));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("partnumber"),
          "Sets the part number of object `object_id`. Returns the builder.")
      .def(
          "add_object_metadata",
          [](BuilderSelf self, uint32_t object_id, std::string name, std::string value,
             std::string type) {
            // Name, value and type are all std::string, so the compiler would accept them in the
            // wrong order; keep this order in step with the nb::arg list below.
            self.p->AddObjectMetadata(object_id, std::move(name), std::move(value),
                                      std::move(type));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("name"), nb::arg("value"), nb::arg("type") = "",
          "Adds a metadata entry (name, value, optional type) to object `object_id`.\nReturns the builder.")
      .def(
          "set_component_transform",
          [](BuilderSelf self, uint32_t object_id, o3::Transform transform) {
            // The transform is taken by value, so changing the Python Transform afterwards has no
            // effect on the builder.
            self.p->SetComponentTransform(object_id, transform);
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("transform"),
          "Sets the transform by which the production extension's assembly places object\n`object_id` (identity by default). Returns the builder.")
      .def(
          "set_object_uuid",
          [](BuilderSelf self, uint32_t object_id, std::string uuid) {
            self.p->SetObjectUUID(object_id, std::move(uuid));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("uuid"),
          "Sets the UUID of object `object_id`, written with the production extension.\nReturns the builder.")
      .def(
          "add_build_item",
          [](BuilderSelf self, uint32_t object_id, o3::Transform transform,
             std::string partnumber, std::string uuid) {
            // Two strings stand side by side here, part number before UUID, and a swap would
            // compile. With the defaults, add_build_item(1) passes on id 1, a default Transform
            // and two empty strings.
            self.p->AddBuildItem(object_id, transform, std::move(partnumber), std::move(uuid));
            return Same(self);
          },
          nb::arg("object_id"), nb::arg("transform") = o3::Transform{},
          nb::arg("partnumber") = "", nb::arg("uuid") = "",
          "Places object `object_id` in the build with `transform` (identity by default),\nan optional part number and UUID. A document needs at least one. Returns the builder.");
}

// Registers the methods for package content and the production extension, and build(). The setters
// follow the pattern of BindBuilderObjects; build takes a plain reference, as it returns the new
// Document and has no need of the builder's Python handle.
void BindBuilderPackage(nb::class_<o3::DocumentBuilder>& builder) {
  builder
      .def(
          "set_thumbnail",
          [](BuilderSelf self, const nb::bytes& data, std::string content_type) {
            // BytesToVector copies the buffer, so the builder does not depend on how long the
            // Python bytes object lives.
            self.p->SetThumbnail(BytesToVector(data), std::move(content_type));
            return Same(self);
          },
          nb::arg("data"), nb::arg("content_type"),
          "Sets the package thumbnail: the image bytes and their content type, \"image/png\"\nor \"image/jpeg\". Returns the builder.")
      .def(
          "add_custom_part",
          [](BuilderSelf self, o3::CustomPart part) {
            // `part` is a by-value copy of the caller's CustomPart, data included. Moving from it
            // leaves the Python object as it was, so the same CustomPart can be added to another
            // builder.
            self.p->AddCustomPart(std::move(part));
            return Same(self);
          },
          nb::arg("part"),
          "Adds a part of the caller's own (CustomPart: path in the package, content type,\nbytes) to the package. Returns the builder.")
      .def(
          "add_custom_relationship",
          [](BuilderSelf self, o3::CustomRelationship rel) {
            self.p->AddCustomRelationship(std::move(rel));
            return Same(self);
          },
          nb::arg("rel"),
          "Adds a relationship (CustomRelationship: source part, empty for the package\nitself, id, type and target). Returns the builder.")
      .def(
          "add_custom_content_type",
          [](BuilderSelf self, o3::CustomContentType ct) {
            self.p->AddCustomContentType(std::move(ct));
            return Same(self);
          },
          nb::arg("ct"),
          "Adds a content type for an extension (CustomContentType). Returns the builder.")
      .def(
          "enable_production",
          [](BuilderSelf self, o3::Transform assembly_transform) {
            self.p->EnableProduction(assembly_transform);
            return Same(self);
          },
          nb::arg("assembly_transform") = o3::Transform{},
          "Writes the document with the production extension: each object in a part of\nits own, the build items through an assembly placed by `assembly_transform`.\nReturns the builder.")
      .def(
          "set_production_merge_objects",
          [](BuilderSelf self, bool merge) {
            // This passes on the flag alone and does not call EnableProduction, so turning the
            // extension on remains a separate step for the caller. `merge` defaults to True; False
            // has to be written out to ask for one part per object.
            self.p->SetProductionMergeObjects(merge);
            return Same(self);
          },
          nb::arg("merge") = true,
          "With the production extension, writes every object into one object part\n(`merge` True) instead of one part each. Returns the builder.")
      .def(
          "add_external_model_metadata",
          [](BuilderSelf self, std::string name, std::string value, std::string type) {
            self.p->AddExternalModelMetadata(std::move(name), std::move(value), std::move(type));
            return Same(self);
          },
          nb::arg("name"), nb::arg("value"), nb::arg("type") = "",
          "Adds a metadata entry to the object parts written with the production\nextension. Returns the builder.")
      .def("build", [](o3::DocumentBuilder& self) { return self.Build(); },
           "Moves everything into a Document and validates it (InputError naming the first\n"
           "problem). A builder builds once: build() consumes it, even when validation\n"
           "fails, and every later call raises InputError \"Builder already consumed by\n"
           "Build()\"; start a new DocumentBuilder for another document.");
}

}  // namespace

// Creates the Python class and fills it in three steps: the methods registered here, then the two
// helpers, which add to the same class. Methods that return an id end a chain, while those that
// return the builder can be followed by another call, as in b.set_unit(u).set_language("en-US").
void BindBuilder(nb::module_& m) {
  nb::class_<o3::DocumentBuilder> builder(
      m, "DocumentBuilder",
      "Assembles a Document: add objects (each call returns the new object's id),\n"
      "materials and colours, build items and package content, then call build().\n"
      "Single use: build() consumes the builder (even when validation fails) and\n"
      "every later call raises InputError. Setters return the builder, so calls chain.\n"
      "A method that raises leaves the builder as it was.");
  builder.def(nb::init<>(), "An empty builder: millimeter, no objects.")
      .def(
          "set_unit",
          [](BuilderSelf self, o3::Unit unit) {
            self.p->SetUnit(unit);
            return Same(self);
          },
          nb::arg("unit"),
          "Sets the model's unit (Unit; millimeter by default). Returns the builder.")
      .def(
          "set_language",
          [](BuilderSelf self, std::string lang) {
            self.p->SetLanguage(std::move(lang));
            return Same(self);
          },
          nb::arg("lang"),
          "Sets the model's language tag (xml:lang), such as \"en-US\". Returns the builder.")
      .def(
          "add_metadata",
          [](BuilderSelf self, std::string name, std::string value, std::string type) {
            self.p->AddMetadata(std::move(name), std::move(value), std::move(type));
            return Same(self);
          },
          nb::arg("name"), nb::arg("value"), nb::arg("type") = "",
          "Adds a metadata entry (name, value, optional type) to the model. Returns the\nbuilder.")
      .def(
          "add_namespace",
          [](BuilderSelf self, std::string prefix, std::string uri) {
            self.p->AddNamespace(std::move(prefix), std::move(uri));
            return Same(self);
          },
          nb::arg("prefix"), nb::arg("uri"),
          "Declares an XML namespace on the model under `prefix`, or replaces the URI of\nthe one with that prefix. Returns the builder.")
      .def(
          "add_base_material_group",
          [](o3::DocumentBuilder& self, ItemSequence<o3::BaseMaterial> materials) {
            // The result is an integer id, not the builder. The caller has to keep it: it is the
            // `pid` by which objects and triangles refer to this group.
            return self.AddBaseMaterialGroup(CopyItems<o3::BaseMaterial>(materials));
          },
          nb::arg("materials"),
          "Adds a group of base materials (BaseMaterial: name and display colour) and\nreturns its id (the counter of objects and groups).")
      .def(
          "add_color_group",
          [](o3::DocumentBuilder& self, ItemSequence<o3::Color> colors) {
            // With `colors` of [red, green] and a returned id of 5, pid 5 with index 1 names
            // green.
            return self.AddColorGroup(CopyItems<o3::Color>(colors));
          },
          nb::arg("colors"),
          "Adds a colour group and returns its id (the counter of objects and groups). Name its "
          "colours with pid = the id and indices into `colors`, per object or per triangle corner.")
      .def(
          "set_face_colors",
          [](o3::DocumentBuilder& self, uint32_t object_id, const AnyArray& colors) {
            // ColorsFromArray checks and copies the whole array before SetFaceColors is entered,
            // so a refused array leaves the builder unchanged. The text "face colors" starts its
            // error messages, for example "face colors: expected shape (N, 3) or (N, 4)".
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
            // This returns the builder where the two colour setters return an id: the rows already
            // carry their pids, so there is no new id to report.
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
