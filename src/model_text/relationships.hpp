// The model parts a relationships part names: the targets of its relationships of the model type.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovelund_3mf::detail {

// The longest relationships text that is read; a longer one is not.
inline constexpr size_t kLongestRelationshipsText = size_t{16} << 20;

// A relationship's target resolved against the folder of its source part
// (`source` as the archive names it; "" for the package itself) into a part
// name as the archive names it: no leading '/', "." segments dropped, ".."
// taking away the segment before it. Nothing when the target is empty, has
// an empty segment or leaves the package. Percent-encoding is kept as it is.
std::optional<std::string> ResolveTarget(std::string_view target, std::string_view source);

// The parts that the relationships of the model type in `text` (the
// relationships part of `source`) name, resolved, in text order. Read with
// byte searches: each "<Relationship" followed by white space, '/' or '>',
// up to its first '>'; its Type, Target and TargetMode found as
// FindAttributeValue finds attributes, each value up to its closing quote.
// External targets and those that do not resolve are left out.
std::vector<std::string> ModelRelationshipTargets(std::string_view text, std::string_view source);

}  // namespace ovelund_3mf::detail
