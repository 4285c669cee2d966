// A raw deflate stream inflated on a thread of its own, a few pieces ahead of its reader.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "deflate/raw_inflate.hpp"

namespace ovelund_3mf::detail {

// Inflation then costs the reader only the wait for a piece, so that reading
// a large part overlaps with what the reader does with it.
class InflateAhead {
 public:
  // As RawInflater::Inflate: the stream must end after exactly
  // `expected_size` bytes. `compressed` must outlive the object.
  InflateAhead(std::span<const uint8_t> compressed, uint64_t expected_size);
  // Stops the thread, wherever it is. (Without a thread of its own, which
  // the system may refuse, Next inflates each piece itself.)
  ~InflateAhead();
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;

  // The next piece, valid until the next call; empty at the end of the
  // output, whether the stream ended properly or not.
  std::span<const uint8_t> Next();
  // After Next has come back empty: whether the stream ended properly after
  // exactly `expected_size` bytes.
  bool complete() const { return complete_; }
  // After Next has come back empty: the CRC-32 of all the pieces.
  uint32_t crc() const { return crc_; }

 private:
  static constexpr size_t kPieces = 8;
  static constexpr size_t kPieceBytes = size_t{256} << 10;

  void Inflate();
  // Fills piece `number` as far as the stream goes and hands it over;
  // false once the stream has ended.
  bool Fill(uint64_t number);

  RawInflater inflater_;
  std::array<std::unique_ptr<uint8_t[]>, kPieces> pieces_;
  std::array<size_t, kPieces> sizes_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t filled_ = 0;  // pieces filled by the thread
  uint64_t taken_ = 0;   // pieces handed to the reader
  bool ended_ = false;   // the thread fills no more
  bool complete_ = false;
  bool stop_ = false;
  uint32_t crc_ = 0;  // of the pieces filled, computed by the thread
  std::thread thread_;  // declared last: started once the rest is ready
};

}  // namespace ovelund_3mf::detail
