// The mark command: hides a payload in a 3MF package another tool wrote, keeping the rest as it was.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "interrupts.hpp"
#include "ovelund_3mf/mark.hpp"
#include "ovelund_3mf/write.hpp"
#include "progress.hpp"
#include "read_error.hpp"
#include "watermark_options.hpp"

namespace ovelund_3mf::cli {
namespace {

constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf mark IN.3mf OUT.3mf (--payload TEXT | --payload-file FILE)
                        --key-file FILE [--anchor index|geometry] [--repetition N]

Hides a payload in the vertex order of the triangles of IN.3mf, a package
written by any tool (a slicer project, a CAD export), and writes OUT.3mf.
Only the order of each triangle's index values changes; every other part of
the package (print settings, plates, colours, thumbnails, metadata) stays
byte for byte. A package marked before gets the new payload. IN and OUT may
be the same file; a failure leaves OUT as it was.

  --payload TEXT       hide TEXT
  --payload-file FILE  hide the bytes of FILE instead (at most 65535)
  --key-file FILE      key of the watermark: the bytes of FILE, exactly as
                       they are; detection needs the same file
  --anchor A           what each triangle's rotation is measured from:
                       geometry (default): the triangle's shape; survives
                         re-export, STL/OBJ/PLY conversion, re-indexing,
                         moving, scaling and rounding, but carries no bit
                         in triangles with edges of nearly equal length;
                       index: the smallest vertex index; survives only
                         tools that keep the vertex indices
  --repetition N       triangles per payload bit: 1, 3 (default) or 5
  -h, --help           show this help

Refused (error, nothing written): archives without a model part or without
triangles, encrypted, digitally signed or Secure Content packages,
compression other than stored and deflate, damaged archives (repeated
entries, an entry count that is not the directory's), more than 64 times the
package's size in model text, and model parts that are not well-formed XML.
)";

// The flag tells whether the option takes a value. The array size must follow the list: too small
// does not compile, too large leaves entries with an empty name.
constexpr std::array<OptionSpec, 6> kOptions{{
    {"--help", false},
    {"--payload", true},
    {"--payload-file", true},
    {"--key-file", true},
    {"--anchor", true},
    {"--repetition", true},
}};

// Gathers all settings before either package is touched. Missing options are thrown as UsageError,
// which RunCommand in main turns into a message with a pointer to --help.
WatermarkConfig Config(const ParsedArgs& args) {
  WatermarkConfig config;
  config.payload = ReadPayloadOption(args);
  // Tests the bytes and not the option, so a payload given but empty is refused with the same
  // message as one left out.
  if (config.payload.empty()) throw UsageError("give the payload with --payload or --payload-file");
  if (!args.Has("--key-file")) throw UsageError("give the key with --key-file");
  config.key = ReadKeyOption(args);
  config.anchor = ParseAnchorOption(args);
  // The repetition that a fresh WatermarkConfig holds is handed in as the starting value, so the
  // default is not repeated here.
  config.repetition = ParseRepetitionOption(args, config.repetition);
  return config;
}

// The settings not in use that let a payload fit in fewer triangles, as a
// hint to add to the warning; empty when every triangle already counts.
std::string FitHint(const WatermarkConfig& config) {
  // With the geometry anchor and repetition 3 the result is " (try --anchor index or --repetition
  // 1)"; with the index anchor and repetition 3 only the second half remains. The leading space
  // lets Report append it directly to its sentence.
  std::string hint;
  if (config.anchor != WatermarkAnchor::Index) hint = "--anchor index";
  // The std::string around the option is needed, since the conditional yields a plain char pointer
  // and two of those cannot be added.
  if (config.repetition != 1) hint += (hint.empty() ? "" : " or ") + std::string("--repetition 1");
  return hint.empty() ? hint : " (try " + hint + ")";
}

// What the marker embedded.
int Report(const std::string& path, const WatermarkConfig& config, const WatermarkFit& fit) {
  // Marking ended without an exception but hid nothing. The separate status kExitNoPayload lets a
  // script tell this from an error.
  if (!fit.embedded) {
    std::fprintf(stderr,
                 "ovelund-3mf mark: warning: %s holds too few triangles that can carry a bit; "
                 "no payload was hidden%s\n",
                 path.c_str(), FitHint(config).c_str());
    return kExitNoPayload;
  }
  std::printf("marked: %s\npayload bytes: %zu of %zu%s\n", path.c_str(), fit.payload_bytes,
              config.payload.size(), fit.truncated ? " (truncated to fit)" : "");
  const std::string shortfall = DescribeWatermarkShortfall(fit, config);
  // A truncated payload was already reported in the line above, so the shortfall is printed only
  // when the payload was not cut. Both cases still return kExitOk, and a caller that minds
  // truncation has to read the output.
  if (!fit.truncated && !shortfall.empty()) {
    std::fprintf(stderr, "ovelund-3mf mark: warning: %s\n", shortfall.c_str());
  }
  return kExitOk;
}

// Marks IN into OUT, showing progress on a terminal. Ctrl-C (or SIGTERM,
// SIGHUP) stops marking at its next progress report; the library then
// removes its temporary file and the guard ends the process by the signal,
// leaving an existing OUT untouched.
WatermarkFit MarkFile(const std::string& in, const std::string& out, const WatermarkConfig& config) {
  // Declared before the progress line so that it is destroyed after it: the signal is raised again
  // only once the line is gone. This also happens while Interrupted unwinds, so with the default
  // signal action the process ends here and RunCommand never prints the exception. A signal
  // recorded after the last progress report is likewise raised at this scope's end, though marking
  // has then completed.
  const InterruptGuard interrupts;
  ProgressLine progress(StderrIsTerminal());
  return WatermarkFile(in, out, config, [&](uint64_t done, uint64_t total) {
    // Checked before drawing, so a recorded signal stops the work without another update. Marking
    // notices a signal only through this callback, so the delay before it stops is the gap between
    // two reports.
    interrupts.ThrowIfCaught();
    progress.ShowFraction("marking", done, total);
  });
}

}  // namespace

int RunMark(std::span<const std::string> words) {
  const ParsedArgs args = ParseArgs(words, kOptions);
  // Comes before the other checks, so that --help works without file names, payload or key.
  if (args.Has("--help")) {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  if (args.positionals.size() != 2) {
    throw UsageError("expected IN.3mf and OUT.3mf, got " + std::to_string(args.positionals.size()) +
                     " file names");
  }
  // Must precede MarkFile: a bad or missing option then throws before any package is read or
  // written.
  const WatermarkConfig config = Config(args);
  const WatermarkFit fit = MarkFile(args.positionals[0], args.positionals[1], config);
  // Messages name OUT, the file that was written, not IN.
  return Report(args.positionals[1], config, fit);
}

}  // namespace ovelund_3mf::cli
