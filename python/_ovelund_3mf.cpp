// The Python extension module _ovelund_3mf: nanobind bindings over the public API.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/array.h>
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/function.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovelund_3mf/ovelund_3mf.hpp"

namespace nb = nanobind;
namespace o3 = ovelund_3mf;

namespace {

// ---------------------------------------------------------------------------
// Text and bytes
// ---------------------------------------------------------------------------

std::string FloatText(float value) { return std::to_string(value); }

// Joins the three numbers in the fixed form of std::to_string, which has six decimals: {1, 2.5, 0}
// gives "1.000000, 2.500000, 0.000000". It adds no brackets, because the Vec3f and BBox
// representations put their own around it.
std::string Vec3Text(const o3::Vec3f& v) {
  return FloatText(v.x) + ", " + FloatText(v.y) + ", " + FloatText(v.z);
}

std::string YesNo(bool flag) { return flag ? "yes" : "no"; }

// Copies the bytes, so the result no longer depends on the Python object and can be stored in a
// record or read without the interpreter lock. An empty bytes object gives begin == end and so an
// empty vector.
std::vector<uint8_t> BytesToVector(const nb::bytes& data) {
  const auto* begin = static_cast<const uint8_t*>(data.data());
  return std::vector<uint8_t>(begin, begin + data.size());
}

nb::bytes VectorToBytes(const std::vector<uint8_t>& data) {
  return nb::bytes(data.data(), data.size());
}

// Borrows instead of copying: the span is valid only as long as the bytes object is referenced.
// The detection functions use it because a whole package can be large, and their argument stays
// referenced until the call returns.
std::span<const uint8_t> BytesView(const nb::bytes& data) {
  return {static_cast<const uint8_t*>(data.data()), data.size()};
}

// ---------------------------------------------------------------------------
// Documents being written
//
// The write functions read the document in place without the interpreter
// lock. Python can still reach the document's records through the items of
// its list properties (and the records nested in them), so every binding that
// changes a record first checks that the record does not lie in a document a
// write is reading, and refuses the change if it does. Several writes of one
// document may run at once: they only read. The registry is only touched with
// the interpreter lock held.
// ---------------------------------------------------------------------------

constexpr const char* kBeingWrittenMessage =
    "Document is being written: it cannot be changed until the write returns";

// The memory of one document that Python can change: the document itself and
// the storage of every vector whose items the bindings hand out.
class DocumentStorage {
 public:
  // Records addresses, not contents, so the map is right only while none of these vectors
  // reallocates. That holds because it is built for a document that is registered as being
  // written, and the setters refuse changes to such a document.
  explicit DocumentStorage(const o3::Document& doc) {
    // This one range covers whatever the document holds by value, including the thumbnail inside
    // its optional and the production settings. The vectors need ranges of their own, since their
    // elements live in separate heap blocks.
    Add(&doc, sizeof(doc));
    AddVector(doc.metadata);
    AddVector(doc.custom_namespaces);
    AddVector(doc.base_material_groups);
    // Each group's materials are a further allocation outside the block of groups, so the outer
    // range does not contain them. The same goes for the components and metadata of the objects
    // below. A new list property on a nested record needs its vector added here, or its items
    // could be changed during a write.
    for (const o3::BaseMaterialGroup& group : doc.base_material_groups) {
      AddVector(group.materials);
    }
    AddVector(doc.objects);
    for (const o3::Object& object : doc.objects) {
      AddVector(object.components);
      AddVector(object.metadata);
    }
    AddVector(doc.build_items);
    AddVector(doc.custom_parts);
    AddVector(doc.custom_relationships);
    AddVector(doc.custom_content_types);
    AddVector(doc.production.external_model_metadata);
    // Holds() searches by bisection and needs the ranges ordered by start address. Separate
    // allocations do not overlap, so that order is enough to leave one candidate range for an
    // address.
    std::sort(ranges_.begin(), ranges_.end());
  }

  // Finds the last range that starts at or before the address and tests its end. With ranges [100,
  // 200) and [300, 340), address 150 picks the first and 150 < 200 holds; address 250 picks the
  // first too, but 250 < 200 fails; address 50 has no range before it, so the answer is false.
  bool Holds(const void* record) const {
    const auto address = reinterpret_cast<uintptr_t>(record);
    // The largest possible end makes a range that starts exactly at the address sort before the
    // search key. For address 100, {100, 200} is less than {100, UINTPTR_MAX}, so std::prev gives
    // that range; without this the first element of a vector would be missed.
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), Range{address, UINTPTR_MAX});
    return after != ranges_.begin() && address < std::prev(after)->second;
  }

 private:
  using Range = std::pair<uintptr_t, uintptr_t>;  // [begin, end) addresses

  void Add(const void* begin, size_t bytes) {
    const auto address = reinterpret_cast<uintptr_t>(begin);
    ranges_.emplace_back(address, address + bytes);
  }

  // Covers the elements in use, not the spare capacity, as items are handed out for existing
  // elements. An empty vector has no items to protect and may have a null data pointer, so it adds
  // no range.
  template <class T>
  void AddVector(const std::vector<T>& items) {
    if (!items.empty()) {
      Add(items.data(), items.size() * sizeof(T));
    }
  }

  // Sorted by start and free of overlaps once the constructor is done; Holds() depends on both.
  std::vector<Range> ranges_;
};

// One write in progress. The storage map is made on the first check that
// needs it, so a write that no change attempt meets costs nothing extra.
struct WriteInProgress {
  // Tells apart several writes of the same document, for which the `doc` pointer would be equal.
  uint64_t serial = 0;
  // Not owned: the function that opened the WritingScope has to keep the document alive until the
  // scope ends.
  const o3::Document* doc = nullptr;
  // Empty until RequireNotBeingWritten first meets this write. After that it is reused for later
  // checks, which is valid because the document's vectors stay where they are until the write
  // ends.
  std::optional<DocumentStorage> storage;
};

// The vector is created on first use and is not destroyed, so it stays usable while static objects
// are torn down at process exit. Access has no lock of its own; callers must hold the interpreter
// lock.
std::vector<WriteInProgress>& WritesInProgress() {
  static auto* writes = new std::vector<WriteInProgress>();
  return *writes;
}

// Refuses to change `record` while it belongs to a document being written.
void RequireNotBeingWritten(const void* record) {
  // Goes through the running writes in turn; one document may be listed more than once, and a
  // single hit is enough to refuse. The test is by address, so a record that Python made itself,
  // or an item detached from its list, lies in no range and may be changed freely.
  for (WriteInProgress& write : WritesInProgress()) {
    // Building the map reads the document while another thread may be writing it out, which works
    // because both sides just read. The interpreter lock keeps two checks from filling the same
    // entry at once.
    if (!write.storage) {
      write.storage.emplace(*write.doc);
    }
    if (write.storage->Holds(record)) {
      // Thrown before the caller has touched anything, so a refused change leaves the record as it
      // was. Python receives it as InputError, a ValueError.
      throw o3::InputError(kBeingWrittenMessage);
    }
  }
}

// Marks `doc` as being written for the lifetime of the scope. Create it with
// the interpreter lock held and release the lock inside it, so that the mark
// is removed only after the lock is taken back.
class WritingScope {
 public:
  explicit WritingScope(const o3::Document& doc) : serial_(NextSerial()) {
    WritesInProgress().push_back(WriteInProgress{serial_, &doc, std::nullopt});
  }
  // Removes the entry by serial, not by document. If writes 1 and 2 run on one document and write
  // 1 ends first, entry 2 stays and the document remains closed to changes until write 2 ends as
  // well.
  ~WritingScope() {
    std::erase_if(WritesInProgress(),
                  [this](const WriteInProgress& write) { return write.serial == serial_; });
  }
  // A copy would carry the same serial, and whichever scope ended first would unmark the document
  // while the write was still running.
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;

 private:
  // Serials start at 1 and go up by one for each scope, so running writes do not share one. The
  // plain static counter relies on the interpreter lock being held when a scope is created.
  static uint64_t NextSerial() {
    static uint64_t last = 0;
    return ++last;
  }

  uint64_t serial_;
};

