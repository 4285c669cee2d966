// Pickling and copying of the module's classes, and the value equality a round trip is checked by.
//
// Every value class gets __getstate__ and __setstate__, so pickle (protocol 2
// and up), copy.copy and copy.deepcopy all go through the same state. A
// record's state is the tuple of its fields in the order of its FieldsOf
// entry; records nested in it travel as records, byte strings as bytes. Mesh
// storage travels as NumPy arrays over the vertices, triangles and triangle
// properties: pickle writes their bytes whole, never a Python object per
// element. Items of list properties pickle as the values they refer to.
//
// A standalone Object (unpickled, or copied from a document's item) owns its
// mesh storage through a keep-alive tie to its Python object. WriteOptions
// pickles its progress callable along when that pickles; copies share it.
// DocumentBuilder refuses to pickle or copy: it is single-use.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>

#include "array_views.hpp"
#include "bindings.hpp"
#include "bytes.hpp"
#include "item_lists.hpp"

namespace ovelund_3mf_python {
namespace {

// ---------------------------------------------------------------------------
// The fields of each record, in the order of its state.

template <auto... Members>
struct MemberList {
  // A compile-time tuple of member pointers. RecordState, RestoreRecord and ValuesEqual each
  // unpack it with std::apply, so writing, reading and comparing a record follow one list and
  // cannot drift apart.
  static constexpr auto members = std::tuple{Members...};
};

// Declared without a definition, so a type with no entry below is an incomplete type here. That is
// what makes the Record concept false for it.
template <class T>
struct FieldsOf;

// The order of an entry is the layout of its pickles: Vec3f{1, 2, 3} becomes (1.0, 2.0, 3.0).
// Swapping two members would load existing pickles into the wrong fields without an error when the
// types agree, while adding or removing one changes the count that StateTuple checks, so older
// pickles are refused.
template <> struct FieldsOf<o3::Vec3f> : MemberList<&o3::Vec3f::x, &o3::Vec3f::y, &o3::Vec3f::z> {};
template <> struct FieldsOf<o3::IndexTriangle>
    : MemberList<&o3::IndexTriangle::v1, &o3::IndexTriangle::v2, &o3::IndexTriangle::v3> {};
template <> struct FieldsOf<o3::TriangleProperty>
    : MemberList<&o3::TriangleProperty::pid, &o3::TriangleProperty::p1, &o3::TriangleProperty::p2,
                 &o3::TriangleProperty::p3> {};
template <> struct FieldsOf<o3::Color>
    : MemberList<&o3::Color::r, &o3::Color::g, &o3::Color::b, &o3::Color::a> {};
// One member still gives a tuple, of length 1, so the state has the same shape as that of every
// other record.
template <> struct FieldsOf<o3::Transform> : MemberList<&o3::Transform::m> {};
template <> struct FieldsOf<o3::BBox> : MemberList<&o3::BBox::min, &o3::BBox::max> {};
template <> struct FieldsOf<o3::ValidationResult>
    : MemberList<&o3::ValidationResult::degenerate_count,
                 &o3::ValidationResult::out_of_range_count> {};
template <> struct FieldsOf<o3::BaseMaterial>
    : MemberList<&o3::BaseMaterial::name, &o3::BaseMaterial::display_color> {};
template <> struct FieldsOf<o3::BaseMaterialGroup>
    : MemberList<&o3::BaseMaterialGroup::id, &o3::BaseMaterialGroup::materials> {};
template <> struct FieldsOf<o3::ColorGroup>
    : MemberList<&o3::ColorGroup::id, &o3::ColorGroup::colors> {};
template <> struct FieldsOf<o3::Metadata>
    : MemberList<&o3::Metadata::name, &o3::Metadata::value, &o3::Metadata::type> {};
template <> struct FieldsOf<o3::XmlNamespace>
    : MemberList<&o3::XmlNamespace::prefix, &o3::XmlNamespace::uri> {};
template <> struct FieldsOf<o3::Component>
    : MemberList<&o3::Component::object_id, &o3::Component::transform> {};
template <> struct FieldsOf<o3::BuildItem>
    : MemberList<&o3::BuildItem::object_id, &o3::BuildItem::transform,
                 &o3::BuildItem::partnumber, &o3::BuildItem::uuid> {};
template <> struct FieldsOf<o3::Thumbnail>
    : MemberList<&o3::Thumbnail::data, &o3::Thumbnail::content_type> {};
template <> struct FieldsOf<o3::CustomPart>
    : MemberList<&o3::CustomPart::path_in_zip, &o3::CustomPart::content_type,
                 &o3::CustomPart::data> {};
template <> struct FieldsOf<o3::CustomRelationship>
    : MemberList<&o3::CustomRelationship::source_part, &o3::CustomRelationship::id,
                 &o3::CustomRelationship::type, &o3::CustomRelationship::target> {};
template <> struct FieldsOf<o3::CustomContentType>
    : MemberList<&o3::CustomContentType::extension, &o3::CustomContentType::content_type> {};
template <> struct FieldsOf<o3::Document::ProductionConfig>
    : MemberList<&o3::Document::ProductionConfig::enabled,
                 &o3::Document::ProductionConfig::assembly_build_transform,
                 &o3::Document::ProductionConfig::merge_objects,
                 &o3::Document::ProductionConfig::external_model_metadata> {};
template <> struct FieldsOf<o3::WatermarkConfig>
    : MemberList<&o3::WatermarkConfig::payload, &o3::WatermarkConfig::key,
                 &o3::WatermarkConfig::repetition, &o3::WatermarkConfig::anchor> {};
template <> struct FieldsOf<o3::WatermarkResult>
    : MemberList<&o3::WatermarkResult::has_l2_signature, &o3::WatermarkResult::has_l1_payload,
                 &o3::WatermarkResult::payload_truncated, &o3::WatermarkResult::payload,
                 &o3::WatermarkResult::anchor> {};
template <> struct FieldsOf<o3::WatermarkFit>
    : MemberList<&o3::WatermarkFit::embedded, &o3::WatermarkFit::payload_bytes,
                 &o3::WatermarkFit::truncated, &o3::WatermarkFit::repetition,
                 &o3::WatermarkFit::anchor, &o3::WatermarkFit::spread> {};
template <> struct FieldsOf<o3::ThumbnailOptions>
    : MemberList<&o3::ThumbnailOptions::width, &o3::ThumbnailOptions::height,
                 &o3::ThumbnailOptions::view> {};
// The progress callable follows these fields in the state (see WriteOptionsState).
template <> struct FieldsOf<o3::WriteOptions>
    : MemberList<&o3::WriteOptions::compression, &o3::WriteOptions::compression_threshold,
                 &o3::WriteOptions::deflate_level, &o3::WriteOptions::deterministic,
                 &o3::WriteOptions::compact_xml, &o3::WriteOptions::vertex_precision,
                 &o3::WriteOptions::watermark, &o3::WriteOptions::slicer_colors,
                 &o3::WriteOptions::rendered_thumbnail> {};

// True just for types with a FieldsOf entry. ValuesEqual uses it to choose between going field by
// field and plain ==.
template <class T>
concept Record = requires { FieldsOf<T>::members; };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

constexpr size_t kWriteOptionsFields = std::tuple_size_v<decltype(FieldsOf<o3::WriteOptions>::members)>;

// ---------------------------------------------------------------------------
// Field values to and from their state, and field equality.

template <class V>
nb::object FieldState(const V& value) {
  // Has to come before the general vector case, which would also match and would turn a byte
  // vector into a list with one Python int per byte.
  if constexpr (std::is_same_v<V, std::vector<uint8_t>>) {
    return VectorToBytes(value);
  } else if constexpr (IsVector<V>::value) {
    nb::list items;
    // Each item is cast with a copy, so the list does not refer back into the record and later
    // changes to the record leave the state as it was. An item of a bound class is then pickled
    // through its own __getstate__. An empty vector gives an empty list.
    for (const auto& item : value) items.append(nb::cast(item, nb::rv_policy::copy));
    return items;
  } else {
    // The copy policy gives a nested record a Python object of its own rather than a reference
    // into `value`.
    return nb::cast(value, nb::rv_policy::copy);
  }
}

template <class V>
void RestoreField(V& field, nb::handle state) {
  // The branches mirror those of FieldState in the same order; a change to how one side represents
  // a type needs the same change on the other. A value of the wrong Python type makes the cast
  // throw, which ends the restore.
  if constexpr (std::is_same_v<V, std::vector<uint8_t>>) {
    field = BytesToVector(nb::cast<nb::bytes>(state));
  } else if constexpr (IsVector<V>::value) {
    field = CopyItems<typename V::value_type>(state);
  } else {
    field = nb::cast<V>(state);
  }
}

template <class V>
bool ValuesEqual(const V& a, const V& b) {
  if constexpr (IsVector<V>::value) {
    // Order and length both count: {a, b} differs from {b, a} and from {a}. Two empty vectors are
    // equal.
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) { return ValuesEqual(x, y); });
  } else if constexpr (IsOptional<V>::value) {
    // Two empty optionals are equal and an empty one never equals a filled one. Once the
    // has_value() results agree, testing `a` alone is enough to know that both can be
    // dereferenced.
    return a.has_value() == b.has_value() && (!a || ValuesEqual(*a, *b));
  } else if constexpr (Record<V>) {
    // The && fold stops at the first field that differs, so fields listed early in FieldsOf are
    // the cheapest way to tell two records apart.
    return std::apply(
        [&](auto... member) { return (ValuesEqual(a.*member, b.*member) && ...); },
        FieldsOf<V>::members);
  } else {
    return a == b;
  }
}

