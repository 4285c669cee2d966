// The files a detect run reads: named ones, lists of paths from standard input, directories walked.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovelund_3mf::cli {

// One file to read, or a path that could not be walked (its error set).
struct DetectInput {
  std::string path;
  std::string error;  // empty unless the path failed before any file was read
};

// True for a directory, or a symbolic link to one.
bool IsDirectory(const std::string& path);

// True for the names a directory walk reads: .3mf, .stl, .obj and .ply in any case.
bool IsScannedName(std::string_view name);

// Hands out the inputs one at a time, in a fixed order, and only as they are
// needed (a long list on standard input or a deep tree is never held whole):
//  - a path named on the command line or a line of standard input is read
//    whatever its name or kind (a FIFO or a missing file gets its error when
//    read), unless it is a directory (through symbolic links too): that is walked;
//  - "-" reads paths from `list`, one per line as it is (no trimming), empty
//    lines skipped;
//  - a walk visits each directory's entries sorted by their bytes, descends
//    into subdirectories where it meets them, reads regular files (or symbolic
//    links to them) with a scanned name, and passes over everything else:
//    other names, FIFOs, sockets, devices, symbolic links to directories;
//  - a directory that cannot be listed, or a failed read of `list`, is an
//    input with its error, and the run goes on.
// Not thread-safe: one caller at a time.
class DetectInputs {
 public:
  DetectInputs(std::vector<std::string> named, std::FILE* list);
  std::optional<DetectInput> Next();

 private:
  struct Listing {
    std::string directory;  // ending in '/'
    std::vector<std::string> names;
    size_t next = 0;
  };

  std::optional<DetectInput> NextInWalk();
  std::optional<DetectInput> NextNamed();
  std::optional<DetectInput> ReadListLine();
  std::optional<DetectInput> Offer(const std::string& path);
  std::optional<DetectInput> Enter(const std::string& directory);

  std::vector<std::string> named_;
  size_t next_named_ = 0;
  std::FILE* list_;
  bool reading_list_ = false;
  std::vector<Listing> walk_;
};

}  // namespace ovelund_3mf::cli