// A child made by fork has none of its parent's other threads, so no write
// runs in it: its registry starts empty.
void ForgetWritesAfterFork() { WritesInProgress().clear(); }

// ---------------------------------------------------------------------------
// List properties
//
// Reading a list property gives items that refer to the stored elements, so
// that changing an item changes its owner. Such an item must never outlive the
// storage it points at: before a binding replaces or reshapes a vector that has
// items out, it hands the old storage to the items' anchor, which keeps it
// alive until the last item is gone. From then on those items are detached
// copies and the owner continues with fresh storage.
// ---------------------------------------------------------------------------

// Ties the items of one vector to their storage and, while attached, to the
// Python object that owns the vector.
struct ItemAnchor {
  // The address of the vector object itself, not of its element buffer. It is the key in
  // AttachedAnchors, and it stays the same when the vector gets new storage.
  const void* vector = nullptr;     // the std::vector the items came from
  // Non-null exactly while the anchor is listed in AttachedAnchors; ReleaseAnchor uses it to
  // decide whether there is an entry to remove.
  PyObject* owner = nullptr;        // strong reference while attached, else null
  // Borrowed: no reference is counted here. A counted one would have the capsule keep itself
  // alive, and neither the anchor nor its owner would ever be released.
  PyObject* capsule = nullptr;      // the Python object that owns this anchor
  // The type is erased so that one anchor type serves vectors of different element types. The
  // shared_ptr still destroys the right one, since it was created by make_shared for the concrete
  // vector.
  std::shared_ptr<void> retired;    // the old storage once detached
};

// Attached anchors by vector address. The interpreter lock guards it.
std::unordered_map<const void*, ItemAnchor*>& AttachedAnchors() {
  static auto* anchors = new std::unordered_map<const void*, ItemAnchor*>();
  return *anchors;
}

// Runs when the last item or array lets go of the capsule. A detached anchor must leave the map
// alone, because by then the same vector address may belong to a newer anchor. For an attached one
// the entry goes before the reference to the owner, as dropping that reference can destroy the
// owner together with the vector.
void ReleaseAnchor(void* pointer) noexcept {
  auto* anchor = static_cast<ItemAnchor*>(pointer);
  if (anchor->owner != nullptr) {
    AttachedAnchors().erase(anchor->vector);
    Py_DECREF(anchor->owner);
  }
  delete anchor;
}

// The anchor of `vector`'s current storage, created on first use.
nb::object AnchorFor(nb::handle owner, const void* vector) {
  auto& anchors = AttachedAnchors();
  // Repeated reads of a list property and array views of the same vector share one anchor, so a
  // single DetachItems call reaches all of them. A listed capsule is still alive, since its
  // destruction removes the entry.
  if (auto found = anchors.find(vector); found != anchors.end()) {
    return nb::borrow(found->second->capsule);
  }
  auto anchor = std::make_unique<ItemAnchor>();
  anchor->vector = vector;
  // From here the capsule is what deletes the anchor, through ReleaseAnchor. The caller gets the
  // capsule's only counted reference and has to pass it on to the items or the array; once nothing
  // refers to it, the anchor goes away.
  nb::capsule capsule(anchor.get(), &ReleaseAnchor);
  anchor->capsule = capsule.ptr();
  // The chain is item, capsule, anchor, owner: an item kept in Python therefore keeps the object
  // with the vector alive, even if the variable that named the object is gone.
  anchor->owner = owner.inc_ref().ptr();
  anchors.emplace(vector, anchor.release());
  return capsule;
}

// Call before `items` is replaced, grown or compacted. Items handed out
// earlier keep the current storage; `items` gets a copy of it when
// `keep_contents` is set and is left empty otherwise.
template <class T>
void DetachItems(std::vector<T>& items, bool keep_contents) {
  auto& anchors = AttachedAnchors();
  auto found = anchors.find(&items);
  // With no anchor there are no items or views to protect, so `items` is left as it is, whatever
  // `keep_contents` says. AssignItems overwrites it in any case, and the mesh operations want the
  // contents kept.
  if (found == anchors.end()) {
    return;
  }
  std::vector<T> fresh;
  if (keep_contents) {
    fresh = items;
  }
  // Moving the vector passes on its heap buffer without relocating the elements, so pointers held
  // by items and arrays stay valid. That is why the owner gets the copy and the old holders get
  // the original, and not the other way round.
  auto retired = std::make_shared<std::vector<T>>(std::move(items));
  items = std::move(fresh);

  ItemAnchor* anchor = found->second;
  // Once the entry is gone, the next read of the property creates a new anchor for the same
  // vector, now over the fresh storage.
  anchors.erase(found);
  anchor->retired = std::move(retired);
  // The pointer is cleared before the reference is dropped, so that a ReleaseAnchor running as a
  // consequence sees a detached anchor and neither touches the map nor drops the owner a second
  // time. The drop comes last because it may run other Python code.
  PyObject* owner = std::exchange(anchor->owner, nullptr);
  Py_DECREF(owner);
}

// The element type appears in the Python signature but is not checked at run time. For
// ItemSequence, the input side, this is why CopyItems tests each element itself.
template <class T>
using ItemList = nb::typed<nb::list, T>;
template <class T>
using ItemSequence = nb::typed<nb::sequence, T>;

// A new list whose items refer into `items` and keep `owner` alive.
template <class T>
ItemList<T> ItemsOf(nb::handle owner, std::vector<T>& items) {
  // The list is built anew on each read. Changing an item changes the owner, but appending to or
  // sorting the list does not: for that the list has to be assigned back to the property.
  ItemList<T> list;
  // Returning here avoids an anchor that no item would hold on to.
  if (items.empty()) {
    return list;
  }
  nb::object anchor = AnchorFor(owner, &items);
  for (T& item : items) {
    // The item wraps the address of the stored element without copying it. The anchor takes the
    // place of the parent, so the item keeps the storage alive and not just the owner, which could
    // be given new storage in the meantime.
    list.append(nb::cast(&item, nb::rv_policy::reference_internal, anchor));
  }
  return list;
}

// Copies of the items of a sequence, each of which must be a `T`.
template <class T>
std::vector<T> CopyItems(nb::handle sequence) {
  // Fills a separate vector, so an element of the wrong type raises TypeError with the caller's
  // data still untouched. None is refused like any other element that is not a `T`.
  std::vector<T> copies;
  copies.reserve(nb::len(sequence));
  for (nb::handle item : sequence) {
    if (!nb::isinstance<T>(item)) {
      throw nb::type_error(("expected a sequence of " +
                            std::string(nb::type_name(nb::type<T>()).c_str()) +
                            " items, got an item of type " +
                            std::string(nb::type_name(item.type()).c_str()))
                               .c_str());
    }
    copies.push_back(nb::cast<const T&>(item));
  }
  return copies;
}

// Replaces `items` with copies of the sequence; unchanged if an item is refused.
template <class T>
void AssignItems(std::vector<T>& items, nb::handle sequence) {
  // The copies must exist before the old storage is detached: the sequence may consist of items
  // that refer into `items` itself, as in mesh.vertices = mesh.vertices[1:]. It also means that a
  // refused element leaves the property as it was.
  std::vector<T> copies = CopyItems<T>(sequence);
  // The contents need not be kept, because the next line replaces them; this saves copying the old
  // elements.
  DetachItems(items, false);
  items = std::move(copies);
}

// The class and type of a data member pointer.
template <class>
struct MemberOf;
// Splits a member pointer into its parts: for &o3::Vec3f::x, a float o3::Vec3f::*, Owner is Vec3f,
// Type is float and Argument is float&&. Types bound as classes are taken by const reference,
// since their value belongs to a Python object that must not be moved from.
template <class O, class D>
struct MemberOf<D O::*> {
  using Owner = O;
  using Type = D;
  // How nanobind's own member setter takes the new value.
  using Argument = std::conditional_t<nb::detail::is_base_caster_v<nb::detail::make_caster<D>>,
                                      const D&, D&&>;
};

// Getter and setter of a read-write member property, used in place of
// nanobind's def_rw so that the setter refuses to change a document being
// written: .def_prop_rw("x", GetMember<&Vec3f::x>, SetMember<&Vec3f::x>).
template <auto Member>
const typename MemberOf<decltype(Member)>::Type& GetMember(
    const typename MemberOf<decltype(Member)>::Owner& self) {
  return self.*Member;
}

