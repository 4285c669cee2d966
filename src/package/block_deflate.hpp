// A streamed entry's raw deflate stream, made of fixed-size blocks compressed in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "package/deflate_engines.hpp"

namespace ovelund_3mf::detail {

// Input bytes per block. Block boundaries sit at fixed offsets of the entry's
// data and every block is compressed alone, primed with the 32 KiB before it,
// so the stream's bytes do not depend on how many threads compress it.
inline constexpr size_t kDeflateBlockBytes = size_t{1} << 20;

// Blocks collected before they are compressed together; bounds the memory.
inline constexpr size_t kDeflateBatchBlocks = 8;

// Collects an entry's data and emits one raw deflate stream: every block but
// the last ends with a sync flush, the last (possibly empty) one closes the
// stream. Also computes the CRC-32 of the data.
class BlockDeflater {
 public:
  // Receives the compressed stream in order.
  using Sink = std::function<void(const uint8_t* data, size_t size)>;

  BlockDeflater(DeflateEngine engine, Sink sink);
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Starts a new stream, keeping the buffers and compressors of the last one:
  // a writer streams many entries through one deflater.
  void Restart();

  void Append(const void* data, size_t size);
  // Compresses what is left and closes the stream; call once, last.
  void Finish();

  // CRC-32 of the data compressed so far (all of it after Finish).
  uint32_t Crc() const { return crc_; }

 private:
  // Compresses the collected blocks and passes their output on; with `last`,
  // the final block closes the stream.
  void CompressBatch(bool last);
  void CompressBlock(size_t index, bool last);
  BlockCompressor& CompressorForThisThread();

  DeflateEngine engine_;
  Sink sink_;
  // The last 32 KiB of the previous batch, then this batch's blocks.
  std::vector<uint8_t> input_;
  size_t history_bytes_ = 0;
  size_t fill_ = 0;  // bytes of this batch
  std::vector<DeflateOutput> outputs_;
  std::vector<uint32_t> block_crcs_;
  std::vector<std::unique_ptr<BlockCompressor>> compressors_;  // one per thread
  uint32_t crc_ = 0;
};

}  // namespace ovelund_3mf::detail
