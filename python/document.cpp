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

// Exposes the records of a built document to Python, most of them by reference to the memory the
// C++ Document holds. The document's lists and own fields cannot be assigned, but records such as
// Metadata or BuildItem have setters, so an item taken from a list can still be edited in place.
// That is why setters go through SetMember, given the rule in being_written.hpp that a change is
// refused while a write reads the document. Mesh data leaves as const arrays over the object's
// storage, with the Python Object as owner, so no vertex is copied and the storage outlives the
// array.
VertexArray ObjectVertexArray(nb::pointer_and_handle<o3::Object> self) {
  return RowsOfThree<VertexArray, float>(self.p->mesh.vertices, self.h);
}

TriangleArray ObjectTriangleArray(nb::pointer_and_handle<o3::Object> self) {
  return RowsOfThree<TriangleArray, uint32_t>(self.p->mesh.triangles, self.h);
}

// Calls Rows directly because a property has four columns and RowsOfThree fixes three. Two
// triangles with properties give shape (2, 4); none give (0, 4), where RowData supplies a static
// address in place of a possibly null one.
PropertyArray ObjectPropertyArray(nb::pointer_and_handle<o3::Object> self) {
  return Rows<PropertyArray, uint32_t, 4>(self.p->mesh.triangle_properties, self.h);
}

// Registers both resource kinds that a pid can name. Member setters are bound with SetMember
// rather than nanobind's def_rw, which would assign straight into the record without any check for
// a running write.
void BindMaterials(nb::module_& m) {
  // The default `o3::Color{}` below is turned into a Python object while this binding runs, not
  // when the constructor is called, so Color must already be registered by then or importing the
  // module fails.
  nb::class_<o3::BaseMaterial>(
      m, "BaseMaterial",
          "A base material: a name and the colour a viewer shows it in.")
      .def(
          "__init__",
          [](o3::BaseMaterial* self, std::string name, o3::Color display_color) {
            // nanobind hands `__init__` raw, unconstructed memory, so the record has to be built
            // by placement new; assigning to its members would use a std::string that does not
            // exist yet. The same holds for the other constructors written as lambdas here.
            new (self) o3::BaseMaterial{std::move(name), display_color};
          },
          nb::arg("name") = "", nb::arg("display_color") = o3::Color{},
          "A material of `name` shown in `display_color`.")
      .def_prop_rw("name", GetMember<&o3::BaseMaterial::name>, SetMember<&o3::BaseMaterial::name>,
          "The material's name.")
      .def_prop_rw("display_color", GetMember<&o3::BaseMaterial::display_color>, SetMember<&o3::BaseMaterial::display_color>,
          "The Color a viewer shows the material in.")
      .def("__repr__",
           [](const o3::BaseMaterial& mat) { return "BaseMaterial('" + mat.name + "')"; });

  // Kept in a variable because DefItemList is a free function taking the class, which interrupts
  // the chain of `.def` calls.
  nb::class_<o3::BaseMaterialGroup> group(
      m, "BaseMaterialGroup",
          "A group of base materials; triangles and objects name one by its id (pid) and\n"
          "an index into `materials`.");
  group.def(nb::init<>(), "An empty group of id 0.").def_prop_rw("id", GetMember<&o3::BaseMaterialGroup::id>, SetMember<&o3::BaseMaterialGroup::id>,
          "The group's id (shares the counter of object ids).");
  // common.hpp brings in no caster for std::vector, so a plain def_ro or def_rw is no substitute.
  // nanobind's own vector caster would not be one either: it builds a new Python list, and
  // appending to that would leave the group unchanged.
  DefItemList<&o3::BaseMaterialGroup::materials>(group, "materials",
          "The BaseMaterial list; assigning a sequence replaces it.");
  // A group of id 3 with two materials shows as "BaseMaterialGroup(id=3, count=2)"; the materials
  // themselves are left out, so the text stays short for large groups.
  group.def("__repr__", [](const o3::BaseMaterialGroup& g) {
    return "BaseMaterialGroup(id=" + std::to_string(g.id) +
           ", count=" + std::to_string(g.materials.size()) + ")";
  });

  // Has the same shape as BaseMaterialGroup, but the items are bare Color values without names.
  nb::class_<o3::ColorGroup> colors(m, "ColorGroup",
                                    "A colour resource: objects and triangles name a colour by the "
                                    "group's id and an index into `colors`.");
  colors.def(nb::init<>(), "An empty colour group of id 0.").def_prop_rw("id", GetMember<&o3::ColorGroup::id>, SetMember<&o3::ColorGroup::id>,
          "The group's id (shares the counter of object ids).");
  // The storage of this vector is listed separately in DocumentStorage, since it lies on the heap
  // outside the ColorGroup record; a check on the group's address range alone would miss a colour
  // inside it.
  DefItemList<&o3::ColorGroup::colors>(colors, "colors",
          "The Color list; assigning a sequence replaces it.");
  colors.def("__repr__", [](const o3::ColorGroup& g) {
    return "ColorGroup(id=" + std::to_string(g.id) + ", count=" + std::to_string(g.colors.size()) + ")";
  });
}

