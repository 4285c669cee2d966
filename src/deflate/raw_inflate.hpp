// Raw deflate streams inflated from memory, piece by piece, with their output size checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace ovelund_3mf::detail {

// Receives inflated bytes piece by piece.
using InflateSink = std::function<void(std::span<const uint8_t>)>;

// A raw inflate stream and its output buffer, made once and reset for each
// stream it inflates, so reading many entries costs no set-up per entry.
class RawInflater {
 public:
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // Inflates the raw deflate stream in `compressed`, handing its output to
  // `sink` in pieces. True when the stream ends properly after exactly
  // `expected_size` output bytes; false for damaged data, a stream that stops
  // early, or output of another size (inflation stops as soon as it passes
  // `expected_size`). Memory use is one fixed piece buffer, whatever sizes
  // the archive declares.
  bool Inflate(std::span<const uint8_t> compressed, uint64_t expected_size,
               const InflateSink& sink);

  // Input bytes the last Inflate took from `compressed`.
  uint64_t consumed() const { return consumed_; }

  // The same inflation a step at a time, into buffers of the caller's:
  // Begin starts a stream; each Next fills `out` as far as it can and says
  // whether more follows (More), the stream ended after exactly
  // `expected_size` bytes (End) or before them (Short), or it is damaged or
  // too long (Failed: the `produced` bytes are not to be used).
  enum class Step { More, End, Short, Failed };
  void Begin(std::span<const uint8_t> compressed, uint64_t expected_size);
  Step Next(std::span<uint8_t> out, size_t& produced);

  // Called from the sink: the current Inflate returns false after this piece.
  void Stop() { stop_ = true; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::unique_ptr<uint8_t[]> piece_;
  std::span<const uint8_t> compressed_;
  uint64_t given_ = 0;  // bytes of `compressed_` handed to the stream so far
  uint64_t expected_ = 0;
  uint64_t total_ = 0;  // bytes inflated
  uint64_t consumed_ = 0;
  bool stop_ = false;
};

// Inflate with a one-off RawInflater.
bool InflateRaw(std::span<const uint8_t> compressed, uint64_t expected_size,
                const InflateSink& sink);

}  // namespace ovelund_3mf::detail
