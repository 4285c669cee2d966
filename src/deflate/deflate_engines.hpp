// One block of a streamed entry, raw-deflated by zlib or ISA-L after the input that precedes it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct isal_zstream;

namespace ovelund_3mf::detail {

enum class DeflateEngineKind { Zlib, Isal };

struct DeflateEngine {
  DeflateEngineKind kind = DeflateEngineKind::Zlib;
  int level = 1;  // in the engine's own scale
};

// The engine behind a zlib deflate level. ISA-L takes the level where it was
// measured both faster and no larger than zlib on model text (1, the
// default); zlib keeps the others, level 0 (stored blocks) and -1 included.
DeflateEngine EngineForLevel(int zlib_level);

// A growable byte buffer that leaves new room uninitialised: compressed blocks
// are written into it and most of the room is never touched.
class DeflateOutput {
 public:
  const uint8_t* data() const { return data_.get(); }
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Makes room for `capacity` bytes, keeping the first size() bytes.
  void Reserve(size_t capacity);
  void SetSize(size_t size) { size_ = size; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// Compresses blocks one after another, keeping its engine's memory between
// them. One per thread.
class BlockCompressor {
 public:
  explicit BlockCompressor(DeflateEngine engine);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  // Sets `out` to the raw deflate data of `block`, which may refer back
  // into `history`, the input just before it (its last 32 KiB are used). A
  // block that is not `last` ends with an empty stored block (a sync flush):
  // byte-aligned and not final, so the next block's data can follow it. The
  // `last` block closes the stream. Throws IOError "zlib deflate stream error"
  // when the engine fails.
  void Compress(std::span<const uint8_t> history, std::span<const uint8_t> block, bool last,
                DeflateOutput& out);

 private:
  void CompressWithZlib(std::span<const uint8_t> history, std::span<const uint8_t> block,
                        bool last, DeflateOutput& out);
  void CompressWithIsal(std::span<const uint8_t> history, std::span<const uint8_t> block,
                        bool last, DeflateOutput& out);

  DeflateEngine engine_;
  z_stream zstream_{};
  bool zstream_live_ = false;
  std::unique_ptr<isal_zstream> isal_stream_;  // large: holds its own input buffer
  std::vector<uint8_t> isal_level_buffer_;
};

}  // namespace ovelund_3mf::detail
