// The detect command: reports the package marker and the watermark payload of 3MF packages and mesh files.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "detect_batch.hpp"
#include "detect_file.hpp"
#include "detect_inputs.hpp"
#include "detect_report.hpp"
#include "watermark_options.hpp"

namespace ovelund_3mf::cli {
namespace {

// Turns the words after "detect" into either one plain report or a batch run. RunDetect splits
// joined job words, parses the result and reads the jobs and key options before it opens an input
// for detection. A single named path that is neither "-" nor a directory, without --json, goes to
// DetectOneFile, whose errors reach the caller as exceptions. Anything else becomes a DetectInputs
// that DetectBatch draws from, with file errors going into the records.
constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf detect FILE... [--key-file FILE] [--json] [-j N]

Reports whether each FILE carries the package marker and a watermark payload,
shows the payload (as text when it is printable UTF-8, else as hex), whether
it was truncated to fit the mesh and which anchor it was written with
(index or geometry; both are tried).

FILE is a 3MF package or a mesh: binary or ASCII STL, Wavefront OBJ, ASCII
or binary PLY, told apart by their content (else by the extension). A mesh
file never carries the package marker; its triangles are read in their order,
STL corners merged as convert merges them, none dropped. Only a payload
written with the geometry anchor survives a conversion to STL, OBJ or PLY.

Many files: a FILE that is a directory is walked (subdirectories too, entries
in byte order), reading the regular files named *.3mf, *.stl, *.obj or *.ply
in any case; a FILE named on the command line is read whatever its name. '-'
reads paths from standard input, one per line (directories among them walked).
Each file then gets a record: 'file: PATH' and its report (or 'error: ...'),
records separated by an empty line, in the order the files were given and
walked, whatever the number of jobs. A file that cannot be read gets its
error in its record and the run goes on.

  --key-file FILE      key the payload was written with: the bytes of FILE
                       (without it, the empty key)
  --json               one JSON object per line and file: path, marker,
                       payload (text, or null when not printable UTF-8),
                       payload_base64, truncated, anchor, error (null when
                       none); bytes of a path that are not UTF-8 as \udcXX
  -j N, --jobs N       files read at once, on N threads (default: the cores)
  -h, --help           show this help

Exit status: 0 a payload was found (in some file), 1 no payload, 2 error
(of the one FILE; with several files or --json, errors of files are reported
in their records and only a usage error or a failed output gives 2).
)";

// SplitJobsWord reads this table too, before ParseArgs does: an option whose takes_value is wrong
// here would have a value such as "-jkey" split in two. The two spellings of the jobs option are
// separate entries, so ParseJobs looks up both.
constexpr std::array<OptionSpec, 5> kOptions{{
    {"--help", false},
    {"--key-file", true},
    {"--json", false},
    {"-j", true},
    {"--jobs", true},
}};

// Limits a count given on the command line; the default taken from the hardware does not pass
// through it.
constexpr int kMaxJobs = 1024;

// "-j4" as "-j" "4", as make and other tools take it: an option word, not
// the value of an option before it ("--key-file -jkey") nor a word after "--".
std::vector<std::string> SplitJobsWord(std::span<const std::string> words) {
  std::vector<std::string> split;
  bool options_ended = false;
  // True when the word before was an option that takes a value, so the current word must stay
  // whole.
  bool is_value = false;
  for (const std::string& word : words) {
    options_ended = options_ended || word == "--";
    // A bare "-j" is left for ParseArgs to pair with the next word, and "-j=4" is passed on
    // unsplit.
    const bool joined = !options_ended && !is_value && word.size() > 2 &&
                        word.starts_with("-j") && word[2] != '=';
    // A split "-j4" already brought its value, so the word after it is read as an option again. In
    // "--key-file -j4 -j2" the first job-like word stays whole as the key file's name, and the
    // second becomes "-j" "2".
    is_value = !joined && std::any_of(kOptions.begin(), kOptions.end(), [&](const OptionSpec& o) {
      return o.takes_value && o.name == word;
    });
    if (joined) {
      split.push_back("-j");
      split.push_back(word.substr(2));
    } else {
      split.push_back(word);
    }
  }
  return split;
}

unsigned ParseJobs(const ParsedArgs& args) {
  if (args.Has("-j") && args.Has("--jobs")) throw UsageError("give either -j or --jobs, not both");
  // The lower bound of 1 keeps the conversion to unsigned from wrapping and leaves at least one
  // worker.
  if (const auto text = args.Value("-j")) return ParseIntOption("-j", *text, 1, kMaxJobs);
  if (const auto text = args.Value("--jobs")) return ParseIntOption("--jobs", *text, 1, kMaxJobs);
  // hardware_concurrency() may return 0 when the count is unknown; the run then uses one thread.
  return std::max(1u, std::thread::hardware_concurrency());
}

// The form of old: one file, its report as lines, errors thrown.
int DetectOneFile(const std::string& path, const std::vector<uint8_t>& key) {
  // Detection finishes or throws before anything is printed, so a failed file leaves no partial
  // report.
  const WatermarkResult result = DetectInFile(path, key);
  const std::string report = ReportLines(result);
  std::fwrite(report.data(), 1, report.size(), stdout);
  // Only the payload decides the status: a file with the marker but no payload gives
  // kExitNoPayload.
  return result.has_l1_payload ? kExitOk : kExitNoPayload;
}

}  // namespace

int RunDetect(std::span<const std::string> words) {
  const std::vector<std::string> split = SplitJobsWord(words);
  const ParsedArgs args = ParseArgs(split, kOptions);
  // Comes before the check for files, so that --help works without a FILE.
  if (args.Has("--help")) {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  const std::vector<std::string>& files = args.positionals;
  if (files.empty()) {
    throw UsageError("expected one FILE, got 0 file names (give files, directories, or - to "
                     "read paths from standard input)");
  }
  if (std::count(files.begin(), files.end(), "-") > 1) {
    throw UsageError("'-' given twice: standard input is read once");
  }
  BatchOptions options;
  options.jobs = ParseJobs(args);
  options.json = args.Has("--json");
  options.key = ReadKeyOption(args);
  // IsDirectory is false for a missing path as well, so a single missing file takes this branch
  // and its error is thrown rather than put in a record.
  if (files.size() == 1 && !options.json && files[0] != "-" && !IsDirectory(files[0])) {
    return DetectOneFile(files[0], options.key);
  }
  DetectInputs inputs(files, stdin);
  return DetectBatch(inputs, options);
}

}  // namespace ovelund_3mf::cli
