// The staging buffer through which a model part's text leaves in 64 KiB chunks.
#include "serialize/chunk_buffer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "serialize/text.hpp"

namespace ovelund_3mf::detail {

ModelChunkBuffer::ModelChunkBuffer(const ModelChunkSink& sink)
    : sink_(sink), data_(std::make_unique_for_overwrite<char[]>(kModelChunkBytes)) {}

void ModelChunkBuffer::Append(std::string_view text) {
  while (!text.empty()) {
    if (fill_ == 0 && text.size() >= kModelChunkBytes) {
      // A whole chunk of long text goes to the sink without the copy.
      sink_(text.data(), kModelChunkBytes);
      text.remove_prefix(kModelChunkBytes);
      continue;
    }
    const size_t take = std::min(text.size(), kModelChunkBytes - fill_);
    std::memcpy(data_.get() + fill_, text.data(), take);
    fill_ += take;
    text.remove_prefix(take);
    if (fill_ == kModelChunkBytes) Flush();
  }
}

void ModelChunkBuffer::AppendUint32(uint32_t value) {
  char* out = Reserve(kMaxUint32Chars);
  const auto result = std::to_chars(out, out + kMaxUint32Chars, value);
  Commit(static_cast<size_t>(result.ptr - out));
}

char* ModelChunkBuffer::Reserve(size_t bytes) {
  if (fill_ + bytes > kModelChunkBytes) Flush();
  return data_.get() + fill_;
}

void ModelChunkBuffer::Flush() {
  if (fill_ == 0) return;
  // Emptied before the hand-off, so bytes a failing sink was given are not
  // offered to it a second time by FlushQuietly.
  const size_t size = fill_;
  fill_ = 0;
  sink_(data_.get(), size);
}

void ModelChunkBuffer::FlushQuietly() noexcept {
  try {
    Flush();
  } catch (...) {
    // The caller is already propagating the first failure.
  }
}

}  // namespace ovelund_3mf::detail
