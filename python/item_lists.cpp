// The anchors that tie list-property items to their storage and, while attached, to its owner.
#include "item_lists.hpp"

#include <unordered_map>

namespace ovelund_3mf_python {
namespace {

// Ties the items of one vector to their storage and, while attached, to the
// Python object that owns the vector.
struct ItemAnchor {
  const void* vector = nullptr;     // the std::vector the items came from
  PyObject* owner = nullptr;        // strong reference while attached, else null
  PyObject* capsule = nullptr;      // the Python object that owns this anchor
  std::shared_ptr<void> retired;    // the old storage once detached
};

// Attached anchors by vector address. The interpreter lock guards it.
std::unordered_map<const void*, ItemAnchor*>& AttachedAnchors() {
  static auto* anchors = new std::unordered_map<const void*, ItemAnchor*>();
  return *anchors;
}

void ReleaseAnchor(void* pointer) noexcept {
  auto* anchor = static_cast<ItemAnchor*>(pointer);
  if (anchor->owner != nullptr) {
    AttachedAnchors().erase(anchor->vector);
    Py_DECREF(anchor->owner);
  }
  delete anchor;
}

}  // namespace

nb::object AnchorFor(nb::handle owner, const void* vector) {
  auto& anchors = AttachedAnchors();
  if (auto found = anchors.find(vector); found != anchors.end()) {
    return nb::borrow(found->second->capsule);
  }
  auto anchor = std::make_unique<ItemAnchor>();
  anchor->vector = vector;
  nb::capsule capsule(anchor.get(), &ReleaseAnchor);
  anchor->capsule = capsule.ptr();
  anchor->owner = owner.inc_ref().ptr();
  anchors.emplace(vector, anchor.release());
  return capsule;
}

bool HasItemsOut(const void* vector) { return AttachedAnchors().contains(vector); }

void RetireItems(const void* vector, std::shared_ptr<void> retired) {
  auto& anchors = AttachedAnchors();
  auto found = anchors.find(vector);
  ItemAnchor* anchor = found->second;
  anchors.erase(found);
  anchor->retired = std::move(retired);
  PyObject* owner = std::exchange(anchor->owner, nullptr);
  Py_DECREF(owner);
}

}  // namespace ovelund_3mf_python
