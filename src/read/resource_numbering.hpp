// Resource ids of several model parts made unique across the package, references following them.
#pragma once

#include <vector>

#include "read/model_part.hpp"

namespace ovelund_3mf::detail {

// Each model part numbers its own objects and property groups, while a
// Document has one id space. Keeps every id of `root` and every id of the
// other parts that is still free; gives a clashing object or group of
// another part the next id above all ids the parts use. A group of the same
// kind, id and content as one an earlier part defines stays that group.
// Then rewrites what refers to resources: components and build items
// (their paths name the part, as the package reader leaves them: the
// archive's name, empty for the part itself), object pids and triangle
// properties. A package of one part is left as it is (validation checks
// its references). Throws InputError for a reference to an id its part
// does not define, and when the ids run out.
void NumberResourcesAcrossParts(ModelPart& root, std::vector<ModelPart>& others);

}  // namespace ovelund_3mf::detail
