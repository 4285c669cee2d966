// A raw deflate stream inflated on a thread of its own, a few pieces ahead of its reader.
#include "deflate/inflate_ahead.hpp"

#include <system_error>

#include "core/crc32.hpp"

namespace ovelund_3mf::detail {

InflateAhead::InflateAhead(std::span<const uint8_t> compressed, uint64_t expected_size) {
  for (auto& piece : pieces_) piece = std::make_unique_for_overwrite<uint8_t[]>(kPieceBytes);
  inflater_.Begin(compressed, expected_size);
  try {
    thread_ = std::thread([this] { Inflate(); });
  } catch (const std::system_error&) {
    // Without a thread, Next inflates each piece itself.
  }
}

InflateAhead::~InflateAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void InflateAhead::Inflate() {
  for (uint64_t filling = 0;; ++filling) {
    {
      std::unique_lock lock(mutex_);
      // One piece stays with the reader: the one it was handed last.
      changed_.wait(lock, [&] { return stop_ || filling + 1 - taken_ < kPieces; });
      if (stop_) return;
    }
    if (!Fill(filling)) return;
  }
}

bool InflateAhead::Fill(uint64_t number) {
  uint8_t* const piece = pieces_[number % kPieces].get();
  RawInflater::Step step = RawInflater::Step::More;
  size_t size = 0;
  while (step == RawInflater::Step::More && size < kPieceBytes) {
    size_t produced = 0;
    step = inflater_.Next({piece + size, kPieceBytes - size}, produced);
    if (step != RawInflater::Step::Failed) size += produced;
  }
  const uint32_t crc = UpdateCrc32(crc_, piece, size);
  std::lock_guard lock(mutex_);
  crc_ = crc;
  sizes_[number % kPieces] = size;
  filled_ = number + 1;
  ended_ = step != RawInflater::Step::More;
  complete_ = step == RawInflater::Step::End;
  changed_.notify_all();
  return !ended_;
}

std::span<const uint8_t> InflateAhead::Next() {
  if (!thread_.joinable() && !ended_ && filled_ == taken_) Fill(filled_);
  std::unique_lock lock(mutex_);
  changed_.notify_all();  // the last piece handed out is free again
  while (true) {
    changed_.wait(lock, [&] { return filled_ > taken_ || ended_; });
    if (filled_ == taken_) return {};
    const size_t slot = taken_++ % kPieces;
    if (sizes_[slot] > 0) return {pieces_[slot].get(), sizes_[slot]};
  }
}

}  // namespace ovelund_3mf::detail
