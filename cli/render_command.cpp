// The render command: a mesh file in, a PNG picture of it out.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "file_replace.hpp"
#include "interrupts.hpp"
#include "mesh_document.hpp"
#include "mesh_reader.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "package_mesh.hpp"
#include "progress.hpp"

namespace ovelund_3mf::cli {
namespace {

// The view covers a whole string literal, so its data() ends in a NUL. RunRender hands that
// pointer to fputs, which relies on it.
constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf render INPUT OUTPUT.png [--size N | --width W --height H]
                          [--view three-quarter|top|front]

Draws a mesh (binary or ASCII STL, Wavefront OBJ, ASCII or binary PLY, read
as convert reads it, colours included) or a 3MF package (every build item
placed, components resolved, in the package's colours) as an RGBA PNG: the
picture convert stores as the package thumbnail. The model is fitted to the
picture with a small margin, shaded by a fixed light, in its colours (a
neutral grey without any), on a transparent background.

  --size N             width and height in pixels, 1 to 4096 (default 256)
  --width W            width in pixels, 1 to 4096 (default 256)
  --height H           height in pixels, 1 to 4096 (default 256)
  --view VIEW          three-quarter (default): from the front right, above;
                       top: straight down; front: from the front, level
  -h, --help           show this help
)";

// The flag is true for the options ParsePicture reads through Value(), and false for --help, which
// is only tested with Has().
constexpr std::array<OptionSpec, 5> kOptions{{
    {"--help", false},
    {"--size", true},
    {"--width", true},
    {"--height", true},
    {"--view", true},
}};

// Matches the whole text, case included: "top" gives the top view, while "Top" or an empty value
// ends in the UsageError.
ThumbnailView ParseView(const std::string& text) {
  static constexpr std::array<std::tuple<std::string_view, ThumbnailView>, 3> kViews{{
      {"three-quarter", ThumbnailView::ThreeQuarter},
      {"top", ThumbnailView::Top},
      {"front", ThumbnailView::Front},
  }};
  for (const auto& [name, view] : kViews) {
    if (text == name) return view;
  }
  throw UsageError("--view must be three-quarter, top or front, got '" + text + "'");
}

// The lower bound of 1 rules out zero and negative sides, so a value in range keeps its value in
// the cast to unsigned.
uint32_t ParseSide(std::string_view option, const std::string& text) {
  return static_cast<uint32_t>(ParseIntOption(option, text, 1, static_cast<int>(kMaxThumbnailSide)));
}

// Starts from the defaults and overwrites only what was given, so --width 512 alone changes the
// width and leaves the height as it was.
ThumbnailOptions ParsePicture(const ParsedArgs& args) {
  ThumbnailOptions picture;
  if (const auto size = args.Value("--size")) {
    // Either side option conflicts with --size. Without this check the later lines would silently
    // win: --size 512 --width 100 would give 100 by 512.
    if (args.Has("--width") || args.Has("--height")) {
      throw UsageError("give either --size or --width and --height, not both");
    }
    picture.width = picture.height = ParseSide("--size", *size);
  }
  if (const auto width = args.Value("--width")) picture.width = ParseSide("--width", *width);
  if (const auto height = args.Value("--height")) picture.height = ParseSide("--height", *height);
  if (const auto view = args.Value("--view")) picture.view = ParseView(*view);
  return picture;
}

// The document to draw: a 3MF package as read, a mesh file as convert builds it.
Document ReadInputDocument(const std::filesystem::path& input) {
  // A package returns here, before any progress line exists.
  if (IsPackageFile(input)) return ReadPackageBuild(input);
  ProgressLine progress(StderrIsTerminal());
  // The stem drops directory and extension: "parts/gear.stl" passes "gear".
  ReadSummary read = ReadInputs({input}, input.stem().string(), progress);
  return BuildDocument(std::move(read.parts));
}

}  // namespace

// Ctrl-C (or SIGTERM, SIGHUP) while the picture is drawn or written stops
// before the rename: no temporary file stays and an existing output is kept.
int RunRender(std::span<const std::string> words) {
  const ParsedArgs args = ParseArgs(words, kOptions);
  // Tested before the file names are counted, so that --help works without any.
  if (args.Has("--help")) {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  if (args.positionals.size() != 2) {
    throw UsageError("expected INPUT and OUTPUT.png, got " +
                     std::to_string(args.positionals.size()) + " file names");
  }
  // Parsed before the input is read, so a bad option fails without waiting for a large mesh.
  const ThumbnailOptions picture = ParsePicture(args);
  const std::filesystem::path input = args.positionals[0];

  const Document doc = ReadInputDocument(input);
  // Created only after the input is read, so this guard does not cover reading.
  const InterruptGuard interrupts;
  const std::vector<uint8_t> png = RenderThumbnail(doc, picture);
  // RenderThumbnail takes no interrupt callback, so a signal caught while it draws is acted on
  // here, before the output is touched.
  interrupts.ThrowIfCaught();
  // Borrows the buffer of `png`, which must stay alive and unchanged until the write returns.
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  ReplaceFileContents(args.positionals[1], bytes, [&] { interrupts.ThrowIfCaught(); });
  return kExitOk;
}

}  // namespace ovelund_3mf::cli
