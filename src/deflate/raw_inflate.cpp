// Raw deflate streams inflated from memory by ISA-L, piece by piece, with their output size checked.
#include "deflate/raw_inflate.hpp"

#include <algorithm>
#include <climits>

#include <isa-l/igzip_lib.h>

#include "core/vector_state.hpp"

namespace ovelund_3mf::detail {

namespace {
// Inflates raw deflate data in bounded steps and accepts a stream only if its final block ends at
// the expected output size. Begin resets the ISA-L state and the counters, Next makes one inflate
// call, and Inflate loops over Next to feed a sink. The compressed bytes are only viewed, so they
// must outlive the last Next.
constexpr size_t kInflatePiece = 256 * 1024;
}  // namespace

struct RawInflater::Stream {
  inflate_state state{};
};

RawInflater::RawInflater() : stream_(std::make_unique<Stream>()) {
  isal_inflate_init(&stream_->state);
}

RawInflater::~RawInflater() = default;

void RawInflater::Begin(std::span<const uint8_t> compressed, uint64_t expected_size) {
  isal_inflate_reset(&stream_->state);  // raw deflate, no checksum
  // Next feeds input only at zero, so a count left by an abandoned stream would keep it on the old
  // bytes.
  stream_->state.avail_in = 0;
  compressed_ = compressed;
  given_ = 0;
  expected_ = expected_size;
  total_ = 0;
  consumed_ = 0;
}

RawInflater::Step RawInflater::Next(std::span<uint8_t> out, size_t& produced) {
  inflate_state& state = stream_->state;
  if (state.avail_in == 0 && given_ < compressed_.size()) {
    // avail_in has 32 bits: 5,000,000,000 bytes go in as 4,294,967,295 and then 705,032,705.
    const auto take = static_cast<uint32_t>(std::min<uint64_t>(compressed_.size() - given_, UINT32_MAX));
    state.next_in = const_cast<uint8_t*>(compressed_.data() + given_);
    state.avail_in = take;
    given_ += take;
  }
  const auto room = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX));
  state.next_out = out.data();
  state.avail_out = room;
  const int status = isal_inflate(&state);
  ClearUpperVectorState();
  // ISA-L hands read-ahead bytes back when it stops, and on some damaged
  // streams more than it took (avail_in wraps): count no less than none.
  consumed_ = given_ - std::min<uint64_t>(state.avail_in, given_);
  produced = room - state.avail_out;
  total_ += produced;
  // With 100 bytes expected, a final block ending at 100 gives End, at 90 Short, at 101 Failed.
  if (status < 0 || total_ > expected_) return Step::Failed;
  if (state.block_state == ISAL_BLOCK_FINISH) return total_ == expected_ ? Step::End : Step::Short;
  // A truncated stream makes no more progress; without this test Inflate would loop forever.
  if (produced == 0 && state.avail_in == 0 && given_ == compressed_.size()) return Step::Failed;
  return Step::More;
}

bool RawInflater::Inflate(std::span<const uint8_t> compressed, uint64_t expected_size,
                          const InflateSink& sink) {
  stop_ = false;
  Begin(compressed, expected_size);
  if (!piece_) piece_ = std::make_unique_for_overwrite<uint8_t[]>(kInflatePiece);
  while (true) {
    size_t produced = 0;
    const Step step = Next({piece_.get(), kInflatePiece}, produced);
    if (step == Step::Failed) return false;
    // The sink sees pieces before the verdict, so false can follow delivered data; the next step
    // overwrites the buffer.
    if (produced > 0) sink(std::span<const uint8_t>(piece_.get(), produced));
    if (stop_) return false;
    if (step != Step::More) return step == Step::End;
  }
}

bool InflateRaw(std::span<const uint8_t> compressed, uint64_t expected_size,
                const InflateSink& sink) {
  RawInflater inflater;
  return inflater.Inflate(compressed, expected_size, sink);
}

}  // namespace ovelund_3mf::detail