// The tuple `state` after checking that it holds `count` values.
nb::tuple StateTuple(nb::handle state, size_t count, const char* type_name) {
  // The tuple test comes first because nb::len raises its own, less helpful error for an object
  // without a length. The count must match exactly: two values for a Vec3f give
  // "Vec3f.__setstate__: expected a tuple of 3 values".
  if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != count) {
    throw nb::type_error((std::string(type_name) + ".__setstate__: expected a tuple of " +
                          std::to_string(count) + " values, as __getstate__ returns")
                             .c_str());
  }
  // Borrowing takes a new reference, so the tuple stays alive while its values are being read,
  // whatever the caller does with its handle.
  return nb::borrow<nb::tuple>(state);
}

template <Record T>
nb::tuple RecordState(const T& record) {
  // The pack expands in FieldsOf order, one tuple slot per member: a Color gives the four values
  // (r, g, b, a).
  return std::apply([&](auto... member) { return nb::make_tuple(FieldState(record.*member)...); },
                    FieldsOf<T>::members);
}

// Fills the fields of `record` from the first values of `state`.
template <Record T>
void RestoreRecord(T& record, const nb::tuple& state) {
  // The fold over the comma operator runs strictly left to right, so the first member reads
  // state[0], the second state[1] and so on. Passing the same expressions as function arguments
  // would not guarantee that order. The length is not checked here; callers pass a tuple that
  // StateTuple has accepted.
  size_t index = 0;
  std::apply([&](auto... member) { (RestoreField(record.*member, state[index++]), ...); },
             FieldsOf<T>::members);
}

