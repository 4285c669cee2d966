// Writing a Document as a complete 3MF package to memory, a file or a stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf {

// Each write function tells what of `options.watermark` the package holds:
// returned, or through `fit` when given.

// The whole package as bytes.
std::vector<uint8_t> WriteToBuffer(const Document& doc, const WriteOptions& options = {},
                                   WatermarkFit* fit = nullptr);

// Writes through a temporary file next to `path`, then renames it into place:
// a failed write leaves no partial file and an existing target untouched.
// Missing parent directories are created, and removed again when the write
// fails. A target that exists and is not a regular file (a FIFO, a device, a
// socket, a directory) is refused with IOError before anything is written.
// File-system errors name `path` and the system's reason. An existing target
// keeps its permission bits; when `path` is a symbolic link, the file it
// points to is replaced and the link stays.
WatermarkFit WriteToFile(const std::filesystem::path& path, const Document& doc,
                         const WriteOptions& options = {});

// Writes from the stream's current position; does not flush or close it.
WatermarkFit WriteToStream(std::ostream& out, const Document& doc, const WriteOptions& options = {});

// What a write of `doc` with `config` would embed, found without writing:
// the same answer as the write functions give. InputError for an anchor
// outside WatermarkAnchor.
WatermarkFit FitWatermark(const Document& doc, const WatermarkConfig& config);

// How `fit` falls short of `config` (no frame, part of the payload, fewer
// repetitions than asked), as a sentence for a warning; empty when the whole
// payload went in as asked.
std::string DescribeWatermarkShortfall(const WatermarkFit& fit, const WatermarkConfig& config);

}  // namespace ovelund_3mf
