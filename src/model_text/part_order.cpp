// The model parts of a package, and the order in which they are read and their triangles numbered.
#include "model_text/part_order.hpp"

#include <algorithm>

#include "format/part_names.hpp"
#include "model_text/relationships.hpp"
#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {

// Gives a package part its place in the reading order, or nothing when it is not a model part.
// ModelPartOrder decides from the name alone: the number in an object part's name, or 0 for other
// model part names. The ModelParts constructor follows the package relationships to the root model
// and the parts related to it, and keeps the names the first test does not know. Order then asks
// the name test first and that sorted list second.
std::optional<uint32_t> ModelPartOrder(std::string_view name) {
  constexpr std::string_view kObjectStem = kObjectPartStem;
  constexpr std::string_view kSuffix = kModelPartSuffix;
  if (!IsModelPartName(name)) return std::nullopt;
  if (!name.starts_with(kObjectStem) || name.size() <= kObjectStem.size() + kSuffix.size()) {
    return 0;
  }
  const std::string_view digits =
      name.substr(kObjectStem.size(), name.size() - kObjectStem.size() - kSuffix.size());
  uint32_t number = 0;
  const char* const end = digits.data() + digits.size();
  // The digits must be read to the very end; a name with anything else there is still a model
  // part, but takes 0.
  return ReadIndexDigits(digits.data(), end, number) == end ? number : 0;
}

namespace {

// The root model "_rels/.rels" names, if any.
std::optional<std::string> RootModelOf(const EntryTextReader& read) {
  const std::optional<std::string> relationships = read(RelationshipsPartOf(""));
  if (!relationships) return std::nullopt;
  std::vector<std::string> roots = ModelRelationshipTargets(*relationships, "");
  if (roots.empty()) return std::nullopt;
  return std::move(roots.front());
}

}  // namespace

ModelParts::ModelParts(const EntryTextReader& read) {
  std::optional<std::string> root = RootModelOf(read);
  if (!root) return;
  std::vector<std::string> named;
  if (const std::optional<std::string> relationships = read(RelationshipsPartOf(*root))) {
    named = ModelRelationshipTargets(*relationships, *root);
  }
  named.push_back(std::move(*root));
  for (std::string& name : named) {
    // Order() answers for names that ModelPartOrder knows before it looks at this list, so they
    // are left out.
    if (!ModelPartOrder(name)) related_.push_back(std::move(name));
  }
  std::sort(related_.begin(), related_.end());
  related_.erase(std::unique(related_.begin(), related_.end()), related_.end());
}

std::optional<uint32_t> ModelParts::Order(std::string_view name) const {
  if (const std::optional<uint32_t> by_name = ModelPartOrder(name)) return by_name;
  if (std::binary_search(related_.begin(), related_.end(), name)) return 0;
  return std::nullopt;
}

}  // namespace ovelund_3mf::detail