template <Record T>
T RecordFromState(nb::handle state, const char* type_name) {
  // Counted from the FieldsOf entry at compile time, so the expected length follows the list
  // without a second number to maintain.
  constexpr size_t kCount = std::tuple_size_v<decltype(FieldsOf<T>::members)>;
  // The value is built in a local. If a field fails to convert, the exception leaves before the
  // caller has constructed anything in the Python object.
  T record{};
  RestoreRecord(record, StateTuple(state, kCount, type_name));
  return record;
}

// ---------------------------------------------------------------------------
// Methods added to the classes bound elsewhere.

template <class T, class Func, class... Extra>
void DefMethod(const char* name, Func&& function, const Extra&... extra) {
  // Attaches the function to a Python class that already exists, found through nb::type<T>(). T
  // must therefore have been registered with nanobind before this runs.
  nb::cpp_function_def<T>(std::forward<Func>(function), nb::scope(nb::type<T>()), nb::name(name),
                          nb::is_method(), extra...);
}

constexpr const char* kGetStateDoc =
    "The state pickle and copy use: a tuple of plain values, records, bytes and arrays.";
constexpr const char* kSetStateDoc = "Restores the value __getstate__ gave.";
constexpr const char* kEqualDoc = "Whether the two hold equal values, field by field.";

template <class T>
void DefValueEquality() {
  // Compares in C++ through the FieldsOf entry, so nested records are compared by their listed
  // fields too, not through their Python __eq__.
  DefMethod<T>(
      "__eq__", [](const T& a, const T& b) { return ValuesEqual(a, b); }, nb::arg("other"),
      kEqualDoc);
}

template <Record T>
void DefRecordPickling(const char* type_name) {
  DefMethod<T>("__getstate__", [](const T& self) { return RecordState(self); }, kGetStateDoc);
  // pickle and copy create the object without running __init__, so `self` is raw storage with no T
  // in it yet. Placement new constructs the value there; an assignment would act on an object that
  // was never constructed. The lambda keeps just the pointer `type_name`, which must stay valid as
  // long as the class does, as the string literals in BindPickling do.
  DefMethod<T>(
      "__setstate__",
      [type_name](T& self, nb::handle state) { new (&self) T(RecordFromState<T>(state, type_name)); },
      nb::arg("state"), kSetStateDoc);
}

