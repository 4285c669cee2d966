// The watermark options the commands share: payload, key, anchor (both spellings), repetition.
#pragma once

#include <cstdint>
#include <vector>

#include "arg_parser.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::cli {

// --payload TEXT or --payload-file FILE; empty when neither is given. An empty
// payload given, a payload over 65535 bytes or both options are usage errors.
std::vector<uint8_t> ReadPayloadOption(const ParsedArgs& args);

// --key-file FILE: the file's bytes; empty when the option is absent. An empty
// key file is an error in that file.
std::vector<uint8_t> ReadKeyOption(const ParsedArgs& args);

// --anchor index|geometry. The tool's default is the geometry anchor: a leaked
// file most often travels as STL or through tools that renumber vertices,
// which only it survives.
WatermarkAnchor ParseAnchorOption(const ParsedArgs& args);

// The spelling --anchor takes for `anchor`: "index" or "geometry".
const char* AnchorName(WatermarkAnchor anchor);

// --repetition 1, 3 or 5; `fallback` when absent.
int ParseRepetitionOption(const ParsedArgs& args, int fallback);

}  // namespace ovelund_3mf::cli
