// The model parts of a package joined into one Document, production layout recognised.
#pragma once

#include <vector>

#include "ovelund_3mf/document.hpp"
#include "read/model_part.hpp"

namespace ovelund_3mf::detail {

// Joins the root model and the parts its p:path attributes name (`others`,
// read already) into the model of a Document: settings, resources, objects
// with their meshes owned by the document, build items and production
// settings. Each part numbers its own resources; ids that clash across
// parts are given new ones (NumberResourcesAcrossParts).
//
// The production layout this library writes (one build item placing an
// assembly object of the root model whose components name every other
// object once) reads back as production settings: the assembly gives the
// objects' order, their component transforms and the assembly's build
// transform, and the objects become build items at their places in the
// build. Any other layout reads as the objects and build items it has.
Document AssembleDocument(ModelPart root, std::vector<ModelPart> others);

}  // namespace ovelund_3mf::detail