// ---------------------------------------------------------------------------
// Mesh storage as arrays.

static_assert(sizeof(o3::TriangleProperty) == 4 * sizeof(uint32_t) &&
              std::is_standard_layout_v<o3::TriangleProperty>);

using PropertyArray = nb::ndarray<nb::numpy, const uint32_t, nb::shape<-1, 4>, nb::c_contig>;
using VertexRows = nb::ndarray<const float, nb::shape<-1, 3>, nb::c_contig, nb::device::cpu>;
using TriangleRows = nb::ndarray<const uint32_t, nb::shape<-1, 3>, nb::c_contig, nb::device::cpu>;
using PropertyRows = nb::ndarray<const uint32_t, nb::shape<-1, 4>, nb::c_contig, nb::device::cpu>;

// Views the properties as rows of four uint32 values without copying, which the static_assert on
// size and layout above makes possible. Two properties become an array of shape (2, 4) over the
// same 32 bytes. The array holds a reference to `owner`, which must keep those bytes alive and in
// place.
PropertyArray PropertyRowsOf(std::span<const o3::TriangleProperty> rows, nb::handle owner) {
  // An empty span may have a null data pointer, so an array of shape (0, 4) points at this static
  // row instead. With no rows, none of it is ever read.
  static const uint32_t kNoRows[4] = {};
  const uint32_t* data = rows.empty() ? kNoRows : reinterpret_cast<const uint32_t*>(rows.data());
  return PropertyArray(data, {rows.size(), 4}, owner);
}

// The three arrays over `view`'s storage, which `owner` keeps alive.
nb::tuple MeshArrays(const o3::MeshView& view, nb::handle owner) {
  // Nothing is copied on this side. The copy is made when ElementsOf reads the arrays back, which
  // is why a mesh made by copy.copy does not share storage with its source.
  return nb::make_tuple(RowsOfThree<VertexArray, float>(view.vertices, owner),
                        RowsOfThree<TriangleArray, uint32_t>(view.triangles, owner),
                        PropertyRowsOf(view.triangle_properties, owner));
}

// Copies an array into a vector of its own, so the result does not depend on the array or its
// owner afterwards. `Rows` fixes the column count and scalar type and leaves the number of rows
// open; `what` names the array in the error.
template <class Element, class Rows>
std::vector<Element> ElementsOf(nb::handle array, const char* what) {
  Rows rows;
  if (!nb::try_cast(array, rows)) {
    throw nb::type_error((std::string(what) + ": expected a C-contiguous array of rows, as "
                                              "__getstate__ returns")
                             .c_str());
  }
  std::vector<Element> elements(rows.shape(0));
  // Element is a trivially copyable row of Scalar (see array_views.hpp).
  static_assert(std::is_trivially_copyable_v<Element>);
  // An empty vector may have a null data(), and memcpy must not be given a null pointer even for
  // zero bytes. Otherwise the rows go over in one block: 10 triangle properties of 16 bytes are
  // 160 bytes.
  if (!elements.empty()) {
    std::memcpy(static_cast<void*>(elements.data()), rows.data(), elements.size() * sizeof(Element));
  }
  return elements;
}

// A mesh of the three arrays MeshArrays gave, starting at `first` in `state`.
o3::Mesh MeshFromArrays(const nb::tuple& state, size_t first) {
  // Reads state[first] to state[first + 2], so the caller must have checked that the tuple reaches
  // that far. `first` is 0 for a Mesh state and kObjectMeshAt for an Object state.
  o3::Mesh mesh;
  mesh.vertices = ElementsOf<o3::Vec3f, VertexRows>(state[first], "vertices");
  mesh.triangles = ElementsOf<o3::IndexTriangle, TriangleRows>(state[first + 1], "triangles");
  mesh.triangle_properties =
      ElementsOf<o3::TriangleProperty, PropertyRows>(state[first + 2], "triangle_properties");
  return mesh;
}

