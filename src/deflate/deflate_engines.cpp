// One block of a streamed entry, raw-deflated by zlib or ISA-L after the input that precedes it.
#include "deflate/deflate_engines.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

#include "core/vector_state.hpp"
#include "deflate/whole_deflate.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr size_t kWindowBytes = 32 * 1024;

// ISA-L's level for a zlib level, or -1 where zlib stays. Measured on the
// model text of a 2 M-triangle mesh, pretty and compact: ISA-L 1 in blocks of
// 1 MiB is 3 to 4 times as fast as one zlib level-1 stream and 4 to 5 % smaller.
// At zlib 2 and 3 ISA-L 2 is faster but not always smaller (compact text came
// out 0.05 % larger), and zlib 4 and up compress better than any ISA-L level.
int IsalLevelFor(int zlib_level) { return zlib_level == 1 ? 1 : -1; }

size_t LevelBufferSize(int isal_level) {
  switch (isal_level) {
    case 1: return ISAL_DEF_LVL1_DEFAULT;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    case 3: return ISAL_DEF_LVL3_DEFAULT;
    default: return 0;
  }
}

// Room for a block's compressed data in the usual case; the loops grow it when
// incompressible data needs more.
size_t FirstOutputSize(size_t block_size) { return block_size + block_size / 16 + 1024; }

void Grow(DeflateOutput& out) { out.Reserve(out.capacity() + out.capacity() / 2 + 1024); }

[[noreturn]] void ThrowStreamError() { throw IOError("zlib deflate stream error"); }

std::span<const uint8_t> Window(std::span<const uint8_t> history) {
  return history.size() > kWindowBytes ? history.last(kWindowBytes) : history;
}

uint8_t* Mutable(const uint8_t* bytes) { return const_cast<uint8_t*>(bytes); }

}  // namespace

void DeflateOutput::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

DeflateEngine EngineForLevel(int zlib_level) {
  const int isal_level = IsalLevelFor(zlib_level);
  if (isal_level < 0) return {DeflateEngineKind::Zlib, zlib_level};
  return {DeflateEngineKind::Isal, isal_level};
}

BlockCompressor::BlockCompressor(DeflateEngine engine) : engine_(engine) {
  if (engine_.kind == DeflateEngineKind::Isal) {
    isal_stream_ = std::make_unique<isal_zstream>();
    isal_level_buffer_.resize(LevelBufferSize(engine_.level));
  }
}

BlockCompressor::~BlockCompressor() {
  if (zstream_live_) deflateEnd(&zstream_);
}

void BlockCompressor::Compress(std::span<const uint8_t> history, std::span<const uint8_t> block,
                               bool last, DeflateOutput& out) {
  if (engine_.kind == DeflateEngineKind::Isal) {
    CompressWithIsal(Window(history), block, last, out);
  } else {
    CompressWithZlib(Window(history), block, last, out);
  }
}

void BlockCompressor::CompressWithZlib(std::span<const uint8_t> history,
                                       std::span<const uint8_t> block, bool last,
                                       DeflateOutput& out) {
  if (!zstream_live_) {
    if (!InitRawDeflate(zstream_, engine_.level)) ThrowStreamError();
    zstream_live_ = true;
  } else if (deflateReset(&zstream_) != Z_OK) {
    ThrowStreamError();
  }
  if (!history.empty() &&
      deflateSetDictionary(&zstream_, history.data(), static_cast<uInt>(history.size())) != Z_OK) {
    ThrowStreamError();
  }
  zstream_.next_in = Mutable(block.data());
  zstream_.avail_in = static_cast<uInt>(block.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  out.SetSize(0);
  out.Reserve(FirstOutputSize(block.size()));
  size_t produced = 0;
  for (;;) {
    zstream_.next_out = out.data() + produced;
    zstream_.avail_out = static_cast<uInt>(out.capacity() - produced);
    const int result = deflate(&zstream_, flush);
    if (result == Z_STREAM_ERROR) ThrowStreamError();
    produced = out.capacity() - zstream_.avail_out;
    out.SetSize(produced);
    // A sync flush is complete once deflate returns with output room left.
    const bool done = last ? result == Z_STREAM_END : zstream_.avail_out != 0;
    if (done) break;
    Grow(out);
  }
}

void BlockCompressor::CompressWithIsal(std::span<const uint8_t> history,
                                       std::span<const uint8_t> block, bool last,
                                       DeflateOutput& out) {
  isal_zstream* stream = isal_stream_.get();
  isal_deflate_init(stream);
  stream->level = static_cast<uint32_t>(engine_.level);
  stream->level_buf = isal_level_buffer_.data();
  stream->level_buf_size = static_cast<uint32_t>(isal_level_buffer_.size());
  stream->end_of_stream = last ? 1 : 0;
  stream->flush = last ? NO_FLUSH : SYNC_FLUSH;
  if (!history.empty() &&
      isal_deflate_set_dict(stream, Mutable(history.data()),
                            static_cast<uint32_t>(history.size())) != COMP_OK) {
    ThrowStreamError();
  }
  stream->next_in = Mutable(block.data());
  stream->avail_in = static_cast<uint32_t>(block.size());
  out.SetSize(0);
  out.Reserve(FirstOutputSize(block.size()));
  size_t produced = 0;
  for (;;) {
    stream->next_out = out.data() + produced;
    stream->avail_out = static_cast<uint32_t>(out.capacity() - produced);
    const int status = isal_deflate(stream);
    ClearUpperVectorState();
    if (status != COMP_OK) ThrowStreamError();
    produced = out.capacity() - stream->avail_out;
    out.SetSize(produced);
    const bool done = last ? stream->internal_state.state == ZSTATE_END
                           : stream->avail_in == 0 && stream->avail_out != 0;
    if (done) break;
    Grow(out);
  }
}

}  // namespace ovelund_3mf::detail
