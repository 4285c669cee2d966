// The build of a read 3MF package as meshes placed where the build puts them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ovelund_3mf/build_placement.hpp"
#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/mesh.hpp"

namespace ovelund_3mf::cli {

// ReadFile of `path`, an invalid package reported as a ReadError naming the
// file ("FILE: what the reader found").
Document ReadPackageFile(const std::filesystem::path& path);

// ReadPackageFile of a package whose build is converted or drawn: one
// without build items (a package may hold objects and no build) is a
// ReadError too, since there is nothing to write.
Document ReadPackageBuild(const std::filesystem::path& path);

// One placed object ready to write: its name (the object's, else "object" and
// its id), its transformed mesh and each triangle's colour.
struct BuildPart {
  std::string name;
  Mesh mesh;
  std::vector<std::optional<Color>> colors;
};

// PlaceBuild's objects as parts, in build order.
std::vector<BuildPart> BuildParts(const Document& doc);

// True when some triangle of `parts` has a colour.
bool AnyColor(const std::vector<BuildPart>& parts);

}  // namespace ovelund_3mf::cli