void BindMeshPickling() {
  DefMethod<o3::Mesh>(
      "__getstate__",
      [](nb::pointer_and_handle<o3::Mesh> self) {
        // Through the anchors of the list items: replacing a list later
        // leaves these arrays with the contents they had.
        o3::Mesh& mesh = *self.p;
        return nb::make_tuple(
            RowsOfThree<VertexArray, float>(std::span<const o3::Vec3f>(mesh.vertices),
                                            AnchorFor(self.h, &mesh.vertices)),
            RowsOfThree<TriangleArray, uint32_t>(std::span<const o3::IndexTriangle>(mesh.triangles),
                                                 AnchorFor(self.h, &mesh.triangles)),
            PropertyRowsOf(mesh.triangle_properties, AnchorFor(self.h, &mesh.triangle_properties)));
      },
      "The state pickle and copy use: the vertices (float32), triangles (uint32) and\n"
      "triangle properties (uint32, 4 columns) as arrays over the mesh's storage.");
  DefMethod<o3::Mesh>(
      "__setstate__",
      [](o3::Mesh& self, nb::handle state) {
        // The length is checked before any array is read, and the new mesh owns copies of all
        // three arrays.
        new (&self) o3::Mesh(MeshFromArrays(StateTuple(state, 3, "Mesh"), 0));
      },
      nb::arg("state"), kSetStateDoc);
  DefMethod<o3::Mesh>(
      "__eq__",
      [](const o3::Mesh& a, const o3::Mesh& b) {
        return a.vertices == b.vertices && a.triangles == b.triangles &&
               a.triangle_properties == b.triangle_properties;
      },
      nb::arg("other"), "Whether the two hold equal vertices, triangles and "
      "triangle properties.");
}

// ---------------------------------------------------------------------------
// Objects: their fields with their mesh as arrays.

constexpr size_t kObjectStateSize = 13;
// The 13 slots are id, name, type and partnumber at 0 to 3, the mesh arrays at 4 to 6, then
// components, pid, pindex, metadata, component_transform and uuid at 7 to 12. ObjectState writes
// these positions and ObjectFromState reads them by number, so both must change together, along
// with the size.
constexpr size_t kObjectMeshAt = 4;  // where the three mesh arrays start

// `owner` is the Python object that keeps the mesh storage alive: the Object itself when it is
// pickled alone, the Document when DocumentState calls this.
nb::tuple ObjectState(const o3::Object& object, nb::handle owner) {
  const nb::tuple mesh = MeshArrays(object.mesh, owner);
  return nb::make_tuple(object.id, object.name, object.type, object.partnumber, mesh[0], mesh[1],
                        mesh[2], FieldState(object.components), object.pid, object.pindex,
                        FieldState(object.metadata), object.component_transform, object.uuid);
}

// The object of `state`, its mesh viewing `storage`, which receives the arrays.
o3::Object ObjectFromState(nb::handle object_state, o3::Mesh& storage) {
  const nb::tuple state = StateTuple(object_state, kObjectStateSize, "Object");
  o3::Object object;
  RestoreField(object.id, state[0]);
  RestoreField(object.name, state[1]);
  RestoreField(object.type, state[2]);
  RestoreField(object.partnumber, state[3]);
  RestoreField(object.components, state[7]);
  RestoreField(object.pid, state[8]);
  RestoreField(object.pindex, state[9]);
  RestoreField(object.metadata, state[10]);
  RestoreField(object.component_transform, state[11]);
  RestoreField(object.uuid, state[12]);
  // Storage is filled before the view is taken, because the assignment replaces its vectors and an
  // earlier view would refer to the old contents. From here on the object depends on `storage`,
  // which must outlive it and keep its arrays unchanged.
  storage = MeshFromArrays(state, kObjectMeshAt);
  object.mesh = storage.View();
  return object;
}

// The meshes are views, so their elements are compared rather than where they point; objects over
// separate but identical storage are equal. The && chain tries the small fields first, so a
// different id or name avoids walking the mesh.
bool ObjectsEqual(const o3::Object& a, const o3::Object& b) {
  return a.id == b.id && a.name == b.name && a.type == b.type && a.partnumber == b.partnumber &&
         std::ranges::equal(a.mesh.vertices, b.mesh.vertices) &&
         std::ranges::equal(a.mesh.triangles, b.mesh.triangles) &&
         std::ranges::equal(a.mesh.triangle_properties, b.mesh.triangle_properties) &&
         ValuesEqual(a.components, b.components) && a.pid == b.pid && a.pindex == b.pindex &&
         ValuesEqual(a.metadata, b.metadata) && a.component_transform == b.component_transform &&
         a.uuid == b.uuid;
}

