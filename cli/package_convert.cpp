// A 3MF package's build written as binary STL, OBJ with MTL, or binary PLY.
#include "package_convert.hpp"

#include <functional>
#include <string>
#include <vector>

#include "arg_parser.hpp"
#include "file_replace.hpp"
#include "interrupts.hpp"
#include "mesh_reader.hpp"
#include "mesh_writers.hpp"
#include "package_mesh.hpp"
#include "stl_writer.hpp"

namespace ovelund_3mf::cli {
namespace {

// The MTL goes first: an OBJ is never left naming a material file that is not there.
void WriteObj(const std::filesystem::path& output, const std::vector<BuildPart>& parts,
              const std::function<void()>& check) {
  std::string material_file;
  if (AnyColor(parts)) {
    std::filesystem::path mtl = output;
    mtl.replace_extension(".mtl");
    material_file = mtl.filename().string();
    ReplaceFileContents(mtl, MtlText(parts), check);
  }
  ReplaceFileContents(output, ObjText(parts, material_file), check);
}

}  // namespace

void ConvertPackage(const std::filesystem::path& input, const std::filesystem::path& output) {
  const std::optional<MeshFormat> format = FormatFromExtension(output);
  if (!format) {
    throw UsageError("a 3MF package converts to a .stl, .obj or .ply file, got '" +
                     output.string() + "'");
  }
  const Document doc = ReadPackageBuild(input);
  // STL has one mesh and no colour; OBJ and PLY keep each placed object's colours.
  const Mesh merged = *format == MeshFormat::Stl ? MergeBuild(doc) : Mesh{};
  const std::vector<BuildPart> parts = *format == MeshFormat::Stl ? std::vector<BuildPart>{} : BuildParts(doc);
  const InterruptGuard interrupts;
  const auto check = [&] { interrupts.ThrowIfCaught(); };
  switch (*format) {
    case MeshFormat::Stl:
      return WriteBinaryStl(output, merged, check);
    case MeshFormat::Obj:
      return WriteObj(output, parts, check);
    case MeshFormat::Ply:
      return ReplaceFileContents(output, PlyBytes(parts), check);
  }
}

}  // namespace ovelund_3mf::cli
