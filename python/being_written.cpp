// The registry of documents being written and meshes being read, and the check every mutating binding makes.
#include "being_written.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace ovelund_3mf_python {
namespace {

constexpr const char* kBeingWrittenMessage =
    "Document is being written: it cannot be changed until the write returns";
constexpr const char* kBeingReadMessage =
    "Mesh is being read: it cannot be changed until the detection returns";

// The memory of one document (or mesh) that Python can change: the record
// itself and the storage of every vector whose items the bindings hand out.
class DocumentStorage {
 public:
  explicit DocumentStorage(const o3::Document& doc) {
    Add(&doc, sizeof(doc));
    AddVector(doc.metadata);
    AddVector(doc.custom_namespaces);
    AddVector(doc.base_material_groups);
    for (const o3::BaseMaterialGroup& group : doc.base_material_groups) {
      AddVector(group.materials);
    }
    AddVector(doc.color_groups);
    for (const o3::ColorGroup& group : doc.color_groups) AddVector(group.colors);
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
    std::sort(ranges_.begin(), ranges_.end());
  }

  // A mesh: the mesh itself and the storage of its three lists.
  explicit DocumentStorage(const o3::Mesh& mesh) {
    Add(&mesh, sizeof(mesh));
    AddVector(mesh.vertices);
    AddVector(mesh.triangles);
    AddVector(mesh.triangle_properties);
    std::sort(ranges_.begin(), ranges_.end());
  }

  bool Holds(const void* record) const {
    const auto address = reinterpret_cast<uintptr_t>(record);
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), Range{address, UINTPTR_MAX});
    return after != ranges_.begin() && address < std::prev(after)->second;
  }

 private:
  using Range = std::pair<uintptr_t, uintptr_t>;  // [begin, end) addresses

  void Add(const void* begin, size_t bytes) {
    const auto address = reinterpret_cast<uintptr_t>(begin);
    ranges_.emplace_back(address, address + bytes);
  }

  template <class T>
  void AddVector(const std::vector<T>& items) {
    if (!items.empty()) {
      Add(items.data(), items.size() * sizeof(T));
    }
  }

  std::vector<Range> ranges_;
};

// One write of a document, or one read of a mesh, in progress. The storage
// map is made on the first check that needs it, so a call that no change
// attempt meets costs nothing extra.
struct WriteInProgress {
  uint64_t serial = 0;
  const o3::Document* doc = nullptr;  // exactly one of doc and mesh is set
  const o3::Mesh* mesh = nullptr;
  std::optional<DocumentStorage> storage;

  void MapStorage() {
    if (doc != nullptr) {
      storage.emplace(*doc);
    } else {
      storage.emplace(*mesh);
    }
  }
};

std::vector<WriteInProgress>& WritesInProgress() {
  static auto* writes = new std::vector<WriteInProgress>();
  return *writes;
}

uint64_t NextSerial() {
  static uint64_t last = 0;
  return ++last;
}

void ForgetWritesAfterFork() { WritesInProgress().clear(); }

}  // namespace

void RequireNotBeingWritten(const void* record) {
  for (WriteInProgress& write : WritesInProgress()) {
    if (!write.storage) {
      write.MapStorage();
    }
    if (write.storage->Holds(record)) {
      throw o3::InputError(write.doc != nullptr ? kBeingWrittenMessage : kBeingReadMessage);
    }
  }
}

WritingScope::WritingScope(const o3::Document& doc) : serial_(NextSerial()) {
  WritesInProgress().push_back(WriteInProgress{serial_, &doc, nullptr, std::nullopt});
}

WritingScope::WritingScope(const o3::Mesh& mesh) : serial_(NextSerial()) {
  WritesInProgress().push_back(WriteInProgress{serial_, nullptr, &mesh, std::nullopt});
}

WritingScope::~WritingScope() {
  std::erase_if(WritesInProgress(),
                [this](const WriteInProgress& write) { return write.serial == serial_; });
}

void RegisterForkHandler() {
  nb::module_::import_("os").attr("register_at_fork")(
      nb::arg("after_in_child") = nb::cpp_function(&ForgetWritesAfterFork));
}

}  // namespace ovelund_3mf_python