// A property that writes its member directly would get round the check for running writes, so
// writable members of records that a document can hold are bound through this setter.
template <auto Member>
void SetMember(typename MemberOf<decltype(Member)>::Owner& self,
               typename MemberOf<decltype(Member)>::Argument value) {
  // The object's own address is enough even for a record held by value inside another: the
  // transform of a build item lies within the bytes of that build item, and so within the same
  // range of DocumentStorage.
  RequireNotBeingWritten(&self);
  // `value` is a named variable and would be copied even when it was received as an rvalue. The
  // cast restores its category, so a string is moved in while a bound class is copied.
  self.*Member = static_cast<typename MemberOf<decltype(Member)>::Argument>(value);
}

// A read-write list property over the member `Member` of `Owner`.
template <auto Member, class Owner, class... Extra>
void DefItemList(nb::class_<Owner, Extra...>& cls, const char* name) {
  using T = typename std::remove_reference_t<decltype(std::declval<Owner&>().*Member)>::value_type;
  // The getter asks for the pointer and the Python handle together: the pointer reaches the
  // vector, and the handle is what the anchor keeps alive. The setter works on copies, so the
  // sequence that was assigned and the stored elements are independent afterwards.
  cls.def_prop_rw(
      name,
      [](nb::pointer_and_handle<Owner> self) { return ItemsOf(self.h, self.p->*Member); },
      [](Owner& self, ItemSequence<T> items) {
        RequireNotBeingWritten(&self);
        AssignItems(self.*Member, items);
      });
}

// A read-only list property over the member `Member` of `Owner`.
template <auto Member, class Owner, class... Extra>
void DefItemListRo(nb::class_<Owner, Extra...>& cls, const char* name) {
  // Read-only refers to the list as a whole, which cannot be assigned. The items still refer to
  // the stored elements, and where their class has setters they can be changed, subject to the
  // check for running writes.
  cls.def_prop_ro(name, [](nb::pointer_and_handle<Owner> self) {
    return ItemsOf(self.h, self.p->*Member);
  });
}

// A read-write bytes property over the member `Member` of `Owner`.
template <auto Member, class Owner, class... Extra>
void DefBytes(nb::class_<Owner, Extra...>& cls, const char* name) {
  // Both directions copy: reading gives a new bytes object and assigning fills a new vector.
  // Python never holds a pointer into the vector, so no anchor has to be detached before it is
  // replaced.
  cls.def_prop_rw(
      name, [](const Owner& self) { return VectorToBytes(self.*Member); },
      [](Owner& self, const nb::bytes& data) {
        RequireNotBeingWritten(&self);
        self.*Member = BytesToVector(data);
      });
}

// A read-only bytes property over the member `Member` of `Owner`.
template <auto Member, class Owner, class... Extra>
void DefBytesRo(nb::class_<Owner, Extra...>& cls, const char* name) {
  cls.def_prop_ro(name, [](const Owner& self) { return VectorToBytes(self.*Member); });
}

// ---------------------------------------------------------------------------
// Mesh operations and array import
// ---------------------------------------------------------------------------

using AnyArray = nb::ndarray<nb::ro>;

// Compares the kind of number, its width and the lane count. All three matter: int32 and float32
// have the same 32 bits, and a type with several lanes packs more than one value into an element.
bool IsDtype(const AnyArray& array, nb::dlpack::dtype_code code, uint8_t bits) {
  const nb::dlpack::dtype dtype = array.dtype();
  return dtype.code == static_cast<uint8_t>(code) && dtype.bits == bits && dtype.lanes == 1;
}

// Strides count elements, not bytes. A (4, 3) array in C order has strides 3 and 1; the same shape
// in Fortran order has 1 and 4, and a slice with every second row has 6 and 1, so both are
// refused. The array must already be known to have two dimensions.
bool IsRowMajorTriples(const AnyArray& array) {
  return array.stride(0) == 3 && array.stride(1) == 1;
}

// The dimension count is tested first, so that shape(1) is not asked of a one-dimensional array.
bool HasRowsOfThree(const AnyArray& array) {
  return array.ndim() == 2 && array.shape(1) == 3;
}

// The copies below read through an ordinary pointer, which is meaningless for an array that lives
// in the memory of a GPU. The error is a TypeError that names the argument.
void RequireHostMemory(const AnyArray& array, const char* name) {
  if (array.device_type() != nb::device::cpu::value) {
    throw nb::type_error((std::string(name) + ": array must reside in host memory").c_str());
  }
}

// `vertices` must already have one element per row, because its size decides how much is read from
// the array. The dtype and layout are settled before the first element is copied.
void CopyVertices(const AnyArray& array, std::vector<o3::Vec3f>& vertices) {
  const bool is_f32 = IsDtype(array, nb::dlpack::dtype_code::Float, 32);
  const bool is_f64 = IsDtype(array, nb::dlpack::dtype_code::Float, 64);
  if (!is_f32 && !is_f64) {
    throw o3::InputError("vertices: expected float32 or float64 dtype");
  }
  if (!IsRowMajorTriples(array)) {
    throw o3::InputError("vertices: array must be C-contiguous");
  }
  if (is_f32) {
    // A plain copy is valid because a Vec3f is exactly three floats without padding, which the
    // static_assert in the array view section guards.
    std::memcpy(vertices.data(), array.data(), vertices.size() * sizeof(o3::Vec3f));
    return;
  }
  // Doubles are narrowed to float one by one, so values such as 0.1 are rounded to the nearest
  // float on the way in.
  const auto* source = static_cast<const double*>(array.data());
  for (o3::Vec3f& v : vertices) {
    v = {static_cast<float>(source[0]), static_cast<float>(source[1]),
         static_cast<float>(source[2])};
    source += 3;
  }
}

// Copies signed indices, refusing any outside the uint32 range.
template <class Index>
void CopySignedIndices(const Index* source, std::vector<o3::IndexTriangle>& triangles) {
  auto checked = [](Index value) {
    // The sign is tested before the conversion, which would turn -1 into a huge positive number.
    // For int32 this is the only test that can fail; for int64, 4294967295 is accepted and
    // 4294967296 is refused.
    if (value < 0 || static_cast<uint64_t>(value) > UINT32_MAX) {
      throw o3::InputError("triangles: vertex index out of uint32 range");
    }
    return static_cast<uint32_t>(value);
  };
  // A bad index stops the copy part way through. The half-filled list belongs to a mesh local to
  // MeshFromArrays, so it is discarded and the caller sees just the error.
  for (o3::IndexTriangle& t : triangles) {
    t.v1 = checked(source[0]);
    t.v2 = checked(source[1]);
    t.v3 = checked(source[2]);
    source += 3;
  }
}

void CopyTriangles(const AnyArray& array, std::vector<o3::IndexTriangle>& triangles) {
  const bool is_u32 = IsDtype(array, nb::dlpack::dtype_code::UInt, 32);
  const bool is_i32 = IsDtype(array, nb::dlpack::dtype_code::Int, 32);
  const bool is_i64 = IsDtype(array, nb::dlpack::dtype_code::Int, 64);
  if (!is_u32 && !is_i32 && !is_i64) {
    throw o3::InputError("triangles: expected uint32, int32, or int64 dtype");
  }
  if (!IsRowMajorTriples(array)) {
    throw o3::InputError("triangles: array must be C-contiguous");
  }
  if (is_u32) {
    // Unsigned 32-bit indices already have the stored form and need no range check. In none of the
    // three branches are indices compared with the number of vertices.
    std::memcpy(triangles.data(), array.data(), triangles.size() * sizeof(o3::IndexTriangle));
  } else if (is_i32) {
    CopySignedIndices(static_cast<const int32_t*>(array.data()), triangles);
  } else {
    CopySignedIndices(static_cast<const int64_t*>(array.data()), triangles);
  }
}

