// The root model part of a production package: one assembly of the object parts.
#pragma once

#include <string>

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

// The text of "3D/3dmodel.model" when the production split is on: an assembly
// object (id one above the largest object id) with one component per object,
// each pointing into its object part, and a single printable build item. With
// one part per object, component objects are written here, before the assembly.
std::string BuildProductionRootModel(const Document& doc);

}  // namespace ovelund_3mf::detail
