// Mesh files read into a document: what convert writes and render draws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh_parts.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "progress.hpp"

namespace ovelund_3mf::cli {

// What the inputs hold: their parts, and counts and colours for a summary.
struct ReadSummary {
  std::vector<NamedMesh> parts;
  size_t triangles = 0;
  size_t vertices = 0;
  bool face_colors = false;
  bool vertex_colors = false;
};

// Reads every input (STL, OBJ, PLY) with its colours, split into its named
// parts, showing progress and noting dropped triangles and the readers'
// warnings (naming the file when there are several inputs). A single input's
// parts are named `name`; with several, each file's after its stem.
ReadSummary ReadInputs(const std::vector<std::filesystem::path>& inputs, const std::string& name,
                       ProgressLine& progress);

// How the document places its objects in the package.
struct DocumentLayout {
  Unit unit = Unit::Millimeter;
  bool production = false;
  bool merge_objects = false;
};

// One mesh object with its colours and one build item per part.
Document BuildDocument(std::vector<NamedMesh>&& parts, const DocumentLayout& layout = {});

}  // namespace ovelund_3mf::cli
