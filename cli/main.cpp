// ovelund-3mf: converts meshes to 3MF packages, reads their watermarks back and draws meshes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arg_parser.hpp"
#include "commands.hpp"

namespace {

using namespace ovelund_3mf::cli;

// Dispatches the first command-line word to a command function and turns the outcome into the
// process's exit status. main hands the words after the program name to Run, which answers the
// help and version words itself or looks up the command and calls it through RunCommand, where
// standard exceptions become messages on standard error and kExitError. The status that comes back
// passes through CheckStandardOutput last, so that a report lost on its way out still changes the
// result.
constexpr std::string_view kUsage =
    R"(Usage: ovelund-3mf COMMAND [arguments]

Commands:
  convert INPUT OUTPUT.3mf   convert an STL, OBJ or PLY mesh into a 3MF package
  convert IN.3mf OUT.stl     write a 3MF package's build as an STL, OBJ or PLY
                             mesh
  detect FILE...             show the package marker and watermark payload
                             of 3MF packages and STL, OBJ or PLY meshes
                             (files, directories walked, - for a list)
  example-mesh OUT.stl       write a small sample mesh (a torus)
  info IN.3mf                show what a 3MF package holds: objects, build,
                             materials, colours, thumbnail, marker, payload
  mark IN.3mf OUT.3mf        hide a payload in a 3MF package another tool wrote
  render INPUT OUT.png       draw an STL, OBJ or PLY mesh or a 3MF package as
                             a PNG picture

Run 'ovelund-3mf COMMAND --help' for the options of a command.
  -h, --help                 show this help
  --version                  show the version
)";

using Command = int (*)(std::span<const std::string>);

// Matches the whole word, case included. Nothing ties this list to kUsage, so a new command needs
// an entry in both.
Command FindCommand(std::string_view name) {
  if (name == "convert") return RunConvert;
  if (name == "detect") return RunDetect;
  if (name == "example-mesh") return RunExampleMesh;
  if (name == "info") return RunInfo;
  if (name == "mark") return RunMark;
  if (name == "render") return RunRender;
  return nullptr;
}

void PrintError(const char* what) { std::fprintf(stderr, "ovelund-3mf: error: %s\n", what); }

int RunCommand(std::string_view name, Command command, std::span<const std::string> args) {
  try {
    return command(args);
  } catch (const UsageError& e) {
    // The name is a string_view, which need not end in a zero byte, so its length goes along as
    // the int that %.*s takes.
    std::fprintf(stderr, "ovelund-3mf %.*s: %s\nTry 'ovelund-3mf %.*s --help'.\n",
                 static_cast<int>(name.size()), name.data(), e.what(),
                 static_cast<int>(name.size()), name.data());
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, the base of std::bad_alloc,
    // which would otherwise take it.
    PrintError("out of memory");
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  return kExitError;
}

int Run(const std::vector<std::string>& words) {
  if (words.empty()) {
    // fputs needs a terminating zero; kUsage views a whole string literal, so one follows its last
    // character.
    std::fputs(kUsage.data(), stderr);
    return kExitError;
  }
  const std::string& name = words[0];
  if (name == "-h" || name == "--help" || name == "help") {
    std::fputs(kUsage.data(), stdout);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("ovelund-3mf %s\n", OVELUND_3MF_VERSION);
    return kExitOk;
  }
  const Command command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "ovelund-3mf: unknown command '%s'\nTry 'ovelund-3mf --help'.\n",
                 name.c_str());
    return kExitError;
  }
  // The command sees only its own arguments: "info a.3mf" passes just "a.3mf". The span borrows
  // from words, which outlives the call.
  return RunCommand(name, command, std::span<const std::string>(words).subspan(1));
}

// A report that did not reach standard output (a full disk, a closed pipe
// handled as an error) is a failure: exit status 2, whatever the command found.
int CheckStandardOutput(int status) {
  // Cleared so that a value found after the flush comes from the flush and not from an earlier
  // call.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  // The error flag is tested as well, because an earlier write may have failed and left nothing
  // for this flush to fail on.
  if (flushed && !std::ferror(stdout)) return status;
  std::string message = "cannot write to standard output";
  if (!flushed && errno != 0) message += std::string(": ") + std::strerror(errno);
  PrintError(message.c_str());
  return kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  return CheckStandardOutput(Run(std::vector<std::string>(argv + 1, argv + argc)));
}