// Checks device and shape first, then sizes the lists, then copies. The copy helpers depend on
// that order: they index two dimensions without asking and take their element counts from the
// sized lists.
o3::Mesh MeshFromArrays(const AnyArray& vertices, const AnyArray& triangles) {
  RequireHostMemory(vertices, "vertices");
  RequireHostMemory(triangles, "triangles");
  if (!HasRowsOfThree(vertices)) {
    throw o3::InputError("vertices: expected shape (N, 3)");
  }
  if (!HasRowsOfThree(triangles)) {
    throw o3::InputError("triangles: expected shape (M, 3)");
  }
  o3::Mesh mesh;
  // If either array has no rows, the result is a wholly empty mesh: five vertices with no
  // triangles give no vertices either. This return comes before the dtype and layout tests, so an
  // empty array of another dtype is accepted.
  if (vertices.shape(0) == 0 || triangles.shape(0) == 0) {
    return mesh;
  }
  mesh.vertices.resize(vertices.shape(0));
  mesh.triangles.resize(triangles.shape(0));
  CopyVertices(vertices, mesh.vertices);
  CopyTriangles(triangles, mesh.triangles);
  return mesh;
}

void AppendMesh(o3::Mesh& self, const o3::Mesh& other) {
  // Just the mesh that grows is checked; `other` is read and not changed.
  RequireNotBeingWritten(&self);
  if (other.vertices.empty()) {
    return;  // nothing is appended
  }
  // A snapshot when appending to itself: the lists grow while being read.
  std::optional<o3::Mesh> snapshot;
  if (&other == &self) {
    snapshot.emplace(other);
  }
  // Points at the copy when the mesh is appended to itself, and at `other` otherwise. The snapshot
  // is declared outside the `if` so that it outlives the Append call that reads from it.
  const o3::MeshView source = snapshot ? snapshot->View() : other.View();
  // Growing a vector may reallocate it and free the elements that earlier items and arrays point
  // at. Detaching first gives them the old storage, and the mesh continues with a copy that Append
  // can extend. This has to happen for each of the three lists, as each has its own anchor.
  DetachItems(self.vertices, true);
  DetachItems(self.triangles, true);
  DetachItems(self.triangle_properties, true);
  self.Append(source);
}

// Removing triangles moves later ones into the gaps, so an item taken earlier would suddenly show
// a different triangle. Detaching keeps items and arrays on the old contents. The vertex list is
// not detached, so its items and arrays stay connected to the mesh.
size_t RemoveDegenerateTriangles(o3::Mesh& self) {
  RequireNotBeingWritten(&self);
  DetachItems(self.triangles, true);
  DetachItems(self.triangle_properties, true);
  return self.RemoveDegenerateTriangles();
}

// ---------------------------------------------------------------------------
// Array views
//
// vertex_array() and triangle_array() hand out read-only NumPy arrays over a
// mesh's own storage. A view of a Mesh is tied to the same anchor as the items
// of its list properties: it keeps the mesh alive, and when a binding replaces
// or reshapes the vector, the view keeps the old storage (a snapshot of the
// contents at that moment) while the mesh continues with fresh storage. A view
// of a document object's mesh keeps the Object item, and through it the
// document, alive; a document's mesh storage never changes.
// ---------------------------------------------------------------------------

static_assert(sizeof(o3::Vec3f) == 3 * sizeof(float) && std::is_standard_layout_v<o3::Vec3f>);
// Together with the check for Vec3f, this is what allows elements to be copied as raw memory and
// shown to NumPy as rows of three scalars. A field added to either type would shift every row
// after the first, so it has to fail at compile time.
static_assert(sizeof(o3::IndexTriangle) == 3 * sizeof(uint32_t) &&
              std::is_standard_layout_v<o3::IndexTriangle>);

using VertexArray = nb::ndarray<nb::numpy, const float, nb::shape<-1, 3>, nb::c_contig>;
using TriangleArray = nb::ndarray<nb::numpy, const uint32_t, nb::shape<-1, 3>, nb::c_contig>;

// An (N, 3) array over the N elements at `rows`, which are `Scalar` triples.
template <class Array, class Scalar, class Element>
Array RowsOfThree(std::span<const Element> rows, nb::handle owner) {
  // NumPy wants a valid address even for an empty array.
  static const Scalar kNoRows[3] = {};
  // Reinterprets the elements as a flat run of scalars, so N elements become 3 * N numbers in C
  // order.
  const Scalar* data = rows.empty() ? kNoRows : reinterpret_cast<const Scalar*>(rows.data());
  // No data is copied: the array keeps a reference to `owner`, which therefore has to be the
  // object that keeps `rows` in place, either an anchor or an Object item.
  return Array(data, {rows.size(), 3}, owner);
}

// The anchor is taken even for an empty mesh, unlike in ItemsOf, since the array needs an owner in
// any case. Until it is detached, the array shows changes made through items: after
// mesh.vertices[0].x = 5, row 0 of an array taken earlier reads 5 as well.
VertexArray MeshVertexArray(nb::pointer_and_handle<o3::Mesh> self) {
  std::vector<o3::Vec3f>& vertices = self.p->vertices;
  nb::object anchor = AnchorFor(self.h, &vertices);
  return RowsOfThree<VertexArray, float>(std::span<const o3::Vec3f>(vertices), anchor);
}

// Uses the anchor of the triangle vector, which is separate from that of the vertices: replacing
// the vertices leaves this array attached to the mesh.
TriangleArray MeshTriangleArray(nb::pointer_and_handle<o3::Mesh> self) {
  std::vector<o3::IndexTriangle>& triangles = self.p->triangles;
  nb::object anchor = AnchorFor(self.h, &triangles);
  return RowsOfThree<TriangleArray, uint32_t>(std::span<const o3::IndexTriangle>(triangles),
                                              anchor);
}

// No anchor is involved, as Object has no binding that replaces or resizes its mesh. A binding
// that did so would have to go through AnchorFor and DetachItems, and DocumentStorage would need
// the mesh vectors as well.
VertexArray ObjectVertexArray(nb::pointer_and_handle<o3::Object> self) {
  return RowsOfThree<VertexArray, float>(self.p->mesh.vertices, self.h);
}

TriangleArray ObjectTriangleArray(nb::pointer_and_handle<o3::Object> self) {
  return RowsOfThree<TriangleArray, uint32_t>(self.p->mesh.triangles, self.h);
}

// ---------------------------------------------------------------------------
// Builder helpers
// ---------------------------------------------------------------------------

using BuilderRef = nb::typed<nb::object, o3::DocumentBuilder>;
using BuilderSelf = nb::pointer_and_handle<o3::DocumentBuilder>;

// Returns the very Python object the method was called on, with one more reference, so that calls
// can be chained without copying the builder.
BuilderRef Same(const BuilderSelf& self) { return nb::borrow<BuilderRef>(self.h); }

// ---------------------------------------------------------------------------
// Registration, in module attribute order
// ---------------------------------------------------------------------------

void BindErrors(nb::module_& m) {
  // The base classes let Python code catch these without knowing the module: `except ValueError`
  // also catches InputError, including the refusal to change a document being written, and `except
  // OSError` also catches IOError.
  nb::exception<o3::InputError>(m, "InputError", PyExc_ValueError);
  nb::exception<o3::IOError>(m, "IOError", PyExc_OSError);
}

void BindEnums(nb::module_& m) {
  nb::enum_<o3::Unit>(m, "Unit")
      .value("Micron", o3::Unit::Micron)
      .value("Millimeter", o3::Unit::Millimeter)
      .value("Centimeter", o3::Unit::Centimeter)
      .value("Inch", o3::Unit::Inch)
      .value("Foot", o3::Unit::Foot)
      .value("Meter", o3::Unit::Meter);
  nb::enum_<o3::ObjectType>(m, "ObjectType")
      .value("Model", o3::ObjectType::Model)
      .value("SolidSupport", o3::ObjectType::SolidSupport)
      .value("Support", o3::ObjectType::Support)
      .value("Surface", o3::ObjectType::Surface)
      .value("Other", o3::ObjectType::Other);
}