// Both records consist of strings alone. Metadata serves three lists: the document's, an object's
// and the production configuration's.
void BindTextRecords(nb::module_& m) {
  nb::class_<o3::Metadata>(
      m, "Metadata",
          "A metadata entry: name, value and an optional type.")
      .def(
          "__init__",
          [](o3::Metadata* self, std::string name, std::string value, std::string type) {
            // The braces fill the members in their declaration order. All three are strings, so
            // reordering the fields of the struct would still compile but would silently swap
            // name, value and type.
            new (self) o3::Metadata{std::move(name), std::move(value), std::move(type)};
          },
          nb::arg("name") = "", nb::arg("value") = "", nb::arg("type") = "",
          "An entry of `name` and `value` (and `type`).")
      .def_prop_rw("name", GetMember<&o3::Metadata::name>, SetMember<&o3::Metadata::name>,
          "The entry's name, such as \"Title\" or \"Designer\".")
      .def_prop_rw("value", GetMember<&o3::Metadata::value>, SetMember<&o3::Metadata::value>,
          "The entry's value.")
      .def_prop_rw("type", GetMember<&o3::Metadata::type>, SetMember<&o3::Metadata::type>,
          "The entry's type, such as \"xs:string\"; empty for none.");

  nb::class_<o3::XmlNamespace>(
      m, "XmlNamespace",
          "An XML namespace declared on the model: a prefix and its URI.")
      .def(
          "__init__",
          [](o3::XmlNamespace* self, std::string prefix, std::string uri) {
            // Prefix first, then URI, again by declaration order and with two strings the compiler
            // cannot tell apart.
            new (self) o3::XmlNamespace{std::move(prefix), std::move(uri)};
          },
          nb::arg("prefix") = "", nb::arg("uri") = "",
          "The namespace `uri` under `prefix`.")
      .def_prop_rw("prefix", GetMember<&o3::XmlNamespace::prefix>, SetMember<&o3::XmlNamespace::prefix>,
          "The prefix.")
      .def_prop_rw("uri", GetMember<&o3::XmlNamespace::uri>, SetMember<&o3::XmlNamespace::uri>,
          "The namespace URI.");
}

void BindComponent(nb::module_& m) {
  // `object_id` is stored without looking the object up, as a component does not know its
  // document. A value that does not fit uint32, such as -1, is refused with a TypeError by
  // nanobind's conversion instead of wrapping around.
  nb::class_<o3::Component>(
      m, "Component",
          "A reference from a component object to another object, placed by a transform.")
      .def(
          "__init__",
          [](o3::Component* self, uint32_t object_id, o3::Transform transform) {
            // The Transform default is converted to Python at registration, so Transform has to be
            // bound before this function runs, as Color does for the materials.
            new (self) o3::Component{object_id, transform};
          },
          nb::arg("object_id") = 0, nb::arg("transform") = o3::Transform{},
          "A component of object `object_id` placed by `transform`.")
      .def_prop_rw("object_id", GetMember<&o3::Component::object_id>, SetMember<&o3::Component::object_id>,
          "The id of the object the component places.")
      .def_prop_rw("transform", GetMember<&o3::Component::transform>, SetMember<&o3::Component::transform>,
          "Where the component places it (a Transform).");
}