void BindObjectPickling() {
  DefMethod<o3::Object>(
      "__getstate__",
      [](nb::pointer_and_handle<o3::Object> self) { return ObjectState(*self.p, self.h); },
      "The state pickle and copy use: the object's fields, its mesh as three arrays.");
  DefMethod<o3::Object>(
      "__setstate__",
      [](nb::pointer_and_handle<o3::Object> self, nb::handle state) {
        // A standalone object: its Python object keeps the mesh storage.
        auto storage = std::make_unique<o3::Mesh>();
        // The mesh is on the heap because the object's view into it must outlive this call. Until
        // release() below, the unique_ptr frees it if restoring a field throws. Moving the object
        // afterwards leaves the mesh where it is, so the view still holds.
        o3::Object object = ObjectFromState(state, *storage);
        new (self.p) o3::Object(std::move(object));
        // Hands the mesh over to the Python object: the callback deletes it when that object is
        // destroyed.
        nb::keep_alive_cb(self.h, storage.release(),
                          [](void* mesh) noexcept { delete static_cast<o3::Mesh*>(mesh); });
      },
      nb::arg("state"), kSetStateDoc);
  DefMethod<o3::Object>("__eq__", &ObjectsEqual, nb::arg("other"),
                        "Whether the two hold equal fields and equal mesh contents.");
}

// ---------------------------------------------------------------------------
// Documents: their records, with every object's mesh as arrays.

constexpr size_t kDocumentStateSize = 13;

nb::tuple DocumentState(const o3::Document& doc, nb::handle owner) {
  nb::list objects;
  // Objects go in as plain 13-value tuples, not as Object instances. Restored as instances, each
  // would own its mesh separately; as tuples, DocumentFromState can collect the meshes in the
  // document's own storage.
  for (const o3::Object& object : doc.objects) objects.append(ObjectState(object, owner));
  nb::object thumbnail = doc.thumbnail ? FieldState(*doc.thumbnail) : nb::none();
  return nb::make_tuple(doc.unit, doc.language, FieldState(doc.metadata),
                        FieldState(doc.custom_namespaces), FieldState(doc.base_material_groups),
                        FieldState(doc.color_groups), objects, FieldState(doc.build_items),
                        thumbnail, FieldState(doc.custom_parts),
                        FieldState(doc.custom_relationships), FieldState(doc.custom_content_types),
                        FieldState(doc.production));
}

// Positions follow DocumentState: objects are at 6 and the thumbnail at 8, the two slots that
// RestoreField does not handle. A new record needs a slot in both functions and a larger
// kDocumentStateSize.
o3::Document DocumentFromState(nb::handle document_state) {
  const nb::tuple state = StateTuple(document_state, kDocumentStateSize, "Document");
  o3::Document doc;
  RestoreField(doc.unit, state[0]);
  RestoreField(doc.language, state[1]);
  RestoreField(doc.metadata, state[2]);
  RestoreField(doc.custom_namespaces, state[3]);
  RestoreField(doc.base_material_groups, state[4]);
  RestoreField(doc.color_groups, state[5]);
  const nb::object objects = state[6];
  doc.objects.reserve(nb::len(objects));
  // Each restored object views a mesh held in this container. Reserving for the full count, say 3
  // meshes for 3 objects, means that adding later meshes does not relocate the ones already
  // viewed.
  doc.owned_meshes.reserve(nb::len(objects));
  for (nb::handle object_state : objects) {
    // The mesh is added first so that it is filled and viewed in its final place; viewing a local
    // mesh and storing it afterwards would tie the view to the local. Mesh i belongs to object i.
    doc.owned_meshes.emplace_back();
    doc.objects.push_back(ObjectFromState(object_state, doc.owned_meshes.back()));
  }
  RestoreField(doc.build_items, state[7]);
  // None stands for a document without a thumbnail and leaves the optional empty.
  if (!state[8].is_none()) doc.thumbnail = nb::cast<o3::Thumbnail>(state[8]);
  RestoreField(doc.custom_parts, state[9]);
  RestoreField(doc.custom_relationships, state[10]);
  RestoreField(doc.custom_content_types, state[11]);
  RestoreField(doc.production, state[12]);
  return doc;
}