// The constructor builds the value in place in memory that nanobind has already allocated for the
// Python object. The braces fill the fields in declaration order, so the arguments must keep that
// order; the other record types below follow the same pattern.
void BindVec3f(nb::module_& m) {
  nb::class_<o3::Vec3f>(m, "Vec3f")
      .def(
          "__init__",
          [](o3::Vec3f* self, float x, float y, float z) { new (self) o3::Vec3f{x, y, z}; },
          nb::arg("x") = 0.0f, nb::arg("y") = 0.0f, nb::arg("z") = 0.0f)
      .def_prop_rw("x", GetMember<&o3::Vec3f::x>, SetMember<&o3::Vec3f::x>)
      .def_prop_rw("y", GetMember<&o3::Vec3f::y>, SetMember<&o3::Vec3f::y>)
      .def_prop_rw("z", GetMember<&o3::Vec3f::z>, SetMember<&o3::Vec3f::z>)
      .def("is_finite", &o3::Vec3f::IsFinite)
      .def("__eq__", [](const o3::Vec3f& a, const o3::Vec3f& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__",
           [](const o3::Vec3f& v) { return "Vec3f(" + Vec3Text(v) + ")"; });
}

void BindIndexTriangle(nb::module_& m) {
  nb::class_<o3::IndexTriangle>(m, "IndexTriangle")
      .def(
          "__init__",
          [](o3::IndexTriangle* self, uint32_t v1, uint32_t v2, uint32_t v3) {
            new (self) o3::IndexTriangle{v1, v2, v3};
          },
          nb::arg("v1") = 0, nb::arg("v2") = 0, nb::arg("v3") = 0)
      .def_prop_rw("v1", GetMember<&o3::IndexTriangle::v1>, SetMember<&o3::IndexTriangle::v1>)
      .def_prop_rw("v2", GetMember<&o3::IndexTriangle::v2>, SetMember<&o3::IndexTriangle::v2>)
      .def_prop_rw("v3", GetMember<&o3::IndexTriangle::v3>, SetMember<&o3::IndexTriangle::v3>)
      .def("__eq__",
           [](const o3::IndexTriangle& a, const o3::IndexTriangle& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__", [](const o3::IndexTriangle& t) {
        return "IndexTriangle(" + std::to_string(t.v1) + ", " + std::to_string(t.v2) + ", " +
               std::to_string(t.v3) + ")";
      });
}

void BindTriangleProperty(nb::module_& m) {
  nb::class_<o3::TriangleProperty>(m, "TriangleProperty")
      .def(
          "__init__",
          [](o3::TriangleProperty* self, uint32_t pid, uint32_t p1, uint32_t p2, uint32_t p3) {
            // The four values have the same type, so swapping two of them would still compile;
            // they must follow the field order of the struct.
            new (self) o3::TriangleProperty{pid, p1, p2, p3};
          },
          nb::arg("pid") = 0, nb::arg("p1") = 0, nb::arg("p2") = 0, nb::arg("p3") = 0)
      .def_prop_rw("pid", GetMember<&o3::TriangleProperty::pid>, SetMember<&o3::TriangleProperty::pid>)
      .def_prop_rw("p1", GetMember<&o3::TriangleProperty::p1>, SetMember<&o3::TriangleProperty::p1>)
      .def_prop_rw("p2", GetMember<&o3::TriangleProperty::p2>, SetMember<&o3::TriangleProperty::p2>)
      .def_prop_rw("p3", GetMember<&o3::TriangleProperty::p3>, SetMember<&o3::TriangleProperty::p3>)
      .def("__eq__",
           [](const o3::TriangleProperty& a, const o3::TriangleProperty& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__", [](const o3::TriangleProperty& p) {
        return "TriangleProperty(pid=" + std::to_string(p.pid) + ", p1=" + std::to_string(p.p1) +
               ", p2=" + std::to_string(p.p2) + ", p3=" + std::to_string(p.p3) + ")";
      });
}

// Alpha defaults to 255 while the other channels default to 0, so Color(255, 0, 0) has full alpha
// and Color() is black, not transparent.
void BindColor(nb::module_& m) {
  nb::class_<o3::Color>(m, "Color")
      .def(
          "__init__",
          [](o3::Color* self, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
            new (self) o3::Color{r, g, b, a};
          },
          nb::arg("r") = 0, nb::arg("g") = 0, nb::arg("b") = 0, nb::arg("a") = 255)
      .def_prop_rw("r", GetMember<&o3::Color::r>, SetMember<&o3::Color::r>)
      .def_prop_rw("g", GetMember<&o3::Color::g>, SetMember<&o3::Color::g>)
      .def_prop_rw("b", GetMember<&o3::Color::b>, SetMember<&o3::Color::b>)
      .def_prop_rw("a", GetMember<&o3::Color::a>, SetMember<&o3::Color::a>)
      .def("to_hex", &o3::Color::ToHex)
      .def_static("from_hex", &o3::Color::FromHex, nb::arg("hex"))
      .def("__eq__", [](const o3::Color& a, const o3::Color& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__", [](const o3::Color& c) {
        // The channels are 8-bit integers; std::to_string takes them as int, so they appear as
        // numbers and not as characters.
        return "Color(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
               std::to_string(c.b) + ", " + std::to_string(c.a) + ")";
      });
}

void BindTransform(nb::module_& m) {
  nb::class_<o3::Transform>(m, "Transform")
      .def(nb::init<>())
      .def_prop_rw("m", GetMember<&o3::Transform::m>, SetMember<&o3::Transform::m>)
      .def_static("identity", &o3::Transform::Identity)
      .def_static("translation", &o3::Transform::Translation, nb::arg("tx"), nb::arg("ty"),
                  nb::arg("tz"))
      .def("is_identity", &o3::Transform::IsIdentity, nb::arg("eps") = 1e-6)
      .def("__eq__", [](const o3::Transform& a, const o3::Transform& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__", [](const o3::Transform& t) -> std::string {
        // Shows just whether the transform counts as the identity, within kIdentityTolerance, and
        // not its coefficients. Two different transforms can therefore have the same text, while
        // == still tells them apart.
        return t.IsIdentity(o3::kIdentityTolerance) ? "Transform.identity()" : "Transform(...)";
      });
}

void BindBBox(nb::module_& m) {
  nb::class_<o3::BBox>(m, "BBox")
      .def(nb::init<>())
      .def_prop_rw("min", GetMember<&o3::BBox::min>, SetMember<&o3::BBox::min>)
      .def_prop_rw("max", GetMember<&o3::BBox::max>, SetMember<&o3::BBox::max>)
      .def("__repr__", [](const o3::BBox& box) {
        return "BBox(min=(" + Vec3Text(box.min) + "), max=(" + Vec3Text(box.max) + "))";
      });
}

// The counts have no setters, so a result constructed in Python keeps its default values;
// meaningful ones come from Mesh.validate().
void BindValidationResult(nb::module_& m) {
  nb::class_<o3::ValidationResult>(m, "ValidationResult")
      .def(nb::init<>())
      .def_ro("degenerate_count", &o3::ValidationResult::degenerate_count)
      .def_ro("out_of_range_count", &o3::ValidationResult::out_of_range_count)
      .def("valid", &o3::ValidationResult::IsValid)
      .def("__repr__", [](const o3::ValidationResult& r) {
        return "ValidationResult(degenerate=" + std::to_string(r.degenerate_count) +
               ", out_of_range=" + std::to_string(r.out_of_range_count) + ")";
      });
}

// Operations that just read are bound straight to the Mesh methods. Those that reshape a vector,
// append and remove_degenerate_triangles, go through the functions above, which check for running
// writes and detach items first. A new operation that resizes a list has to do the same.
void BindMesh(nb::module_& m) {
  nb::class_<o3::Mesh> mesh(m, "Mesh");
  mesh.def(nb::init<>());
  DefItemList<&o3::Mesh::vertices>(mesh, "vertices");
  DefItemList<&o3::Mesh::triangles>(mesh, "triangles");
  DefItemList<&o3::Mesh::triangle_properties>(mesh, "triangle_properties");
  mesh.def_prop_ro("empty", &o3::Mesh::empty)
      .def_prop_ro("vertex_count", &o3::Mesh::vertex_count)
      .def_prop_ro("triangle_count", &o3::Mesh::triangle_count)
      .def_prop_ro("has_triangle_properties", &o3::Mesh::has_triangle_properties)
      .def("compute_bounding_box", &o3::Mesh::ComputeBoundingBox)
      .def("validate", &o3::Mesh::Validate)
      .def("remove_degenerate_triangles", &RemoveDegenerateTriangles)
      .def("append", &AppendMesh, nb::arg("other"))
      .def("vertex_array", &MeshVertexArray,
           "The vertices as a read-only (N, 3) float32 array viewing the mesh's\n"
           "storage. It keeps the mesh alive. Replacing the vertices, append() and\n"
           "remove_degenerate_triangles() leave an array taken before them with the\n"
           "contents it had then.")
      .def("triangle_array", &MeshTriangleArray,
           "The triangles as a read-only (M, 3) uint32 array viewing the mesh's\n"
           "storage, under the same rules as vertex_array().")
      .def_static("from_arrays", &MeshFromArrays, nb::arg("vertices"), nb::arg("triangles"),
                  nb::sig("def from_arrays(vertices: numpy.ndarray, triangles: numpy.ndarray)"
                          " -> Mesh"))
      .def("__repr__", [](const o3::Mesh& self) {
        return "Mesh(vertices=" + std::to_string(self.vertex_count()) +
               ", triangles=" + std::to_string(self.triangle_count()) + ")";
      });
}

void BindMaterials(nb::module_& m) {
  nb::class_<o3::BaseMaterial>(m, "BaseMaterial")
      .def(
          "__init__",
          [](o3::BaseMaterial* self, std::string name, o3::Color display_color) {
            // The strings arrive by value, already converted from Python, and are moved into the
            // record so that they are not copied a second time.
            new (self) o3::BaseMaterial{std::move(name), display_color};
          },
          nb::arg("name") = "", nb::arg("display_color") = o3::Color{})
      .def_prop_rw("name", GetMember<&o3::BaseMaterial::name>, SetMember<&o3::BaseMaterial::name>)
      .def_prop_rw("display_color", GetMember<&o3::BaseMaterial::display_color>, SetMember<&o3::BaseMaterial::display_color>)
      .def("__repr__",
           [](const o3::BaseMaterial& mat) { return "BaseMaterial('" + mat.name + "')"; });

  nb::class_<o3::BaseMaterialGroup> group(m, "BaseMaterialGroup");
  // The constructor takes no arguments; `id` and `materials` are set afterwards through their
  // properties. Changing a material in place, as in group.materials[0].name = "PLA", changes the
  // group.
  group.def(nb::init<>()).def_prop_rw("id", GetMember<&o3::BaseMaterialGroup::id>, SetMember<&o3::BaseMaterialGroup::id>);
  DefItemList<&o3::BaseMaterialGroup::materials>(group, "materials");
  group.def("__repr__", [](const o3::BaseMaterialGroup& g) {
    return "BaseMaterialGroup(id=" + std::to_string(g.id) +
           ", count=" + std::to_string(g.materials.size()) + ")";
  });
}

// Both kinds of record can sit in the lists of a Document, where Python reaches them as
// references. Their setters therefore go through SetMember, and DocumentStorage lists the vectors
// that hold them.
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

// The object id is stored as given; nothing here tests whether an object with that id exists.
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

// No constructor is bound, so Python gets Object instances from Document.objects and cannot make
// its own. The fields have no setters, but the items of `components` and `metadata` do, and
// changes to them reach the document.
void BindObject(nb::module_& m) {
  nb::class_<o3::Object> object(m, "Object");
  object.def_ro("id", &o3::Object::id)
      .def_ro("name", &o3::Object::name)
      .def_ro("type", &o3::Object::type)
      .def_ro("partnumber", &o3::Object::partnumber);
  // References nest here: a component item holds the anchor of this list, that anchor holds the
  // Object item, and the item holds the anchor of Document.objects, which holds the document. One
  // kept component is thus enough to keep the whole document in memory.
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

// The binary contents of thumbnails and custom parts can be given at construction but not replaced
// later, whereas their text fields are writable. Each read of `data` makes a new bytes object of
// full size, so code that needs it repeatedly should keep the result.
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
            // Four strings in a row: the compiler would not notice a changed order, so these must
            // match the field order of CustomRelationship.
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

// The document's own properties have no setters; a filled document comes from
// DocumentBuilder.build(). Changes remain possible through the items of its lists and through its
// thumbnail, which is what the check for running writes is there for.
void BindDocument(nb::module_& m) {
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
  DefItemListRo<&o3::Document::objects>(doc, "objects");
  DefItemListRo<&o3::Document::build_items>(doc, "build_items");
  // Gives None when there is no thumbnail, otherwise a reference to the one stored in the
  // document, which it keeps alive. Setting its content_type changes the document; the check for
  // running writes sees it, because the optional holds its value within the Document's own bytes.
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
        // The unit is shown as the number behind the enum value, not as its name.
        return "Document(unit=" + std::to_string(static_cast<int>(self.unit)) +
               ", objects=" + std::to_string(self.objects.size()) +
               ", build_items=" + std::to_string(self.build_items.size()) + ")";
      });
}