// Binds no constructor and no setters: Python obtains an Object from a document instead of making
// one. The Component and Metadata items in its lists do have setters, however, so DocumentStorage
// maps both vectors for every object.
void BindObject(nb::module_& m) {
  nb::class_<o3::Object> object(
      m, "Object",
          "An object of a built Document (read-only): a mesh object or a component object.");
  object.def_ro("id", &o3::Object::id,
          "The object's id.")
      .def_ro("name", &o3::Object::name,
          "The object's name.")
      .def_ro("type", &o3::Object::type,
          "The object's ObjectType.")
      .def_ro("partnumber", &o3::Object::partnumber,
          "The object's part number; empty for none.");
  DefItemListRo<&o3::Object::components>(object, "components",
          "The Component list of a component object; empty for a mesh object.");
  // Both fields go through the optional caster from common.hpp, so an unset value arrives as None
  // and stays distinct from 0, which is a valid index.
  object.def_ro("pid", &o3::Object::pid,
          "The material or colour group of the whole object, or None.").def_ro("pindex", &o3::Object::pindex,
          "The index into that group, or None.");
  DefItemListRo<&o3::Object::metadata>(object, "metadata",
          "The object's Metadata list.");
  // The three array functions are methods, and a call makes a new array object over the same
  // storage. Their element types are const, so NumPy marks them read-only; this is why
  // DocumentStorage can leave an object's mesh vectors out of its map. A writable view would need
  // them added there.
  object.def_ro("component_transform", &o3::Object::component_transform,
          "The transform by which the production extension's assembly places the object.")
      .def_ro("uuid", &o3::Object::uuid,
          "The object's UUID; empty for none.")
      .def("vertex_array", &ObjectVertexArray,
           "The vertices of the object's mesh as a read-only (N, 3) float32 array\n"
           "viewing the document's storage; it keeps the document alive. Empty for\n"
           "a component object.")
      .def("triangle_array", &ObjectTriangleArray,
           "The triangles of the object's mesh as a read-only (M, 3) uint32 array\n"
           "viewing the document's storage; it keeps the document alive.")
      .def("triangle_property_array", &ObjectPropertyArray,
           "The triangle properties of the object's mesh as a read-only (M, 4) uint32\n"
           "array of rows pid, p1, p2, p3 viewing the document's storage; it keeps the\n"
           "document alive. Empty (0 rows) when the triangles have no properties.")
      .def("__repr__", [](const o3::Object& obj) {
        // For example "Object(id=1, name='cube')".
        return "Object(id=" + std::to_string(obj.id) + ", name='" + obj.name + "')";
      });
}

void BindBuildItem(nb::module_& m) {
  nb::class_<o3::BuildItem>(
      m, "BuildItem",
          "An object placed in the build: its id, a transform, an optional part number and\n"
          "UUID.")
      .def(
          "__init__",
          [](o3::BuildItem* self, uint32_t object_id, o3::Transform transform,
             std::string partnumber, std::string uuid) {
            // `partnumber` and `uuid` are neighbouring strings, so their order here must follow
            // the struct; the compiler would not notice an exchange.
            new (self) o3::BuildItem{object_id, transform, std::move(partnumber), std::move(uuid)};
          },
          nb::arg("object_id") = 0, nb::arg("transform") = o3::Transform{},
          nb::arg("partnumber") = "", nb::arg("uuid") = "",
          "A build item of object `object_id` placed by `transform`.")
      .def_prop_rw("object_id", GetMember<&o3::BuildItem::object_id>, SetMember<&o3::BuildItem::object_id>,
          "The id of the object placed.")
      .def_prop_rw("transform", GetMember<&o3::BuildItem::transform>, SetMember<&o3::BuildItem::transform>,
          "Where the object is placed (a Transform).")
      .def_prop_rw("partnumber", GetMember<&o3::BuildItem::partnumber>, SetMember<&o3::BuildItem::partnumber>,
          "The item's part number; empty for none.")
      .def_prop_rw("uuid", GetMember<&o3::BuildItem::uuid>, SetMember<&o3::BuildItem::uuid>,
          "The item's UUID; empty for none.");
}

