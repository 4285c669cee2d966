// A streamed entry's raw deflate stream, made of fixed-size blocks compressed in parallel.
#include "package/block_deflate.hpp"

#include <isa-l/crc.h>
#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>

#include "core/parallel.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr size_t kBatchBytes = kDeflateBlockBytes * kDeflateBatchBlocks;
constexpr size_t kHistoryBytes = 32 * 1024;

size_t CeilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

}  // namespace

BlockDeflater::BlockDeflater(DeflateEngine engine, Sink sink)
    : engine_(engine),
      sink_(std::move(sink)),
      outputs_(kDeflateBatchBlocks),
      block_crcs_(kDeflateBatchBlocks),
      compressors_(static_cast<size_t>(std::max(omp_get_max_threads(), 1))) {
  input_.reserve(kHistoryBytes + kBatchBytes);
}

BlockDeflater::~BlockDeflater() = default;

void BlockDeflater::Restart() {
  input_.clear();
  history_bytes_ = 0;
  fill_ = 0;
  crc_ = 0;
}

void BlockDeflater::Append(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A full batch waits for more data, so that the stream's last block is
    // always compressed by Finish and no empty block is needed after it.
    if (fill_ == kBatchBytes) CompressBatch(false);
    const size_t take = std::min(size, kBatchBytes - fill_);
    input_.insert(input_.end(), bytes, bytes + take);
    fill_ += take;
    bytes += take;
    size -= take;
  }
}

void BlockDeflater::Finish() { CompressBatch(true); }

BlockCompressor& BlockDeflater::CompressorForThisThread() {
  const size_t thread = static_cast<size_t>(omp_get_thread_num());
  std::unique_ptr<BlockCompressor>& compressor = compressors_[thread];
  if (!compressor) compressor = std::make_unique<BlockCompressor>(engine_);
  return *compressor;
}

void BlockDeflater::CompressBlock(size_t index, bool last) {
  const size_t begin = history_bytes_ + index * kDeflateBlockBytes;
  const size_t end = std::min(begin + kDeflateBlockBytes, history_bytes_ + fill_);
  const std::span<const uint8_t> history(input_.data(), begin);
  const std::span<const uint8_t> block(input_.data() + begin, end - begin);
  block_crcs_[index] = crc32_gzip_refl(0, input_.data() + begin, end - begin);
  CompressorForThisThread().Compress(history, block, last, outputs_[index]);
}

void BlockDeflater::CompressBatch(bool last) {
  // The last batch may be empty (an entry without data): it still gets one
  // block, which closes the stream.
  const size_t blocks = std::max<size_t>(CeilDiv(fill_, kDeflateBlockBytes), 1);
  std::vector<std::exception_ptr> failures(blocks);
  const auto compress = [&](size_t i) {
    try {
      CompressBlock(i, last && i + 1 == blocks);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  if (blocks > 1 && ParallelAllowed()) {
    const int threads = static_cast<int>(std::min(compressors_.size(), blocks));
    const auto count = static_cast<long>(blocks);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (long i = 0; i < count; ++i) compress(static_cast<size_t>(i));
  } else {
    for (size_t i = 0; i < blocks; ++i) compress(i);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  for (size_t i = 0; i < blocks; ++i) {
    const size_t length = std::min(kDeflateBlockBytes, fill_ - i * kDeflateBlockBytes);
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, block_crcs_[i], static_cast<z_off_t>(length)));
    sink_(outputs_[i].data(), outputs_[i].size());
  }

  // The next batch's first block refers back into the end of this one.
  const size_t keep = std::min(kHistoryBytes, input_.size());
  std::memmove(input_.data(), input_.data() + input_.size() - keep, keep);
  input_.resize(keep);
  history_bytes_ = keep;
  fill_ = 0;
}

}  // namespace ovelund_3mf::detail