void BindWatermark(nb::module_& m) {
  nb::class_<o3::WatermarkConfig> config(m, "WatermarkConfig");
  config.def(
      "__init__",
      [](o3::WatermarkConfig* self, const nb::bytes& payload, const nb::bytes& key,
         int repetition) {
        // Three values are given for four fields, so `anchor` takes its default,
        // WatermarkAnchor::Index.
        new (self) o3::WatermarkConfig{BytesToVector(payload), BytesToVector(key), repetition};
      },
      nb::arg("payload") = nb::bytes(""), nb::arg("key") = nb::bytes(""),
      nb::arg("repetition") = 3);
  DefBytes<&o3::WatermarkConfig::payload>(config, "payload");
  DefBytes<&o3::WatermarkConfig::key>(config, "key");
  // The value is stored unchanged, and the rule that values other than 1, 3 and 5 count as 3 is
  // not applied here: after repetition = 4, both the property and the representation still say 4.
  config.def_prop_rw("repetition", GetMember<&o3::WatermarkConfig::repetition>, SetMember<&o3::WatermarkConfig::repetition>)
      .def("__repr__", [](const o3::WatermarkConfig& c) {
        // Gives the lengths of payload and key, not their bytes, so printing a configuration does
        // not reveal the key.
        return "WatermarkConfig(payload=" + std::to_string(c.payload.size()) +
               "B, key=" + std::to_string(c.key.size()) +
               "B, repetition=" + std::to_string(c.repetition) + ")";
      });

  nb::class_<o3::WatermarkResult> result(m, "WatermarkResult");
  result.def(nb::init<>())
      .def_ro("has_l2_signature", &o3::WatermarkResult::has_l2_signature)
      .def_ro("has_l1_payload", &o3::WatermarkResult::has_l1_payload)
      .def_ro("payload_truncated", &o3::WatermarkResult::payload_truncated);
  DefBytesRo<&o3::WatermarkResult::payload>(result, "payload");
  // The payload size appears only if a payload was found, and the truncation mark only if it is
  // set: a complete 12-byte payload with both layers present reads "WatermarkResult(l2=yes,
  // l1=yes, payload=12B)".
  result.def("__repr__", [](const o3::WatermarkResult& r) {
    std::string text = "WatermarkResult(l2=" + YesNo(r.has_l2_signature) +
                       ", l1=" + YesNo(r.has_l1_payload);
    if (r.has_l1_payload) {
      text += ", payload=" + std::to_string(r.payload.size()) + "B";
    }
    if (r.payload_truncated) {
      text += ", truncated";
    }
    return text + ")";
  });
}

using ProgressCallback = std::function<void(uint64_t, uint64_t)>;

// The callable, or None. A callable set from Python comes back as itself.
std::optional<ProgressCallback> ProgressOf(const o3::WriteOptions& self) {
  // An empty std::function means that no progress is wanted; as nullopt it reaches Python as None.
  if (!self.progress) return std::nullopt;
  return self.progress;
}

// The callable is called with the interpreter lock taken, from the thread that
// called the write function; copies of it made by the library take the lock
// to count their reference.
void SetProgress(o3::WriteOptions& self, std::optional<ProgressCallback> progress) {
  RequireNotBeingWritten(&self);
  // None becomes an empty function, which the write functions take as "no calls". A write works on
  // its own copy of the options, so a callback set while a write is running takes effect with the
  // next one.
  self.progress = progress ? std::move(*progress) : ProgressCallback{};
}

