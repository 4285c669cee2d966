// The model parts of a package, and the order in which they are read and their triangles numbered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovelund_3mf::detail {

// Reading order of a model part by its name alone: 0 for "3D/3dmodel.model",
// N for "3D/Objects/object_N.model", 0 for any other name under
// "3D/Objects/" ending in ".model"; empty for other names.
std::optional<uint32_t> ModelPartOrder(std::string_view name);

// The whole text of the first entry named `name`, or nothing when there is
// none or it cannot be read whole within kLongestRelationshipsText bytes.
using EntryTextReader = std::function<std::optional<std::string>(std::string_view name)>;

// The model parts of a package: those ModelPartOrder takes by name, and
// those its relationships name. The root model is the target of the first
// relationship of the model type in "_rels/.rels"; the parts the root
// model's relationships part names with that type are its object parts.
// Without such a root the names alone decide, as they do for packages whose
// parts have the usual names.
class ModelParts {
 public:
  // Model parts by name alone.
  ModelParts() = default;
  // Also the parts the relationships name, read through `read`.
  explicit ModelParts(const EntryTextReader& read);

  // Reading order: ModelPartOrder's for the names it takes, 0 for the other
  // parts the relationships name; empty for entries that are not model
  // parts. Parts of equal order are read in directory order.
  std::optional<uint32_t> Order(std::string_view name) const;

 private:
  std::vector<std::string> related_;  // sorted: parts named by relationships alone
};

}  // namespace ovelund_3mf::detail
