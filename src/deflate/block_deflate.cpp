// A streamed entry's raw deflate stream, made of fixed-size blocks compressed in parallel.
#include "deflate/block_deflate.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <span>

#include "core/crc32.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr size_t kBatchBytes = kDeflateBlockBytes * kDeflateBatchBlocks;
constexpr size_t kHistoryBytes = 32 * 1024;

size_t CeilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

}  // namespace

BlockDeflater::BlockDeflater(DeflateEngine engine, Sink sink)
    : engine_(engine),
      sink_(std::move(sink)),
      compress_task_([this](size_t index, size_t thread) {
        CompressBlock(batches_[1 - filling_], index, thread);
      }),
      compressors_(WriteThreadCount()) {
  for (Batch& batch : batches_) {
    batch.input = std::make_unique_for_overwrite<uint8_t[]>(kHistoryBytes + kBatchBytes);
    batch.outputs.resize(kDeflateBatchBlocks);
    batch.block_crcs.resize(kDeflateBatchBlocks);
    batch.failures.resize(kDeflateBatchBlocks);
  }
}

BlockDeflater::~BlockDeflater() = default;

void BlockDeflater::Restart() {
  if (compressing_) {
    if (team_) team_->Finish();  // output of an abandoned stream
    compressing_ = false;
  }
  filling_ = 0;
  Batch& batch = batches_[filling_];
  batch.history_bytes = 0;
  batch.fill = 0;
  crc_ = 0;
}

void BlockDeflater::Append(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const std::span<uint8_t> room = Room();
    const size_t take = std::min(size, room.size());
    std::memcpy(room.data(), bytes, take);
    Commit(take);
    bytes += take;
    size -= take;
  }
}

std::span<uint8_t> BlockDeflater::Room() {
  // A full batch waits for more data, so that the stream's last block is
  // always compressed by Finish and no empty block is needed after it.
  if (batches_[filling_].fill == kBatchBytes) SubmitBatch(false);
  Batch& batch = batches_[filling_];
  return {batch.input.get() + batch.history_bytes + batch.fill, kBatchBytes - batch.fill};
}

void BlockDeflater::Commit(size_t size) { batches_[filling_].fill += size; }

void BlockDeflater::Finish() {
  SubmitBatch(true);
  EmitCompressed();
}

WorkerTeam& BlockDeflater::Team() {
  if (!team_) team_ = std::make_unique<WorkerTeam>(compressors_.size());
  return *team_;
}

BlockCompressor& BlockDeflater::CompressorOfThread(size_t thread) {
  std::unique_ptr<BlockCompressor>& compressor = compressors_[thread];
  if (!compressor) compressor = std::make_unique<BlockCompressor>(engine_);
  return *compressor;
}

void BlockDeflater::CompressBlock(Batch& batch, size_t index, size_t thread) {
  try {
    const size_t begin = batch.history_bytes + index * kDeflateBlockBytes;
    const size_t end = std::min(begin + kDeflateBlockBytes, batch.history_bytes + batch.fill);
    const std::span<const uint8_t> history(batch.input.get(), begin);
    const std::span<const uint8_t> block(batch.input.get() + begin, end - begin);
    batch.block_crcs[index] = UpdateCrc32(0, block.data(), block.size());
    const bool closes_stream = batch.last && index + 1 == batch.blocks;
    CompressorOfThread(thread).Compress(history, block, closes_stream, batch.outputs[index]);
  } catch (...) {
    batch.failures[index] = std::current_exception();
  }
}

void BlockDeflater::SubmitBatch(bool last) {
  EmitCompressed();
  Batch& batch = batches_[filling_];
  // The last batch may be empty (an entry without data): it still gets one
  // block, which closes the stream.
  batch.blocks = std::max<size_t>(CeilDiv(batch.fill, kDeflateBlockBytes), 1);
  batch.last = last;
  std::fill(batch.failures.begin(), batch.failures.end(), nullptr);

  // The next batch's first block refers back into the end of this one.
  Batch& next = batches_[1 - filling_];
  const size_t used = batch.history_bytes + batch.fill;
  const size_t keep = std::min(kHistoryBytes, used);
  std::memcpy(next.input.get(), batch.input.get() + used - keep, keep);
  next.history_bytes = keep;
  next.fill = 0;

  filling_ = 1 - filling_;
  compressing_ = true;
  if (batch.blocks == 1) {
    compress_task_(0, 0);  // one block gains nothing from the team
  } else {
    Team().Start(batch.blocks, compress_task_);
  }
}

void BlockDeflater::EmitCompressed() {
  if (!compressing_) return;
  compressing_ = false;
  if (team_) team_->Finish();
  const Batch& batch = batches_[1 - filling_];
  for (size_t i = 0; i < batch.blocks; ++i) {
    if (batch.failures[i]) std::rethrow_exception(batch.failures[i]);
  }
  for (size_t i = 0; i < batch.blocks; ++i) {
    const size_t length = std::min(kDeflateBlockBytes, batch.fill - i * kDeflateBlockBytes);
    crc_ = CombineCrc32(crc_, batch.block_crcs[i], length);
    sink_(batch.outputs[i].data(), batch.outputs[i].size());
  }
}

}  // namespace ovelund_3mf::detail
