// Mesh files read into a document: what convert writes and render draws.
#include "mesh_document.hpp"

#include <utility>

#include "mesh_reader.hpp"

namespace ovelund_3mf::cli {
namespace {

// Reads mesh files into named parts and builds a 3MF document from them. ReadInputs takes each
// file in turn, adds up its counts and colours, reports what was dropped and splits it into parts.
// BuildDocument then consumes those parts, so the summary's counts are what remains of the meshes
// after it.
void ReportDropped(const ImportedMesh& imported, const std::filesystem::path& file, bool named) {
  const std::string where = named ? file.string() + ": " : "";
  for (const std::string& warning : imported.warnings) Note("warning: " + where + warning);
  if (imported.dropped_triangles == 0) return;
  Note(where + "dropped " + std::to_string(imported.dropped_triangles) +
       " triangles that repeat a vertex or point outside the vertex list");
}

}  // namespace

ReadSummary ReadInputs(const std::vector<std::filesystem::path>& inputs, const std::string& name,
                       ProgressLine& progress) {
  ReadSummary read;
  for (const std::filesystem::path& input : inputs) {
    ImportedMesh imported = ReadMeshFile(
        input, [&](uint64_t done, uint64_t total) { progress.ShowFraction("reading", done, total); },
        [&](uint64_t done, uint64_t total) { progress.ShowFraction("parsing", done, total); });
    progress.Clear();
    ReportDropped(imported, input, inputs.size() > 1);
    // Counts and colour flags are taken before SplitParts, which is handed the mesh to move from.
    // The triangles counted are those left after the reader's filtering.
    read.triangles += imported.mesh.triangles.size();
    read.vertices += imported.mesh.vertices.size();
    read.face_colors = read.face_colors || !imported.face_colors.empty();
    // A file with both kinds of colour counts as face coloured only, the same preference
    // BuildDocument applies to each part.
    read.vertex_colors = read.vertex_colors || (imported.face_colors.empty() && !imported.vertex_colors.empty());
    // With several inputs, "a/left.stl" gives "left"; two files with the same stem share a name.
    const std::string part_name = inputs.size() > 1 ? input.stem().string() : name;
    for (NamedMesh& part : SplitParts(std::move(imported), part_name)) read.parts.push_back(std::move(part));
  }
  return read;
}

Document BuildDocument(std::vector<NamedMesh>&& parts, const DocumentLayout& layout) {
  DocumentBuilder builder;
  builder.SetUnit(layout.unit);
  for (NamedMesh& part : parts) {
    // Only the mesh is moved out, so the part's colours can still be read below. The id ties the
    // colours and the build item to this object.
    const uint32_t id = builder.AddMeshObject(part.name, std::move(part.mesh));
    if (!part.face_colors.empty()) {
      builder.SetFaceColors(id, part.face_colors);
    } else if (!part.vertex_colors.empty()) {
      builder.SetVertexColors(id, part.vertex_colors);
    }
    builder.AddBuildItem(id);
  }
  if (layout.production) {
    builder.EnableProduction();
    // merge_objects counts only together with production; without it the setting is ignored.
    builder.SetProductionMergeObjects(layout.merge_objects);
  }
  return builder.Build();
}

}  // namespace ovelund_3mf::cli