// These records carry package content outside the model. Those holding bytes take an nb::bytes and
// copy it, so the Python object may go away after the constructor returns.
void BindPackageRecords(nb::module_& m) {
  nb::class_<o3::Thumbnail> thumbnail(
      m, "Thumbnail",
          "The package thumbnail: image bytes and their content type.");
  // Neither argument has a default, so `Thumbnail()` raises a TypeError. Empty bytes are accepted
  // and give an empty vector.
  thumbnail.def(
      "__init__",
      [](o3::Thumbnail* self, const nb::bytes& data, std::string content_type) {
        new (self) o3::Thumbnail{BytesToVector(data), std::move(content_type)};
      },
      nb::arg("data"), nb::arg("content_type"),
          "A thumbnail of image bytes `data` of `content_type` (\"image/png\" or \"image/jpeg\").");
  // Bound without a setter, unlike `content_type`: other image bytes need a new Thumbnail.
  DefBytesRo<&o3::Thumbnail::data>(thumbnail, "data",
          "The image bytes.");
  thumbnail.def_prop_rw("content_type", GetMember<&o3::Thumbnail::content_type>, SetMember<&o3::Thumbnail::content_type>,
          "\"image/png\" or \"image/jpeg\".");

  nb::class_<o3::CustomPart> part(
      m, "CustomPart",
          "A part of the caller's own, written into the package as it is.");
  part.def(
          "__init__",
          [](o3::CustomPart* self, std::string path_in_zip, std::string content_type,
             const nb::bytes& data) {
            // Path, content type, then data, in member order, although the first two could be
            // exchanged without a compile error.
            new (self)
                o3::CustomPart{std::move(path_in_zip), std::move(content_type), BytesToVector(data)};
          },
          nb::arg("path_in_zip"), nb::arg("content_type"), nb::arg("data"),
          "A part at `path_in_zip` of `content_type` holding `data`.")
      .def_prop_rw("path_in_zip", GetMember<&o3::CustomPart::path_in_zip>, SetMember<&o3::CustomPart::path_in_zip>,
          "Where the part goes in the package, such as \"Metadata/notes.txt\".")
      .def_prop_rw("content_type", GetMember<&o3::CustomPart::content_type>, SetMember<&o3::CustomPart::content_type>,
          "The part's content type.");
  DefBytesRo<&o3::CustomPart::data>(part, "data",
          "The part's bytes.");

  nb::class_<o3::CustomRelationship>(
      m, "CustomRelationship",
          "A relationship written into the package: from a source part (empty for the\n"
          "package itself) to a target, with an id and a type.")
      .def(
          "__init__",
          [](o3::CustomRelationship* self, std::string source_part, std::string id,
             std::string type, std::string target) {
            // Four strings in a row: source part, id, type, target. Adding a member to the struct
            // anywhere but at the end would shift the values that follow it.
            new (self) o3::CustomRelationship{std::move(source_part), std::move(id),
                                              std::move(type), std::move(target)};
          },
          nb::arg("source_part") = "", nb::arg("id") = "", nb::arg("type") = "",
          nb::arg("target") = "",
          "A relationship from `source_part` of `id` and `type` to `target`.")
      .def_prop_rw("source_part", GetMember<&o3::CustomRelationship::source_part>, SetMember<&o3::CustomRelationship::source_part>,
          "The part the relationship belongs to; empty for the package itself.")
      .def_prop_rw("id", GetMember<&o3::CustomRelationship::id>, SetMember<&o3::CustomRelationship::id>,
          "The relationship's id.")
      .def_prop_rw("type", GetMember<&o3::CustomRelationship::type>, SetMember<&o3::CustomRelationship::type>,
          "The relationship's type (a URI).")
      .def_prop_rw("target", GetMember<&o3::CustomRelationship::target>, SetMember<&o3::CustomRelationship::target>,
          "The part it points at.");

  nb::class_<o3::CustomContentType>(
      m, "CustomContentType",
          "A content type the package declares for a file extension.")
      .def(
          "__init__",
          [](o3::CustomContentType* self, std::string extension, std::string content_type) {
            new (self) o3::CustomContentType{std::move(extension), std::move(content_type)};
          },
          nb::arg("extension") = "", nb::arg("content_type") = "",
          "Content type `content_type` for files ending in `extension`.")
      .def_prop_rw("extension", GetMember<&o3::CustomContentType::extension>, SetMember<&o3::CustomContentType::extension>,
          "The file extension, without the dot.")
      .def_prop_rw("content_type", GetMember<&o3::CustomContentType::content_type>, SetMember<&o3::CustomContentType::content_type>,
          "The content type.");
}