// The order of objects and records counts. The owned_meshes container is left out: meshes are
// compared through the objects that view them, so two documents that store equal meshes
// differently are still equal.
bool DocumentsEqual(const o3::Document& a, const o3::Document& b) {
  const bool thumbnails_equal =
      a.thumbnail.has_value() == b.thumbnail.has_value() &&
      (!a.thumbnail || ValuesEqual(*a.thumbnail, *b.thumbnail));
  return a.unit == b.unit && a.language == b.language && ValuesEqual(a.metadata, b.metadata) &&
         ValuesEqual(a.custom_namespaces, b.custom_namespaces) &&
         ValuesEqual(a.base_material_groups, b.base_material_groups) &&
         ValuesEqual(a.color_groups, b.color_groups) &&
         std::ranges::equal(a.objects, b.objects, &ObjectsEqual) &&
         ValuesEqual(a.build_items, b.build_items) && thumbnails_equal &&
         ValuesEqual(a.custom_parts, b.custom_parts) &&
         ValuesEqual(a.custom_relationships, b.custom_relationships) &&
         ValuesEqual(a.custom_content_types, b.custom_content_types) &&
         ValuesEqual(a.production, b.production);
}

void BindDocumentPickling() {
  DefMethod<o3::Document>(
      "__getstate__",
      [](nb::pointer_and_handle<o3::Document> self) { return DocumentState(*self.p, self.h); },
      "The state pickle and copy use: the document's records, every object's mesh as\n"
      "arrays over the document's storage.");
  DefMethod<o3::Document>(
      "__setstate__",
      [](o3::Document& self, nb::handle state) { new (&self) o3::Document(DocumentFromState(state)); },
      nb::arg("state"), kSetStateDoc);
  DefMethod<o3::Document>("__eq__", &DocumentsEqual, nb::arg("other"),
                          "Whether the two hold equal records and objects (meshes compared by "
                          "contents).");
}

// ---------------------------------------------------------------------------
// WriteOptions: its fields, then the progress callable or None.

// The progress callable, after checking that pickle can write it.
nb::object PicklableProgress(const o3::WriteOptions& options) {
  // No callable is stored as None, which WriteOptionsFromState reads back as an unset progress.
  if (!options.progress) return nb::none();
  nb::object progress = nb::cast(options.progress);
  try {
    // A trial run whose bytes are thrown away. It makes a callable that cannot be pickled fail
    // here, with an error that names it, and raise_from keeps pickle's own error as the cause.
    nb::module_::import_("pickle").attr("dumps")(progress);
  } catch (nb::python_error& error) {
    nb::raise_from(error, PyExc_TypeError,
                   "WriteOptions cannot be pickled: its progress callable %R does not pickle. "
                   "Set progress to None or to a callable pickle can write (a function "
                   "defined at module level, or a functools.partial of one); copies of the "
                   "options share it.",
                   progress.ptr());
  }
  return progress;
}

nb::tuple WriteOptionsState(const o3::WriteOptions& options) {
  // The state is nested: a pair whose first value is the tuple of the 9 listed fields and whose
  // second is the callable or None.
  return nb::make_tuple(RecordState(options), PicklableProgress(options));
}

o3::WriteOptions WriteOptionsFromState(nb::handle options_state) {
  const nb::tuple state = StateTuple(options_state, 2, "WriteOptions");
  // Both levels are checked, the pair for 2 values above and the inner tuple for 9 here. The
  // progress member is not in the field list, so it stays unset until the next line.
  o3::WriteOptions options = RecordFromState<o3::WriteOptions>(state[0], "WriteOptions");
  if (!state[1].is_none()) options.progress = nb::cast<decltype(options.progress)>(state[1]);
  return options;
}

// ValuesEqual covers just the members in FieldsOf, so the callable is compared separately, with
// Python's ==. Two unset callables compare as None to None and are equal; a set one and an unset
// one compare the callable with None.
bool WriteOptionsEqual(const o3::WriteOptions& a, const o3::WriteOptions& b) {
  auto callable = [](const o3::WriteOptions& options) {
    return options.progress ? nb::cast(options.progress) : nb::none();
  };
  return ValuesEqual(a, b) && callable(a).equal(callable(b));
}

void BindWriteOptionsPickling() {
  using Options = o3::WriteOptions;
  DefMethod<Options>("__getstate__", &WriteOptionsState,
                     "The state pickle uses: the options' fields, then the progress callable or "
                     "None. TypeError when the callable does not pickle.");
  DefMethod<Options>(
      "__setstate__", [](Options& self, nb::handle state) { new (&self) Options(WriteOptionsFromState(state)); },
      nb::arg("state"), kSetStateDoc);
  // Copying directly in C++ bypasses __getstate__ and its trial pickle, so options whose progress
  // is a lambda or a closure can still be copied.
  DefMethod<Options>(
      "__copy__", [](const Options& self) { return self; },
      "A copy sharing the progress callable.");
  // copy.deepcopy passes its memo, which is ignored because nothing in the options is deep-copied
  // through Python.
  DefMethod<Options>(
      "__deepcopy__", [](const Options& self, nb::handle) { return self; }, nb::arg("memo"),
      "A copy sharing the progress callable (the rest are values).");
  DefMethod<Options>("__eq__", &WriteOptionsEqual, nb::arg("other"),
                     "Whether the two hold equal fields and the same (or equal) progress "
                     "callable.");
}

