// The objects the build walk finds by id, and its refusals of missing objects and cycles.
#include "core/build_walk.hpp"

#include <algorithm>
#include <string>

#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {

BuildObjects::BuildObjects(const Document& doc) : doc_(doc), on_path_(doc.objects.size(), false) {
  by_id_.reserve(doc.objects.size());
  for (const Object& object : doc.objects) by_id_.emplace(object.id, &object);
}

const Object* BuildObjects::Find(uint32_t id, MissingObject missing, ObjectReference by) const {
  const auto found = by_id_.find(id);
  if (found != by_id_.end()) return found->second;
  if (missing == MissingObject::PassOver) return nullptr;
  const std::string referrer = by.parent ? "component " + std::to_string(by.index) + " of object " +
                                               std::to_string(by.parent->id)
                                         : "build item " + std::to_string(by.index);
  throw InputError(referrer + " places object " + std::to_string(id) + ", which the document lacks");
}

void BuildObjects::Enter(const Object& object) {
  const auto index = static_cast<size_t>(&object - doc_.objects.data());
  if (on_path_[index]) {
    std::string cycle;
    const auto first = std::find(path_.begin(), path_.end(), &object);
    for (auto it = first; it != path_.end(); ++it) cycle += std::to_string((*it)->id) + " -> ";
    throw InputError("object " + std::to_string(object.id) + " contains itself through its components (" +
                     cycle + std::to_string(object.id) + ")");
  }
  on_path_[index] = true;
  path_.push_back(&object);
}

void BuildObjects::Leave(const Object& object) {
  on_path_[static_cast<size_t>(&object - doc_.objects.data())] = false;
  path_.pop_back();
}

}  // namespace ovelund_3mf::detail
