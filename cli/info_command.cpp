// The info command: what a 3MF package holds, its marker and, with a key, its watermark.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "detect_file.hpp"
#include "detect_report.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "package_mesh.hpp"
#include "payload_text.hpp"
#include "unit_names.hpp"
#include "watermark_options.hpp"

namespace ovelund_3mf::cli {
namespace {

// Turns one 3MF package into a plain-text listing and prints it with the watermark report. RunInfo
// parses the words, then reads the input by two separate routes: ReadPackageFile gives the
// Document that DocumentLines describes, and DetectInFile gives the result that ReportLines
// describes. The helpers share no state; each returns its text with the line ends it needs, so the
// pieces are simply joined. Output starts only once the whole text exists, so an exception from
// either read leaves no partial listing on standard output.
constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf info IN.3mf [--key-file FILE]

Shows what a 3MF package holds, one fact a line: its unit and language, each
metadata entry of the model (name, value and type), each object (id, name,
type, part number, triangles and vertices, or the components of a component
object), each build item (object, transform and part number), base material
groups and colour groups with their colours, the thumbnail (content type,
bytes and, for a PNG, its size), then the package marker and the watermark
payload as detect reports them.

  --key-file FILE      key of the watermark: the bytes of FILE, exactly as
                       stored (without it, only a payload hidden under the
                       empty key is found)
  -h, --help           show this help
)";

// The flag is true for the option that is followed by a value, here the FILE of --key-file.
constexpr std::array<OptionSpec, 2> kOptions{{
    {"--help", false},
    {"--key-file", true},
}};

// Searches kUnitNames by enum value; a unit without an entry there gives "unknown".
std::string_view UnitName(Unit unit) {
  for (const auto& [symbol, name, value] : kUnitNames) {
    if (value == unit) return name;
  }
  return "unknown";
}

// The switch has no default, so a compiler can warn when an enumerator is added but not named
// here. The return after it covers a value outside the enumerators.
std::string_view TypeName(ObjectType type) {
  switch (type) {
    case ObjectType::Model:
      return "model";
    case ObjectType::SolidSupport:
      return "solidsupport";
    case ObjectType::Support:
      return "support";
    case ObjectType::Surface:
      return "surface";
    case ObjectType::Other:
      return "other";
  }
  return "unknown";
}

std::string TransformText(const Transform& t) {
  if (t.IsIdentity(0)) return "identity";
  std::string text;
  for (float entry : t.m) {
    // Nine significant digits are enough to read the same float back. The longest entry, such as "
    // -1.23456789e-38", takes 16 characters and the terminator, well within 32.
    char number[32];
    std::snprintf(number, sizeof number, "%s%.9g", text.empty() ? "" : " ", entry);
    text += number;
  }
  return text;
}

// ", partnumber "TEXT"" for a part number, nothing without one.
std::string PartNumberText(const std::string& partnumber) {
  return partnumber.empty() ? "" : ", partnumber \"" + PrintableText(partnumber) + "\"";
}

// "metadata NAME: "VALUE"", and ", type TYPE" when it has one.
std::string MetadataLines(const std::vector<Metadata>& metadata) {
  std::string out;
  for (const Metadata& entry : metadata) {
    out += "metadata " + PrintableText(entry.name) + ": \"" + PrintableText(entry.value) + "\"";
    if (!entry.type.empty()) out += ", type " + PrintableText(entry.type);
    out += "\n";
  }
  return out;
}

std::string ObjectLine(const Object& object) {
  std::string line = "object " + std::to_string(object.id) + ": name \"" + object.name +
                     "\", type " + std::string(TypeName(object.type)) + PartNumberText(object.partnumber) + ", ";
  // Components decide the form of the line: an object that has them lists the ids they refer to,
  // repeats included, and its own mesh counts are not shown. Object 3 named Lid, a model built
  // from objects 1 and 2, gives: object 3: name "Lid", type model, 2 components (objects 1 2).
  if (!object.components.empty()) {
    line += std::to_string(object.components.size()) + " components (objects";
    for (const Component& c : object.components) line.append(" ").append(std::to_string(c.object_id));
    return line + ")\n";
  }
  return line + std::to_string(object.mesh.triangles.size()) + " triangles, " +
         std::to_string(object.mesh.vertices.size()) + " vertices\n";
}

// Base material groups come before colour groups, whatever their ids. An empty group still gets
// its line, ending at the colon.
std::string ResourceLines(const Document& doc) {
  std::string out;
  for (const BaseMaterialGroup& group : doc.base_material_groups) {
    out += "materials " + std::to_string(group.id) + ":";
    for (const BaseMaterial& m : group.materials) {
      out.append(" \"").append(m.name).append("\" ").append(m.display_color.ToHex());
    }
    out += "\n";
  }
  for (const ColorGroup& group : doc.color_groups) {
    out += "colours " + std::to_string(group.id) + ":";
    for (const Color& c : group.colors) out.append(" ").append(c.ToHex());
    out += "\n";
  }
  return out;
}

// A PNG names its width and height in its header chunk, big-endian at bytes 16 and 20.
std::string ThumbnailLine(const std::optional<Thumbnail>& thumbnail) {
  if (!thumbnail) return "thumbnail: absent\n";
  std::string line = "thumbnail: " + thumbnail->content_type + ", " +
                     std::to_string(thumbnail->data.size()) + " bytes";
  const std::vector<uint8_t>& d = thumbnail->data;
  // The height ends at byte 23, so at least 24 bytes must be there before either word is read.
  if (thumbnail->content_type == "image/png" && d.size() >= 24) {
    const auto word = [&](size_t at) {
      // Each byte is widened to uint32_t before its shift; as a plain int, a first byte of 128 or
      // more would reach the sign bit. Bytes 0, 0, 1, 0 give 256.
      return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
    };
    line += ", " + std::to_string(word(16)) + " x " + std::to_string(word(20));
  }
  return line + "\n";
}

std::string DocumentLines(const Document& doc) {
  std::string out = "unit: " + std::string(UnitName(doc.unit)) + "\n";
  if (!doc.language.empty()) out += "language: " + PrintableText(doc.language) + "\n";
  out += MetadataLines(doc.metadata);
  out += "objects: " + std::to_string(doc.objects.size()) + "\n";
  for (const Object& object : doc.objects) out += ObjectLine(object);
  out += "build items: " + std::to_string(doc.build_items.size()) + "\n";
  for (const BuildItem& item : doc.build_items) {
    out += "item: object " + std::to_string(item.object_id) + ", transform " +
           TransformText(item.transform) + PartNumberText(item.partnumber) + "\n";
  }
  return out + ResourceLines(doc) + ThumbnailLine(doc.thumbnail);
}

}  // namespace

int RunInfo(std::span<const std::string> words) {
  const ParsedArgs args = ParseArgs(words, kOptions);
  // Help is answered before the file names are counted, so --help works without an input.
  if (args.Has("--help")) {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  if (args.positionals.size() != 1) {
    throw UsageError("expected one IN.3mf, got " + std::to_string(args.positionals.size()) +
                     " file names");
  }
  const std::string& input = args.positionals[0];
  const std::vector<uint8_t> key = ReadKeyOption(args);
  // The exit code does not depend on the watermark: a package without a payload still returns
  // kExitOk, unlike DetectBatch.
  const std::string lines = DocumentLines(ReadPackageFile(input)) + ReportLines(DetectInFile(input, key));
  std::fputs(lines.c_str(), stdout);
  return kExitOk;
}

}  // namespace ovelund_3mf::cli