// ---------------------------------------------------------------------------
// DocumentBuilder: single-use, so neither pickled nor copied.

void BindBuilderRefusal() {
  // pickle, copy.copy and copy.deepcopy all turn to __reduce_ex__ for a class without copy hooks
  // of its own, so this one method stops all three before any state is asked for.
  DefMethod<o3::DocumentBuilder>(
      "__reduce_ex__",
      [](const o3::DocumentBuilder&, int) -> nb::object {
        throw nb::type_error(
            "DocumentBuilder cannot be pickled or copied: it is single-use and holds a document "
            "under construction. Pickle or copy the Document that build() returns instead.");
      },
      nb::arg("protocol"), "Refuses: a DocumentBuilder is neither pickled nor copied.");
}

}  // namespace

// Call this after the classes are bound, since each definition is added to an existing Python
// type. The names passed below appear in the TypeError for a malformed state.
void BindPickling(nb::module_&) {
  DefRecordPickling<o3::Vec3f>("Vec3f");
  DefRecordPickling<o3::IndexTriangle>("IndexTriangle");
  DefRecordPickling<o3::TriangleProperty>("TriangleProperty");
  DefRecordPickling<o3::Color>("Color");
  DefRecordPickling<o3::Transform>("Transform");
  DefRecordPickling<o3::BBox>("BBox");
  DefRecordPickling<o3::ValidationResult>("ValidationResult");
  DefRecordPickling<o3::BaseMaterial>("BaseMaterial");
  DefRecordPickling<o3::BaseMaterialGroup>("BaseMaterialGroup");
  DefRecordPickling<o3::ColorGroup>("ColorGroup");
  DefRecordPickling<o3::Metadata>("Metadata");
  DefRecordPickling<o3::XmlNamespace>("XmlNamespace");
  DefRecordPickling<o3::Component>("Component");
  DefRecordPickling<o3::BuildItem>("BuildItem");
  DefRecordPickling<o3::Thumbnail>("Thumbnail");
  DefRecordPickling<o3::CustomPart>("CustomPart");
  DefRecordPickling<o3::CustomRelationship>("CustomRelationship");
  DefRecordPickling<o3::CustomContentType>("CustomContentType");
  DefRecordPickling<o3::Document::ProductionConfig>("ProductionConfig");
  DefRecordPickling<o3::WatermarkConfig>("WatermarkConfig");
  DefRecordPickling<o3::WatermarkResult>("WatermarkResult");
  DefRecordPickling<o3::WatermarkFit>("WatermarkFit");
  DefRecordPickling<o3::ThumbnailOptions>("ThumbnailOptions");
  // Equality where the bindings have none yet; the others compare the same fields.
  DefValueEquality<o3::BBox>();
  DefValueEquality<o3::ValidationResult>();
  DefValueEquality<o3::BaseMaterial>();
  DefValueEquality<o3::BaseMaterialGroup>();
  DefValueEquality<o3::ColorGroup>();
  DefValueEquality<o3::Metadata>();
  DefValueEquality<o3::XmlNamespace>();
  DefValueEquality<o3::Component>();
  DefValueEquality<o3::BuildItem>();
  DefValueEquality<o3::Thumbnail>();
  DefValueEquality<o3::CustomPart>();
  DefValueEquality<o3::CustomRelationship>();
  DefValueEquality<o3::CustomContentType>();
  DefValueEquality<o3::Document::ProductionConfig>();
  DefValueEquality<o3::WatermarkConfig>();
  DefValueEquality<o3::WatermarkResult>();
  DefValueEquality<o3::ThumbnailOptions>();
  // These types need more than their field list: Mesh, Object and Document carry array storage,
  // and WriteOptions carries a callable. Each therefore defines its own state and equality instead
  // of using the generic pair above.
  BindMeshPickling();
  BindObjectPickling();
  BindDocumentPickling();
  BindWriteOptionsPickling();
  BindBuilderRefusal();
}

}  // namespace ovelund_3mf_python
