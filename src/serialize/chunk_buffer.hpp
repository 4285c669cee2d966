// The staging buffer through which a model part's text leaves in 64 KiB chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace ovelund_3mf::detail {

inline constexpr size_t kModelChunkBytes = 65'536;

// Receives a part's text in order, in pieces of 1 to kModelChunkBytes bytes.
using ModelChunkSink = std::function<void(const char* data, size_t size)>;

// Collects text and passes it to the sink whenever the buffer is full or the
// next piece needs more room than is left. Only the concatenation of the
// chunks is meaningful; their boundaries are arbitrary.
class ModelChunkBuffer {
 public:
  explicit ModelChunkBuffer(const ModelChunkSink& sink);

  // Copies `text`, splitting it across chunks where the buffer fills up.
  void Append(std::string_view text);
  // Writes the decimal digits straight into the buffer.
  void AppendUint32(uint32_t value);

  // Returns room for `bytes` (at most kModelChunkBytes) contiguous bytes,
  // passing the filled bytes on first when fewer are free. Follow with Commit.
  char* Reserve(size_t bytes);
  // Counts `bytes` written at the pointer returned by Reserve as filled.
  void Commit(size_t bytes) { fill_ += bytes; }

  // Passes the filled bytes on, if any.
  void Flush();
  // Flush for the error path: an exception from the sink is dropped.
  void FlushQuietly() noexcept;

 private:
  const ModelChunkSink& sink_;
  std::unique_ptr<char[]> data_;
  size_t fill_ = 0;
};

}  // namespace ovelund_3mf::detail