// The enum is bound within the class, so Python names it WriteOptions.Compression, and it is
// registered before the property that uses it. The values are stored without range checks here; an
// unsuitable vertex_precision, for instance, is refused by the write itself.
void BindWriteOptions(nb::module_& m) {
  using Options = o3::WriteOptions;
  nb::class_<Options> options(m, "WriteOptions");
  nb::enum_<Options::Compression>(options, "Compression")
      .value("Store", Options::Compression::Store)
      .value("Deflate", Options::Compression::Deflate)
      .value("Auto", Options::Compression::Auto);
  options.def(nb::init<>())
      .def_prop_rw("compression", GetMember<&Options::compression>, SetMember<&Options::compression>)
      .def_prop_rw("compression_threshold", GetMember<&Options::compression_threshold>, SetMember<&Options::compression_threshold>)
      .def_prop_rw("deflate_level", GetMember<&Options::deflate_level>, SetMember<&Options::deflate_level>)
      .def_prop_rw("deterministic", GetMember<&Options::deterministic>, SetMember<&Options::deterministic>)
      .def_prop_rw("compact_xml", GetMember<&Options::compact_xml>, SetMember<&Options::compact_xml>)
      .def_prop_rw("vertex_precision", GetMember<&Options::vertex_precision>, SetMember<&Options::vertex_precision>)
      .def_prop_rw("watermark", GetMember<&Options::watermark>, SetMember<&Options::watermark>)
      .def_prop_rw("progress", &ProgressOf, &SetProgress,
                   "None, or a callable(done, total) called as the write goes on: the unit\n"
                   "is a line of mesh data (vertices and triangles of all objects), and the\n"
                   "last call, when the package is complete, has done == total. It runs\n"
                   "with the interpreter lock held; an exception it raises stops the write\n"
                   "and propagates (write_to_file then leaves no file behind).");
}

// Adds to the class that BindBuilder created. The two methods that add an object return the
// builder's result, whereas the others return the builder itself for chaining, so adding an object
// ends a chain of calls.
void BindBuilderObjects(nb::class_<o3::DocumentBuilder>& builder) {
  builder
      .def(
          "add_mesh_object",
          [](o3::DocumentBuilder& self, std::string name, const o3::Mesh& mesh,
             std::optional<uint32_t> pid, std::optional<uint32_t> pindex) {
            // The builder gets a mesh of its own: later changes to the Python mesh do not reach
            // the document, and the Python mesh can be added again. The copy is then moved, so the
            // data is duplicated once and not twice.
            o3::Mesh copy = mesh;
            return self.AddMeshObject(std::move(name), std::move(copy), pid, pindex);
          },
          nb::arg("name"), nb::arg("mesh"), nb::arg("pid") = nb::none(),
          nb::arg("pindex") = nb::none())
      .def(
          "add_component_object",
          [](o3::DocumentBuilder& self, std::string name,
             ItemSequence<o3::Component> components) {
            // Each element is checked and copied before the builder is called, so a wrong type
            // raises TypeError with the builder unchanged.
            return self.AddComponentObject(std::move(name), CopyItems<o3::Component>(components));
          },
          nb::arg("name"), nb::arg("components"))
      .def(
          "set_object_type",
          [](BuilderSelf self, uint32_t object_id, o3::ObjectType type) {
            // The call goes through the C++ pointer, and the handle is what is returned. If the
            // builder throws, the exception leaves before the return and the chain stops there.
            // The other chaining methods work the same way.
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

// The records are taken by value, so the builder receives copies and the moves below use up just
// those: a CustomPart or CustomRelationship object remains usable in Python after it has been
// added.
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
            // Returns what the builder gives back for the new group, not the builder, so this call
            // cannot be followed by another builder method in a chain.
            return self.AddBaseMaterialGroup(CopyItems<o3::BaseMaterial>(materials));
          },
          nb::arg("materials"));
  // The registration goes on with the same class object, so Python sees one DocumentBuilder with
  // the methods of all three functions.
  BindBuilderObjects(builder);
  BindBuilderPackage(builder);
}

// The write and detection functions run without the interpreter lock. What
// they read meanwhile is either private to the call (copied options, copied
// key), immutable (the caller's bytes, kept referenced by the call) or a
// document marked as being written, which Python cannot change.

nb::bytes WriteToBufferUnlocked(const o3::Document& doc, const o3::WriteOptions& opts) {
  // Copied while the interpreter lock is still held: another Python thread could change `opts`
  // once it is released. Copying a progress callback also touches its reference count, which needs
  // the lock.
  const o3::WriteOptions options = opts;
  // Declared outside the inner block because the bytes object made from it may be created only
  // after the lock has been taken back at the end of that block.
  std::vector<uint8_t> package;
  {
    // Locals are destroyed in reverse order, so the lock is taken back first and the mark removed
    // after that. Swapping these two lines would change the registry without the lock.
    WritingScope writing(doc);
    nb::gil_scoped_release unlocked;
    package = o3::WriteToBuffer(doc, options);
  }
  // Needs the interpreter lock and makes a second copy of the package, so for a short time both
  // the vector and the bytes object are in memory.
  return VectorToBytes(package);
}

void WriteToFileUnlocked(const std::filesystem::path& path, const o3::Document& doc,
                         const o3::WriteOptions& opts) {
  // The options and the scope follow the same order as in WriteToBufferUnlocked. If the write
  // throws, unwinding takes the lock back before nanobind turns the exception into a Python error.
  const o3::WriteOptions options = opts;
  WritingScope writing(doc);
  nb::gil_scoped_release unlocked;
  // The returned WatermarkFit is dropped; Python gets None.
  o3::WriteToFile(path, doc, options);
}

// The view and the key copy are prepared before the lock is released, since both read Python
// objects. The result is a plain C++ value, and it is converted for Python after the return, when
// the lock is held again.
o3::WatermarkResult DetectWatermarkUnlocked(const nb::bytes& data, const nb::bytes& key) {
  const std::vector<uint8_t> key_bytes = BytesToVector(key);
  const std::span<const uint8_t> package = BytesView(data);
  nb::gil_scoped_release unlocked;
  return o3::DetectWatermark(package, key_bytes);
}

bool HasL2SignatureUnlocked(const nb::bytes& data) {
  const std::span<const uint8_t> package = BytesView(data);
  nb::gil_scoped_release unlocked;
  return o3::HasL2Signature(package);
}

// ---------------------------------------------------------------------------
// Writing to a Python file object
//
// The package is produced without the interpreter lock into a buffer; each
// full buffer is handed to the object's write() with the lock taken. An error
// raised by write() is kept and raised again, unchanged, once the write has
// stopped. A write() that takes only part of the data is called again with
// the rest, so nothing is reported as written that was not accepted.
// ---------------------------------------------------------------------------

class PythonStreamBuffer : public std::streambuf {
 public:
  // Needs the interpreter lock, as it takes references to Python objects. The write method is
  // looked up before the buffer is allocated, so an unsuitable object is refused at once, before
  // any work on the package.
  explicit PythonStreamBuffer(nb::handle stream)
      : stream_(nb::borrow(stream)), write_(WriteMethodOf(stream)), buffer_(kSize) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  // Hands what is still buffered to write(); call with the interpreter lock.
  void Flush() {
    if (!SendBuffered()) RethrowError();
  }

