// Reading the colours of OBJ materials from MTL files, and giving an OBJ's triangles theirs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "imported_mesh.hpp"

namespace ovelund_3mf::cli {

struct MtlMaterial {
  // "Kd" with the opacity "d" (or 1 - "Tr"); nothing without "Kd".
  std::optional<Color> color;
  // A texture map ("map_Kd" and the like), which is not written.
  bool textured = false;
};

// The materials of an MTL file by name ("newmtl"). Throws ReadError with the
// line for a colour that is not three numbers from 0 to 1.
std::map<std::string, MtlMaterial> ReadMtl(std::string_view data, std::string_view file);

// Turns `mesh`'s OBJ materials into face colours: the libraries are read from
// `directory`; a library that cannot be read, a material no library defines
// and textures are warnings. Triangles without a colour of their own get
// MTL's default grey when others have one.
void ResolveObjMaterials(ImportedMesh& mesh, const std::filesystem::path& directory);

}  // namespace ovelund_3mf::cli
