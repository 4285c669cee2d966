// The convert command: mesh file in, one-object 3MF package out.
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "file_bytes.hpp"
#include "interrupts.hpp"
#include "mesh_document.hpp"
#include "mesh_reader.hpp"
#include "package_convert.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "progress.hpp"
#include "read_error.hpp"
#include "unit_names.hpp"
#include "watermark_options.hpp"

namespace ovelund_3mf::cli {
namespace {

// Turns the words after "convert" into a written package. RunConvert parses them against kOptions,
// and a lone package input goes straight to ConvertPackage. Otherwise ParseSettings and its
// helpers gather everything into one ConvertSettings, so that a mistake in the options stops the
// command before a mesh is read. The meshes then pass from ReadInputs through BuildDocument to
// WriteOutput, with one ProgressLine shared by reading and writing. Helpers report mistakes by
// throwing UsageError, not by returning a status.
constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf convert INPUT... OUTPUT.3mf [options]
       ovelund-3mf convert IN.3mf OUTPUT.stl|OUTPUT.obj|OUTPUT.ply

Converts meshes (binary or ASCII STL, Wavefront OBJ, ASCII or binary PLY) into
a 3MF package: one mesh object and one build item per input, at its own
coordinates, and per OBJ object ("o", else group "g"). Exactly equal STL
corners are merged into shared vertices; triangles that repeat a vertex or
point outside the vertex list are dropped, and their number is reported.
Colours are kept as 3MF colour groups: PLY vertex and face colours (red,
green, blue and alpha as uchar 0..255 or float 0..1), OBJ vertex colours
("v x y z r g b") and OBJ materials ("usemtl" with the "Kd" and "d" of their
MTL file). Textures, texture coordinates and normals are not written; a
warning says so, as it does for a material file that cannot be read.

A 3MF package given as the single input is written as a mesh, by the
output's extension: every build item placed by its transform, components
resolved. Binary STL merges all objects into one mesh (no colour); OBJ
gives each placed object its own "o" group, and the colours of the
package's colour groups and base materials go into an MTL file of the same
name beside it (one material a colour); binary PLY merges all objects and
writes a colour per face. Triangles without a colour in a package that has
some are written grey. No option applies; a 3MF output is refused.

Model:
  --unit UNIT          um, mm (default), cm, in, ft, m, or by name: micron,
                       millimeter, centimeter, inch, foot, meter
  --name NAME          object name, with a single input (default: the input
                       file name without extension)
  --precision N        significant digits of coordinates, 1 to 9 (default 9)
  --compact            model XML without indentation

Colour:
  --slicer-colors S    prusa (default when the input has colour): each colour
                       also gets its own PrusaSlicer extruder, so that
                       PrusaSlicer slices it in colour; none: 3MF colour
                       groups only

Package:
  --production         Production Extension layout: root model plus object part
  --merge-objects      with --production: all objects in one object part
  --store              store every entry uncompressed
  --level N            deflate level, 0 to 9 (default 1)
  --no-thumbnail       no package thumbnail (by default the package gets a
                       256 x 256 PNG picture of the model in its colours, seen
                       from the front right above, for file managers and
                       slicers' open dialogs)
  --thumbnail-size N   width and height of the thumbnail in pixels, 1 to 4096
                       (default 256)

Output:
  --progress           show the progress line from the start, even when
                       standard error is not a terminal (on a terminal it
                       appears by itself for conversions that take a while)

Watermark:
  --payload TEXT       hide TEXT in the triangles' vertex order
  --payload-file FILE  hide the bytes of FILE instead (at most 65535)
  --key-file FILE      key of the watermark: the bytes of FILE, exactly as
                       stored (a key is never taken from the command line)
  --repetition N       triangles per payload bit: 1, 3 (default) or 5
  --anchor ANCHOR      what each triangle's vertex order is measured from:
                       geometry (default): a corner picked by the triangle's
                         shape. The payload survives export to STL, OBJ or
                         PLY and back, re-indexing and welding of vertices,
                         moving, rotating, mirroring, uniform scaling and
                         rounding of coordinates, in any tool that keeps the
                         triangles in their order and their corners in their
                         cyclic order. Triangles whose edges are too close in
                         length carry no bit; the package written is read
                         back to tell whether the payload fit.
                       index: the corner with the smallest vertex index. The
                         payload survives only tools that keep the vertex
                         indices (3MF readers and writers, a slicer's 3MF
                         re-export); every triangle carries a bit.
                       Neither survives reordered or deleted triangles,
                       remeshing or decimation.

  -h, --help           show this help
)";

// Each entry tells ParseArgs whether the option consumes a value; a name absent from this table is
// refused as unknown, so a new option needs an entry here as well as its text in kUsage. The array
// size has to grow with the list: too small does not compile, too large leaves entries with an
// empty name at the end.
constexpr std::array<OptionSpec, 18> kOptions{{
    {"--help", false},
    {"--progress", false},
    {"--unit", true},
    {"--name", true},
    {"--precision", true},
    {"--compact", false},
    {"--production", false},
    {"--merge-objects", false},
    {"--store", false},
    {"--level", true},
    {"--payload", true},
    {"--payload-file", true},
    {"--key-file", true},
    {"--repetition", true},
    {"--anchor", true},
    {"--slicer-colors", true},
    {"--no-thumbnail", false},
    {"--thumbnail-size", true},
}};

// Everything one conversion needs, filled by ParseSettings. RunConvert changes it once more after
// reading, when it knows whether the input has colour.
struct ConvertSettings {
  // Holds at least one path, because ParseSettings refuses fewer than two positionals.
  std::vector<std::filesystem::path> inputs;
  std::filesystem::path output;
  // With several inputs this still holds the stem of the first one, as --name is refused there.
  std::string name;
  DocumentLayout layout;
  // Colour read from the input also goes to PrusaSlicer (--slicer-colors).
  bool prusa_colors = true;
  // slicer_colors is not set while parsing: it depends on the colours found in the meshes, so
  // RunConvert sets it just before the write.
  WriteOptions options;
};

// Each unit by its symbol and by its name.
Unit ParseUnit(const std::string& text) {
  // The comparison is exact, so "mm" and "millimeter" match while "MM" falls through to the error.
  for (const auto& [symbol, name, unit] : kUnitNames) {
    if (text == symbol || text == name) return unit;
  }
  throw UsageError("--unit must be um, mm, cm, in, ft or m (or micron, millimeter, centimeter, inch, "
                   "foot, meter), got '" + text + "'");
}

// Builds the watermark part of the write options; without a payload the result keeps an empty one,
// and options that only make sense with a payload are refused.
WatermarkConfig ParseWatermark(const ParsedArgs& args) {
  WatermarkConfig watermark;
  watermark.payload = ReadPayloadOption(args);
  // The bytes decide, not the presence of an option: a payload that comes back empty counts as
  // none, so a key option beside it is an error.
  const bool has_payload = !watermark.payload.empty();
  if (!has_payload &&
      (args.Has("--key-file") || args.Has("--repetition") || args.Has("--anchor"))) {
    throw UsageError("--key-file, --repetition and --anchor need --payload or --payload-file");
  }
  watermark.anchor = ParseAnchorOption(args);
  // The config's own repetition is handed in, so that the default is not repeated here.
  watermark.repetition = ParseRepetitionOption(args, watermark.repetition);
  watermark.key = ReadKeyOption(args);
  return watermark;
}

// The picture of the package: 256 x 256 from the three-quarter view unless
// --no-thumbnail, --thumbnail-size N for another size.
std::optional<ThumbnailOptions> ParseThumbnail(const ParsedArgs& args) {
  if (args.Has("--no-thumbnail")) {
    // Checked inside this branch because a size would otherwise be dropped silently by the early
    // return.
    if (args.Has("--thumbnail-size")) {
      throw UsageError("give either --no-thumbnail or --thumbnail-size, not both");
    }
    return std::nullopt;
  }
  ThumbnailOptions thumbnail;
  if (const auto size = args.Value("--thumbnail-size")) {
    // The lower bound of 1 is enforced before the cast, so a negative number cannot wrap to a huge
    // unsigned side. One value serves both dimensions: "--thumbnail-size 512" gives 512 x 512.
    const auto side = static_cast<uint32_t>(
        ParseIntOption("--thumbnail-size", *size, 1, static_cast<int>(kMaxThumbnailSide)));
    thumbnail.width = side;
    thumbnail.height = side;
  }
  return thumbnail;
}

// Fields whose option is absent keep the defaults of WriteOptions; only given options overwrite
// them.
WriteOptions ParseWriteOptions(const ParsedArgs& args) {
  WriteOptions options;
  options.compact_xml = args.Has("--compact");
  if (const auto precision = args.Value("--precision")) {
    options.vertex_precision = ParseIntOption("--precision", *precision, 1, 9);
  }
  // Refused for every level, even "--store --level 0", so neither option silently overrides the
  // other.
  if (args.Has("--store") && args.Has("--level")) {
    throw UsageError("give either --store or --level, not both");
  }
  if (args.Has("--store")) options.compression = WriteOptions::Compression::Store;
  if (const auto level = args.Value("--level")) {
    options.deflate_level = ParseIntOption("--level", *level, 0, 9);
  }
  options.watermark = ParseWatermark(args);
  options.rendered_thumbnail = ParseThumbnail(args);
  return options;
}

// Whether colour goes to PrusaSlicer as well: yes unless --slicer-colors none.
bool ParseSlicerColors(const ParsedArgs& args) {
  // The result is only a wish: RunConvert acts on it when the input has colour and the layout is
  // not the production one.
  const std::optional<std::string> value = args.Value("--slicer-colors");
  if (!value || *value == "prusa") return true;
  if (*value == "none") return false;
  throw UsageError("--slicer-colors must be prusa or none, got '" + *value + "'");
}

ConvertSettings ParseSettings(const ParsedArgs& args) {
  // One input and the output are the minimum; the code below relies on it when it takes inputs[0]
  // and the last positional.
  if (args.positionals.size() < 2) {
    throw UsageError("expected INPUT... and OUTPUT.3mf, got " +
                     std::to_string(args.positionals.size()) + " file names");
  }
  ConvertSettings settings;
  // The last word is the output and all before it are inputs: "a.stl b.obj out.3mf" gives the
  // inputs a.stl and b.obj.
  settings.inputs.assign(args.positionals.begin(), args.positionals.end() - 1);
  settings.output = args.positionals.back();
  if (args.Has("--name") && settings.inputs.size() > 1) {
    throw UsageError("--name names the object of a single input; with several inputs the "
                     "objects are named after their files");
  }
  // stem() removes the directory and the last extension only, so "parts/gear.v2.stl" becomes
  // "gear.v2".
  settings.name = args.Value("--name").value_or(settings.inputs[0].stem().string());
  if (const auto unit = args.Value("--unit")) settings.layout.unit = ParseUnit(*unit);
  settings.layout.production = args.Has("--production");
  settings.layout.merge_objects = args.Has("--merge-objects");
  if (settings.layout.merge_objects && !settings.layout.production) {
    throw UsageError("--merge-objects needs --production");
  }
  settings.options = ParseWriteOptions(args);
  settings.prusa_colors = ParseSlicerColors(args);
  return settings;
}

// Writes the package through the library, showing progress; returns what of
// the watermark went in. Ctrl-C (or SIGTERM, SIGHUP) stops the write at its
// next progress report; the library then removes its temporary file and the
// guard ends the process by the signal, leaving an existing target untouched.
WatermarkFit WriteOutput(const ConvertSettings& settings, const Document& doc, ProgressLine& progress) {
  // A copy, because the settings are const and the callback set below refers to locals of this
  // function; it must not outlive this call.
  WriteOptions options = settings.options;
  // Has to exist before the write starts and until it returns, since the callback asks it at every
  // report.
  const InterruptGuard interrupts;
  options.progress = [&](uint64_t done, uint64_t total) {
    // Comes before the drawing, so a caught signal leaves the write by exception without another
    // progress update.
    interrupts.ThrowIfCaught();
    progress.ShowFraction("writing", done, total);
  };
  return WriteToFile(settings.output, doc, options);
}

// Warns when the payload did not go in whole, as the writer reports it, and
// when it went in under the empty key (a key file is never empty).
void ReportWatermarkFit(const WatermarkFit& fit, const WatermarkConfig& watermark) {
  // An empty text means there is nothing to warn about, which makes this function fit to call
  // after every write.
  const std::string shortfall = DescribeWatermarkShortfall(fit, watermark);
  if (!shortfall.empty()) Note("warning: " + shortfall);
  if (fit.embedded && watermark.key.empty()) {
    Note("warning: anyone can read this payload: give --key-file to hide it");
  }
}

}  // namespace

int RunConvert(std::span<const std::string> words) {
  const ParsedArgs args = ParseArgs(words, kOptions);
  // Tested before the positionals are counted, so that "convert --help" works without file names.
  // ParseArgs has already run, so an unknown option beside it still fails.
  if (args.Has("--help")) {
    // fputs needs a terminating zero, which data() offers here only because kUsage views a whole
    // string literal; a view of a part of it would print too much.
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  // Applies to exactly two file names; a package among several inputs takes the mesh path below.
  if (args.positionals.size() == 2 && IsPackageFile(args.positionals[0])) {
    // Any option at all is refused here, --progress included.
    if (!args.options.empty()) throw UsageError("no option applies to a 3MF package input");
    ConvertPackage(args.positionals[0], args.positionals[1]);
    return kExitOk;
  }
  ConvertSettings settings = ParseSettings(args);

  const bool forced_progress = args.Has("--progress");
  // --progress both enables the line on a non-terminal and makes it start at once; otherwise it
  // needs a terminal and waits a while.
  ProgressLine progress(forced_progress || StderrIsTerminal(),
                        forced_progress ? ProgressStart::kAtOnce : ProgressStart::kAfterAWhile);
  ReadSummary read = ReadInputs(settings.inputs, settings.name, progress);
  // The figures for the closing message are taken now, because the parts are moved into the
  // document below and parts.size() would no longer tell the number of objects.
  const size_t triangles = read.triangles;
  const size_t vertices = read.vertices;
  const size_t objects = read.parts.size();
  // Serves twice: as the end of the closing message, such as ", face colours, vertex colours",
  // and, when empty, as the sign that the input has no colour.
  const std::string colors = std::string(read.face_colors ? ", face colours" : "") +
                             (read.vertex_colors ? ", vertex colours" : "");

  const Document doc = BuildDocument(std::move(read.parts), settings.layout);
  if (!colors.empty() && settings.prusa_colors) {
    if (settings.layout.production) {
      Note("warning: with --production the colours are written as 3MF colour groups only; "
           "PrusaSlicer reads its extruders from a package without it");
    } else {
      // Must precede WriteOutput, which copies the options when it is called.
      settings.options.slicer_colors = SlicerColors::PrusaSlicer;
    }
  }
  const WatermarkFit fit = WriteOutput(settings, doc, progress);
  // The line is cleared first so that the warnings and the summary do not land on it.
  progress.Clear();
  ReportWatermarkFit(fit, settings.options.watermark);
  // The summary follows the progress line: a run without a terminal or --progress prints warnings
  // only.
  if (progress.enabled()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", progress.ElapsedSeconds());
    const std::string count = objects > 1 ? std::to_string(objects) + " objects, " : "";
    Note("wrote " + settings.output.string() + ": " + count + std::to_string(triangles) + " triangles, " +
         std::to_string(vertices) + " vertices" + colors + ", " +
         HumanBytes(std::filesystem::file_size(settings.output)) + ", " + seconds);
  }
  // A payload that did not fit whole has only caused a warning, so the status is still success.
  return kExitOk;
}

}  // namespace ovelund_3mf::cli
