// Writing the package file with progress, through a temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::cli {

// Called with the number of package bytes written so far.
using WriteProgress = std::function<void(uint64_t written)>;

// Writes `doc` into a temporary file beside `path` (creating missing parent
// directories) and renames it onto `path` when complete. On any failure or
// interruption nothing is left behind and an existing `path` is untouched.
// Returns the package size. Throws IOError or InputError.
uint64_t WritePackageFile(const std::filesystem::path& path, const Document& doc,
                          const WriteOptions& options, const WriteProgress& progress = {});

}  // namespace ovelund_3mf::cli
