// The registry of documents being written and the check every mutating binding makes.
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

// The memory of one document that Python can change: the document itself and
// the storage of every vector whose items the bindings hand out.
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

// One write in progress. The storage map is made on the first check that
// needs it, so a write that no change attempt meets costs nothing extra.
struct WriteInProgress {
  uint64_t serial = 0;
  const o3::Document* doc = nullptr;
  std::optional<DocumentStorage> storage;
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
      write.storage.emplace(*write.doc);
    }
    if (write.storage->Holds(record)) {
      throw o3::InputError(kBeingWrittenMessage);
    }
  }
}

WritingScope::WritingScope(const o3::Document& doc) : serial_(NextSerial()) {
  WritesInProgress().push_back(WriteInProgress{serial_, &doc, std::nullopt});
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