void BindDocumentClass(nb::module_& m) {
  using Production = o3::Document::ProductionConfig;
  // Read-only throughout, but the Metadata items of its list can be edited like those of the
  // document, and DocumentStorage maps that vector too.
  nb::class_<Production> production(
      m, "ProductionConfig",
          "How a Document is written with the production extension (read-only).");
  production.def(nb::init<>(), "The production extension off.")
      .def_ro("enabled", &Production::enabled,
          "True when the document is written with the production extension.")
      .def_ro("assembly_build_transform", &Production::assembly_build_transform,
          "The transform of the build item that places the assembly.")
      .def_ro("merge_objects", &Production::merge_objects,
          "True when all objects go into one object part.");
  DefItemListRo<&Production::external_model_metadata>(production, "external_model_metadata",
          "The Metadata of the object parts.");

  // A list added to this class also needs an AddVector call in DocumentStorage
  // (being_written.cpp), plus one for any vector nested in its items. Without it, an item of the
  // new list could be changed while a write reads it without the lock.
  nb::class_<o3::Document> doc(
      m, "Document",
          "A document (read-only), made by DocumentBuilder.build() (validated) or read() and\n"
          "written by write_to_file, write_to_buffer, write_to_stream or write().");
  doc.def(nb::init<>(), "An empty document (it does not validate; use DocumentBuilder).").def_ro("unit", &o3::Document::unit,
          "The Unit of the coordinates.").def_ro("language",
                                                                     &o3::Document::language,
          "The model's language tag; empty for none.");
  // The Ro form withholds replacing the list, not editing its items: `doc.metadata[0].value = "x"`
  // reaches the record through its own setter.
  DefItemListRo<&o3::Document::metadata>(doc, "metadata",
          "The model's Metadata list.");
  DefItemListRo<&o3::Document::custom_namespaces>(doc, "custom_namespaces",
          "The XmlNamespace list declared on the model.");
  DefItemListRo<&o3::Document::base_material_groups>(doc, "base_material_groups",
          "The BaseMaterialGroup list.");
  DefItemListRo<&o3::Document::color_groups>(doc, "color_groups",
          "The ColorGroup list.");
  DefItemListRo<&o3::Document::objects>(doc, "objects",
          "The Object list.");
  DefItemListRo<&o3::Document::build_items>(doc, "build_items",
          "The BuildItem list.");
  // Takes the Python handle along with the pointer because the result needs a parent to keep
  // alive.
  doc.def_prop_ro("thumbnail", [](nb::pointer_and_handle<o3::Document> self) {
    std::optional<o3::Thumbnail>& thumbnail = self.p->thumbnail;
    // Casting the address with reference_internal gives a Thumbnail that aliases the one inside
    // the document and keeps the document alive, so setting its `content_type` changes the
    // document. The optional stores its value within the Document itself, so the range of
    // `sizeof(doc)` in DocumentStorage already covers it. An empty optional gives None and is
    // never dereferenced. nb::typed affects the signature shown to Python, not the value.
    return nb::typed<nb::object, std::optional<o3::Thumbnail>>(
        thumbnail ? nb::cast(&*thumbnail, nb::rv_policy::reference_internal, self.h) : nb::none());
  },
          "The package Thumbnail, or None.");
  DefItemListRo<&o3::Document::custom_parts>(doc, "custom_parts",
          "The CustomPart list.");
  DefItemListRo<&o3::Document::custom_relationships>(doc, "custom_relationships",
          "The CustomRelationship list.");
  DefItemListRo<&o3::Document::custom_content_types>(doc, "custom_content_types",
          "The CustomContentType list.");
  // The configuration is a member of the Document, so its address also falls in the document's own
  // range; its metadata vector is what needs separate mapping.
  doc.def_ro("production", &o3::Document::production,
          "The ProductionConfig.")
      .def("__repr__", [](const o3::Document& self) {
        // The unit appears as the integer value of its enumerator, not its name. One object placed
        // twice gives "objects=1, build_items=2".
        return "Document(unit=" + std::to_string(static_cast<int>(self.unit)) +
               ", objects=" + std::to_string(self.objects.size()) +
               ", build_items=" + std::to_string(self.build_items.size()) + ")";
      });
}

}  // namespace

// Runs after the value types are bound, in the order bindings.hpp gives, because the constructors
// above evaluate their Color and Transform defaults during registration.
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
