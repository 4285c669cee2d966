// The objects the build walk finds by id, and its refusals of missing objects and cycles.
#include "core/build_walk.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {

// Looks up a document's objects by id, keeps the path of the build walk to detect cycles, and
// counts the vertices a build would place. The lookup stores pointers into the document's object
// list, so the document must outlive it and the list must not change meanwhile. Counting uses the
// same lookup but tracks open objects by its own states, not by Enter and Leave.
// CheckPlacedVertexCount sets the limit on the total.
BuildObjects::BuildObjects(const Document& doc) : doc_(doc), on_path_(doc.objects.size(), false) {
  by_id_.reserve(doc.objects.size());
  for (const Object& object : doc.objects) by_id_.emplace(object.id, &object);
}

const Object* BuildObjects::Find(uint32_t id, MissingObject missing, ObjectReference by) const {
  const auto found = by_id_.find(id);
  if (found != by_id_.end()) return found->second;
  if (missing == MissingObject::PassOver) return nullptr;
  // `by` is read only on this refusing path, so callers that pass over missing objects can give an
  // empty reference.
  const std::string referrer = by.parent ? "component " + std::to_string(by.index) + " of object " +
                                               std::to_string(by.parent->id)
                                         : "build item " + std::to_string(by.index);
  throw InputError(referrer + " places object " + std::to_string(id) + ", which the document lacks");
}

void BuildObjects::Enter(const Object& object) {
  const size_t index = IndexOf(object);
  if (on_path_[index]) {
    std::string cycle;
    // The message starts at the first occurrence and leaves out what led there: with path 1, 2, 3,
    // entering 2 again gives "2 -> 3 -> 2".
    const auto first = std::find(path_.begin(), path_.end(), &object);
    for (auto it = first; it != path_.end(); ++it) cycle += std::to_string((*it)->id) + " -> ";
    throw InputError("object " + std::to_string(object.id) + " contains itself through its components (" +
                     cycle + std::to_string(object.id) + ")");
  }
  on_path_[index] = true;
  path_.push_back(&object);
}

// Pops the last entry without comparing it, so objects must be left in the reverse order of
// entering; otherwise the flags and the path disagree.
void BuildObjects::Leave(const Object& object) {
  on_path_[IndexOf(object)] = false;
  path_.pop_back();
}

namespace {

// Compares before adding, since the unsigned sum would wrap to a small number and pass the limit.
uint64_t SaturatingSum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t OwnVertices(const Object& object) {
  const bool mesh = !object.mesh.vertices.empty() || !object.mesh.triangles.empty();
  return mesh ? object.mesh.vertices.size() : 0;
}

// Each object's count: its own vertices and those of everything its
// components reach, found depth first with a stack of its own.
class VertexCounts {
 public:
  // The states are value-initialised to 0, which is kNew.
  explicit VertexCounts(const Document& doc)
      : doc_(doc), objects_(doc), count_(doc.objects.size()), state_(doc.objects.size()) {}

  // The position of the object with `id`, or nothing when there is none.
  std::optional<size_t> IndexOf(uint32_t id) const {
    const Object* object = objects_.Find(id, MissingObject::PassOver, {});
    return object ? std::optional(objects_.IndexOf(*object)) : std::nullopt;
  }

  // An object is opened once and its finished count reused, so the work grows with the objects and
  // components listed, not with the places they multiply to.
  uint64_t Of(size_t root) {
    if (state_[root] == kDone) return count_[root];
    std::vector<std::pair<size_t, size_t>> path;  // object, next component
    Open(root, path);
    while (!path.empty()) {
      const size_t object = path.back().first;
      const std::vector<Component>& components = doc_.objects[object].components;
      if (path.back().second == components.size()) {
        state_[object] = kDone;
        path.pop_back();
        // Only now is the child's count complete, so it is added to the parent here and not when
        // the child is opened.
        if (!path.empty()) Add(path.back().first, count_[object]);
        continue;
      }
      // The position advances before Open can grow `path`, which would invalidate references into
      // it; on return the parent goes on with its next component.
      const std::optional<size_t> child = IndexOf(components[path.back().second++].object_id);
      if (!child || state_[*child] == kOpen) continue;  // missing, or a cycle
      if (state_[*child] == kDone) {
        // A parent with two components naming the same mesh of 10 vertices gets 10 when the child
        // closes and 10 here, 20 in all.
        Add(object, count_[*child]);
      } else {
        Open(*child, path);
      }
    }
    return count_[root];
  }

 private:
  enum State : uint8_t { kNew, kOpen, kDone };

  void Open(size_t object, std::vector<std::pair<size_t, size_t>>& path) {
    state_[object] = kOpen;
    count_[object] = OwnVertices(doc_.objects[object]);
    path.emplace_back(object, 0);
  }
  void Add(size_t object, uint64_t vertices) { count_[object] = SaturatingSum(count_[object], vertices); }

  const Document& doc_;
  const BuildObjects objects_;
  std::vector<uint64_t> count_;
  std::vector<State> state_;
};

}  // namespace

uint64_t PlacedVertexCount(const Document& doc) {
  VertexCounts counts(doc);
  uint64_t total = 0;
  for (const BuildItem& item : doc.build_items) {
    if (const std::optional<size_t> object = counts.IndexOf(item.object_id)) {
      total = SaturatingSum(total, counts.Of(*object));
    }
  }
  return total;
}

uint64_t CheckPlacedVertexCount(const Document& doc) {
  // Exactly 2^32 vertices still pass, as their indices run from 0 to 4294967295.
  constexpr uint64_t kIndexRange = uint64_t{1} << 32;
  const uint64_t vertices = PlacedVertexCount(doc);
  if (vertices > kIndexRange) {
    // UINT64_MAX is where the sum saturates, so it is not printed as a count.
    throw InputError("the build places " + (vertices == UINT64_MAX ? "more than 2^64" : std::to_string(vertices)) +
                     " vertices, more than uint32 indices reach (4294967296)");
  }
  return vertices;
}

}  // namespace ovelund_3mf::detail
