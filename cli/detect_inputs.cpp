// Detect's inputs in order: named paths, path lists read line by line, sorted directory walks.
#include "detect_inputs.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mesh_reader.hpp"
#include "text_scan.hpp"

namespace ovelund_3mf::cli {
namespace {

// A regular file, or a symbolic link to one.
bool IsRegularFile(const std::string& path, const struct stat& link) {
  if (S_ISREG(link.st_mode)) return true;
  // stat follows the link, so a dangling link fails here and counts as no regular file. The
  // caller's lstat result already settles the plain case without a second system call.
  struct stat target {};
  return S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
}

// Reads errno, so it must be called right after the failed call, before anything else can change
// it.
std::string Failure(const std::string& path, const char* action) {
  return path + ": " + action + ": " + std::strerror(errno);
}

// The entry names of `directory` but "." and "..", sorted by their bytes;
// an error message when it cannot be listed.
std::optional<std::string> ListDirectory(const std::string& directory,
                                         std::vector<std::string>& names) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return Failure(directory, "cannot open directory");
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because storing a name may change it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return Failure(directory, "cannot read directory");
  // Directory order depends on the file system; sorting makes the order of the records repeatable.
  std::sort(names.begin(), names.end());
  return std::nullopt;
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsScannedName(std::string_view name) {
  if (FormatFromExtension(std::string(name))) return true;
  // The length test refuses a file named just ".3mf", while "a.3MF" passes.
  return name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".3mf");
}

// The stream is borrowed: it is not closed here and must outlive this object.
DetectInputs::DetectInputs(std::vector<std::string> named, std::FILE* list)
    : named_(std::move(named)), list_(list) {}

std::optional<DetectInput> DetectInputs::Next() {
  for (;;) {
    // An open walk is finished before the next named path is taken, which keeps a directory's
    // files at the place where the directory was given.
    if (std::optional<DetectInput> input = NextInWalk()) return input;
    std::optional<DetectInput> named = NextNamed();
    // Passes on the end of the inputs, or a failed list line, whose path must not be opened or
    // walked.
    if (!named || !named->error.empty()) return named;
    // No value from Offer means that a directory was entered; the next round starts reading its
    // entries.
    if (std::optional<DetectInput> input = Offer(named->path)) return input;
  }
}

// The back of walk_ is the directory being read, and its parents wait below. Entries a.stl, b/ and
// c.stl, with x.stl inside b, come out as a.stl, b/x.stl, c.stl.
std::optional<DetectInput> DetectInputs::NextInWalk() {
  while (!walk_.empty()) {
    Listing& top = walk_.back();
    if (top.next == top.names.size()) {
      walk_.pop_back();
      continue;
    }
    // The name is copied and the position advanced first, because Enter may grow walk_ and leave
    // `top` dangling.
    const std::string name = top.names[top.next++];
    const std::string path = top.directory + name;
    // lstat does not follow links, so a link to a directory is not descended into and cannot make
    // the walk loop.
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
      // Gone since the listing, or not to be looked at: a read names the reason.
      if (errno != ENOENT && IsScannedName(name)) return DetectInput{path, {}};
      continue;
    }
    if (S_ISDIR(link.st_mode)) {
      if (std::optional<DetectInput> failed = Enter(path)) return failed;
    } else if (IsScannedName(name) && IsRegularFile(path, link)) {
      return DetectInput{path, {}};
    }
  }
  return std::nullopt;
}

std::optional<DetectInput> DetectInputs::NextNamed() {
  for (;;) {
    if (reading_list_) {
      std::optional<DetectInput> line = ReadListLine();
      if (!line) {
        reading_list_ = false;
        continue;
      }
      if (line->path.empty() && line->error.empty()) continue;
      return line;
    }
    if (next_named_ == named_.size()) return std::nullopt;
    std::string path = named_[next_named_++];
    // Only a named "-" opens the list; a line "-" within the list is an ordinary path.
    if (path != "-") return DetectInput{std::move(path), {}};
    reading_list_ = true;
  }
}

std::optional<DetectInput> DetectInputs::ReadListLine() {
  char* buffer = nullptr;
  size_t capacity = 0;
  errno = 0;
  const ssize_t length = ::getline(&buffer, &capacity, list_);
  // getline may allocate even when it fails, so the buffer gets its owner before the result is
  // checked.
  const std::unique_ptr<char, void (*)(void*)> owned(buffer, std::free);
  if (length < 0) {
    if (!std::ferror(list_)) return std::nullopt;
    std::clearerr(list_);
    return DetectInput{"-", Failure("standard input", "cannot read")};
  }
  std::string line(buffer, static_cast<size_t>(length));
  // The last line may lack a newline. A carriage return is kept as part of the path.
  if (line.ends_with('\n')) line.pop_back();
  // System calls end a path at the NUL, so such a line would open a file other than the one it
  // spells.
  if (line.find('\0') != std::string::npos) {
    return DetectInput{line, "a line of standard input holds a NUL byte: not a path"};
  }
  return DetectInput{std::move(line), {}};
}

std::optional<DetectInput> DetectInputs::Offer(const std::string& path) {
  if (IsDirectory(path)) return Enter(path);
  return DetectInput{path, {}};
}

std::optional<DetectInput> DetectInputs::Enter(const std::string& directory) {
  Listing listing;
  // A listing that failed midway is dropped whole: none of its names are walked.
  if (std::optional<std::string> error = ListDirectory(directory, listing.names)) {
    return DetectInput{directory, std::move(*error)};
  }
  listing.directory = directory.ends_with('/') ? directory : directory + '/';
  walk_.push_back(std::move(listing));
  return std::nullopt;
}

}  // namespace ovelund_3mf::cli
