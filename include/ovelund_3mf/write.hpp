// Writing a Document as a complete 3MF package to memory, a file or a stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf {

// The whole package as bytes.
std::vector<uint8_t> WriteToBuffer(const Document& doc, const WriteOptions& options = {});

// Writes through a temporary file next to `path`, then renames it into place:
// a failed write leaves no partial file and an existing target untouched.
// Missing parent directories are created. An existing target keeps its
// permission bits; when `path` is a symbolic link, the file it points to is
// replaced and the link stays.
void WriteToFile(const std::filesystem::path& path, const Document& doc,
                 const WriteOptions& options = {});

// Writes from the stream's current position; does not flush or close it.
void WriteToStream(std::ostream& out, const Document& doc, const WriteOptions& options = {});

}  // namespace ovelund_3mf
