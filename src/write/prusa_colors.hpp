// Colour as PrusaSlicer prints it: an extruder per distinct colour, per object or painted per triangle.
#pragma once

#include <optional>
#include <string>

#include "ovelund_3mf/document.hpp"
#include "serialize/model_xml.hpp"
#include "serialize/opc.hpp"

namespace ovelund_3mf::detail {

struct PrusaColors {
  // The painting of the model part.
  SlicerProject project;
  // Metadata/Slic3r_PE_model.config: every mesh object's name, extruder (when
  // it has colour) and triangle range.
  OpcPart settings_part;
};

// The extruders of a document's colours (colour groups and base materials,
// at object level or per triangle), as SlicerColors::PrusaSlicer describes
// them; nothing for a document without colour. InputError for more than
// kMaxPaintedExtruder colours, a production package, or a custom part where
// the settings part goes.
std::optional<PrusaColors> PlanPrusaColors(const Document& doc);

}  // namespace ovelund_3mf::detail
