// How a watermark payload fits into a mesh's triangles, told to the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ovelund_3mf::cli {

// Every triangle carries one bit of a frame of 88 bits plus 8 per payload
// byte, each bit `repetition` times when the triangles suffice. Returns a
// warning when the payload will be embedded with fewer repetitions, only in
// part, or not at all; nothing when it fits as asked.
std::optional<std::string> WatermarkFitWarning(size_t triangles, size_t payload_bytes,
                                               int repetition);

}  // namespace ovelund_3mf::cli
