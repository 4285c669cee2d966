// A streamed entry's raw deflate stream, made of fixed-size blocks compressed in parallel.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/worker_team.hpp"
#include "deflate/deflate_engines.hpp"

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
//
// A full batch is compressed by the other threads while the caller collects
// the next one; the caller takes part in the compression when it hands the
// next batch over, and it alone passes output to the sink, in order.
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
  // The same, written in place: Room is where the next bytes of data go (at
  // least one byte of room), and Commit(n) appends the first n written there.
  std::span<uint8_t> Room();
  void Commit(size_t size);
  // Compresses what is left and closes the stream; call once, last.
  void Finish();

  // CRC-32 of the data compressed so far (all of it after Finish).
  uint32_t Crc() const { return crc_; }

 private:
  struct Batch {
    // The last 32 KiB of the data before the batch, then the batch's data.
    std::unique_ptr<uint8_t[]> input;  // room for the history and a full batch
    size_t history_bytes = 0;
    size_t fill = 0;  // bytes of this batch
    size_t blocks = 0;
    bool last = false;
    std::vector<DeflateOutput> outputs;
    std::vector<uint32_t> block_crcs;
    std::vector<std::exception_ptr> failures;
  };

  // Hands the filling batch to the team (with `last`, its final block closes
  // the stream) after emitting the one before, and starts the next batch.
  void SubmitBatch(bool last);
  // Waits for the batch being compressed and passes its output on.
  void EmitCompressed();
  void CompressBlock(Batch& batch, size_t index, size_t thread);
  BlockCompressor& CompressorOfThread(size_t thread);
  WorkerTeam& Team();

  DeflateEngine engine_;
  Sink sink_;
  std::array<Batch, 2> batches_;
  size_t filling_ = 0;  // index of the batch collecting data
  bool compressing_ = false;  // the other batch is with the team
  WorkerTeam::Task compress_task_;
  std::vector<std::unique_ptr<BlockCompressor>> compressors_;  // one per team thread
  // Declared last: its destructor finishes a started loop before the batches
  // and compressors it works on go away.
  std::unique_ptr<WorkerTeam> team_;
  uint32_t crc_ = 0;
};

}  // namespace ovelund_3mf::detail