  // Raises the error that stopped the writes, if there was one.
  void RethrowError() {
    // The stored error is cleared as it is thrown, so it is raised once; without a stored error
    // the call does nothing and the caller carries on.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 protected:
  // The stream calls this when the buffer is full. SendBuffered passes the contents on and resets
  // the write position, so the character that did not fit becomes the first of the next batch.
  // Returning eof makes the std::ostream go into its failed state.
  int_type overflow(int_type ch) override {
    if (!SendBuffered()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    // Strictly smaller, so a piece that would exactly fill the buffer takes the other path. With
    // 1,000,000 bytes buffered, 48,576 are free: a piece of 48,575 bytes is copied in, while one
    // of 48,576 first sends the buffer and then goes out in a write() of its own. The order of the
    // bytes is kept either way.
    if (count < epptr() - pptr()) {
      std::memcpy(pptr(), data, static_cast<size_t>(count));
      // The conversion to int cannot overflow, because the count is below the buffer size of
      // 1,048,576.
      pbump(static_cast<int>(count));
      return count;
    }
    // A large piece goes out directly, after what is already buffered.
    if (!SendBuffered() || !Send(data, static_cast<size_t>(count))) return 0;
    return count;
  }

 private:
  // 1,048,576 bytes. Each send takes the interpreter lock and calls into Python, so small writes
  // are collected until about this much has gathered.
  static constexpr size_t kSize = size_t{1} << 20;

  bool SendBuffered() {
    // The amount is computed before setp, which moves the write position back to the start.
    // Resetting does not erase the bytes, so Send can still read them, and even after a failure
    // they are not sent a second time.
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return pending == 0 || Send(buffer_.data(), pending);
  }

  bool Send(const char* data, size_t size) {
    // After the first failure write() is not called again: a later piece that got through would
    // leave a gap in the output.
    if (error_) return false;
    // Works in both situations in which this is reached: from the library, where the lock has been
    // released, and from Flush(), where the thread already holds it. It stands outside the try so
    // that the lock is still held while the exception is stored.
    nb::gil_scoped_acquire locked;
    try {
      // Repeats until the whole piece is accepted: if write() takes 4 of 10 bytes, the next call
      // gets the remaining 6, starting at the fifth byte. It ends because WriteOnce returns at
      // least 1 and at most `size`, or throws.
      while (size > 0) {
        const size_t taken = WriteOnce(data, size);
        data += taken;
        size -= taken;
      }
      return true;
    } catch (...) {
      // An exception that left the stream buffer would be swallowed by std::ostream, which just
      // marks itself as failed. Keeping it here lets RethrowError raise the original Python
      // exception afterwards.
      error_ = std::current_exception();
      return false;
    }
  }

  // Calls write() once; returns how many of the `size` bytes it took.
  size_t WriteOnce(const char* data, size_t size) {
    // The bytes object is a copy, so the receiver may keep it after the call although the buffer
    // is filled again.
    nb::object result = write_(nb::bytes(data, size));
    if (result.is_none()) {
      // A raw stream says None when it would block and took nothing; other
      // writers commonly return nothing once they have taken everything.
      if (IsRawStream()) throw o3::IOError("Output stream would block: nothing was written");
      return size;
    }
    // A result that is neither None nor an integer says nothing about a partial write, so the
    // piece counts as taken.
    if (!nb::isinstance<nb::int_>(result)) return size;
    const long long taken = nb::cast<long long>(result);
    // For 100 bytes, results from 1 to 100 are accepted. Zero would make the loop in Send run
    // without end, and more than `size` would wrap its unsigned remainder around.
    if (taken <= 0 || static_cast<unsigned long long>(taken) > size) {
      throw o3::IOError("Output stream write() returned " + std::to_string(taken) + " for " +
                        std::to_string(size) + " bytes");
    }
    return static_cast<size_t>(taken);
  }

  // Static because it runs in the constructor's initialiser list, before the object is complete.
  // An object without `write`, one whose `write` is not callable, and None end in the same
  // TypeError.
  static nb::object WriteMethodOf(nb::handle stream) {
    nb::object write = nb::getattr(stream, "write", nb::none());
    if (!PyCallable_Check(write.ptr())) {
      throw nb::type_error(
          "write_to_stream: expected a binary file object with a write() method");
    }
    return write;
  }

  // Called just when write() has returned None, so the import lookup does not burden ordinary
  // writes. Buffered files and io.BytesIO do not derive from RawIOBase.
  bool IsRawStream() const {
    return nb::isinstance(stream_, nb::module_::import_("io").attr("RawIOBase"));
  }

  // These references must be taken and released with the interpreter lock held, so the buffer
  // object has to be created and destroyed outside the part of a function that runs without the
  // lock.
  nb::object stream_;
  nb::object write_;
  // Must not be resized after construction, because the stream's write pointers point into it.
  std::vector<char> buffer_;
  // The first failure of a write(), or null. While it is set, Send refuses further data.
  std::exception_ptr error_;
};

void WriteToStreamUnlocked(nb::handle stream, const o3::Document& doc,
                           const o3::WriteOptions& opts) {
  // Created before the lock is released and destroyed after it is taken back, as its members are
  // Python references. An unsuitable `stream` is refused here, before the document is marked as
  // being written.
  PythonStreamBuffer buffer(stream);
  const o3::WriteOptions options = opts;
  {
    WritingScope writing(doc);
    // The lock release sits inside the try block, so unwinding has already taken the lock back
    // when the handler runs, and the stored Python error can be raised there.
    try {
      nb::gil_scoped_release unlocked;
      std::ostream out(&buffer);
      o3::WriteToStream(out, doc, options);
    } catch (...) {
      // A failed write() makes the library stop with an error of its own about the stream. The
      // exception that write() raised is the actual cause and takes precedence; if there is none,
      // the library's exception is passed on.
      buffer.RethrowError();
      throw;
    }
  }
  // Destroying the std::ostream does not send what is still buffered, so the end of the package
  // would be missing without this call. By now the document is no longer marked, which is fine
  // because the remaining bytes have already been produced.
  buffer.Flush();
}

void BindFunctions(nb::module_& m) {
  // The default options object is made once, at registration, and shared by the calls that omit
  // `opts`; the functions just copy from it. The text given to sig() is what the Python signature
  // shows for it.
  m.def("write_to_buffer", &WriteToBufferUnlocked, nb::arg("doc"),
        nb::arg("opts").sig("WriteOptions()") = o3::WriteOptions{});
  m.def("write_to_file", &WriteToFileUnlocked, nb::arg("path"), nb::arg("doc"),
        nb::arg("opts").sig("WriteOptions()") = o3::WriteOptions{});
  m.def("detect_watermark", &DetectWatermarkUnlocked, nb::arg("data"),
        nb::arg("key") = nb::bytes(""));
  m.def("has_l2_signature", &HasL2SignatureUnlocked, nb::arg("data"));
  // None is let through for `stream` so that PythonStreamBuffer can refuse it with its own message
  // about a binary file object.
  m.def("write_to_stream", &WriteToStreamUnlocked, nb::arg("stream").none(), nb::arg("doc"),
        nb::arg("opts").sig("WriteOptions()") = o3::WriteOptions{},
        nb::sig("def write_to_stream(stream: typing.BinaryIO, doc: Document, "
                "opts: WriteOptions = WriteOptions()) -> None"),
        "Writes the package to a binary file object: anything whose write() takes\n"
        "bytes. Writes from the object's current position; does not flush or close\n"
        "it. An error raised by write() propagates unchanged; what was written\n"
        "before a failure stays in the object.");
}

void RegisterForkHandler() {
  // Without this hook, a child forked during a write would inherit the mark but not the thread
  // whose WritingScope removes it, and the document would refuse changes there for good.
  nb::module_::import_("os").attr("register_at_fork")(
      nb::arg("after_in_child") = nb::cpp_function(&ForgetWritesAfterFork));
}

}  // namespace

// The order matters beyond the attribute order: a default argument is converted to Python when its
// function is registered, so its type must be bound by then. Color therefore precedes
// BaseMaterial, Transform precedes Component and BuildItem, and WriteOptions precedes the write
// functions.
NB_MODULE(_ovelund_3mf, m) {
  m.attr("__doc__") = "Python bindings for ovelund_3mf \xe2\x80\x94 lightweight 3MF file writer";
  BindErrors(m);
  BindEnums(m);
  BindVec3f(m);
  BindIndexTriangle(m);
  BindTriangleProperty(m);
  BindColor(m);
  BindTransform(m);
  BindBBox(m);
  BindValidationResult(m);
  BindMesh(m);
  BindMaterials(m);
  BindTextRecords(m);
  BindComponent(m);
  BindObject(m);
  BindBuildItem(m);
  BindPackageRecords(m);
  BindDocument(m);
  BindWatermark(m);
  BindWriteOptions(m);
  BindBuilder(m);
  BindFunctions(m);
  RegisterForkHandler();
}
