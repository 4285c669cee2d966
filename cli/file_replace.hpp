// Replacing a file's contents so that a failure never leaves a partial file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace ovelund_3mf::cli {

// Writes `bytes` into a new temporary file beside `path`, forces it to disk and
// renames it onto `path`: on any failure `path` is untouched and the temporary
// file is removed. An existing file keeps its permission bits (a new one gets
// the usual mode for the umask); when `path` is a symbolic link to an existing
// file, that file is replaced and the link stays. `between_blocks` is called
// after each block written and may throw to abort the write. A `path` that
// exists and is not a regular file is refused before anything is written. Throws
// std::runtime_error naming `path` and the system's reason.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                         const std::function<void()>& between_blocks = {});

}  // namespace ovelund_3mf::cli
