// Frames spread over the whole mesh under a Reed-Solomon code.
#include "watermark/spread_frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <span>

#include "core/byte_order.hpp"
#include "core/crc32.hpp"
#include "core/reed_solomon.hpp"
#include "core/sha256.hpp"

namespace ovelund_3mf::detail::watermark_impl {
namespace {

// Mixed into the key for the shuffle; writer and detector must agree on it.
constexpr std::array<uint8_t, 21> kSpreadLabel = {'o', 'v', 'e', 'l', 'u', 'n', 'd', '-', '3', 'm', 'f',
                                                  '-', 'w', 'm', '-', 's', 'p', 'r', 'e', 'a', 'd'};

// xoshiro256** seeded from HMAC-SHA-256(key, kSpreadLabel).
class ShuffleRandom {
 public:
  explicit ShuffleRandom(const std::vector<uint8_t>& key) {
    const Sha256Digest seed = HmacSha256(key).Mac(kSpreadLabel);
    for (size_t i = 0; i < 4; ++i) {
      for (size_t b = 0; b < 8; ++b) state_[i] |= uint64_t{seed[8 * i + b]} << (8 * b);
    }
    if (state_ == std::array<uint64_t, 4>{}) state_[0] = 1;
  }

  // Uniform in [0, n), n > 0.
  uint64_t Below(uint64_t n) {
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
      const uint64_t r = Next();
      if (r >= threshold) return r % n;
    }
  }

 private:
  uint64_t Next() {
    const uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = std::rotl(state_[3], 45);
    return result;
  }

  std::array<uint64_t, 4> state_{};
};

constexpr size_t kHeaderBytes = kFrameHeaderBytes;

// Whether coded byte `byte` may be read as an erasure: some bit of it has no
// carrier. Every triangle of a spread frame votes right or not at all
// (SpreadRow), and a carrier always votes, so no byte is read wrong.
bool MayBeErased(const std::vector<uint8_t>& carriers, const SpreadLayout& layout, size_t byte) {
  for (size_t bit = 8 * byte; bit < 8 * byte + 8; ++bit) {
    bool carried = false;
    for (size_t copy = 0; copy < kSpreadCopies; ++copy) carried |= carriers[layout.TriangleOf(bit, copy)] != 0;
    if (!carried) return true;
  }
  return false;
}

// The most bytes an even split over blocks with room for `room` data bytes
// each gives them: the smallest room decides, plus one byte for each leading
// block with more.
size_t MostSplitEvenly(const std::vector<long>& room) {
  const long least = *std::min_element(room.begin(), room.end());
  if (least < 0) return 0;
  size_t more = 0;
  while (more < room.size() && room[more] > least) ++more;
  return room.size() * static_cast<size_t>(least) + more;
}

// The longest frame, in bytes, that BlockData lays into blocks with room for
// `room` data bytes each.
size_t LongestFrame(std::vector<long> room) {
  const size_t split_whole = kHeaderBytes * room.size();
  const size_t whole = MostSplitEvenly(room);
  if (whole >= split_whole) return whole;
  room[0] -= static_cast<long>(kHeaderBytes);
  const size_t after_header = MostSplitEvenly(room);
  return room[0] < 0 ? 0 : std::min(kHeaderBytes + after_header, split_whole - 1);
}

// Coded bytes and, for each, whether its votes left a bit undecided.
struct CodedBytes {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> erased;
};

CodedBytes ReadCodedBytes(const std::vector<uint8_t>& votes, const SpreadLayout& layout) {
  CodedBytes coded{std::vector<uint8_t>(layout.coded_bytes()), std::vector<uint8_t>(layout.coded_bytes())};
  for (size_t bit = 0; bit < 8 * layout.coded_bytes(); ++bit) {
    int sum = 0;
    for (size_t copy = 0; copy < kSpreadCopies; ++copy) {
      const uint8_t vote = votes[layout.TriangleOf(bit, copy)];
      if (vote != kNoVote) sum += vote ? 1 : -1;
    }
    uint8_t& byte = coded.bytes[bit / 8];
    byte = static_cast<uint8_t>((byte << 1) | (sum > 0 ? 1 : 0));
    if (sum == 0) coded.erased[bit / 8] = 1;
  }
  return coded;
}

// Block `b` corrected with `parity` check bytes into `out`; false when the
// code cannot restore it.
bool CorrectBlock(const CodedBytes& coded, IndexRange bytes, size_t parity, std::vector<uint8_t>& out) {
  out.assign(coded.bytes.begin() + static_cast<std::ptrdiff_t>(bytes.begin),
             coded.bytes.begin() + static_cast<std::ptrdiff_t>(bytes.end));
  std::vector<size_t> erasures;
  for (size_t i = bytes.begin; i < bytes.end; ++i) {
    if (coded.erased[i]) erasures.push_back(i - bytes.begin);
  }
  return CorrectReedSolomon(out, parity, erasures);
}

// The frame length a header names, when it is a spread frame's header whose
// block 0 holds `block_data` bytes.
std::optional<size_t> HeaderFrameBytes(const std::vector<uint8_t>& block, size_t block_data, size_t blocks) {
  if (!std::equal(kWmMagic.begin(), kWmMagic.end(), block.begin())) return std::nullopt;
  if ((block[4] & ~kFlagTruncated) != kSpreadFlags) return std::nullopt;
  const size_t frame_bytes = kFrameOverheadBytes + (size_t{block[5]} | (size_t{block[6]} << 8));
  if (BlockData(frame_bytes, blocks, 0).end != block_data) return std::nullopt;
  return frame_bytes;
}

// The frame from its header block on: every other block, then the CRC-32.
std::optional<DecodedFrame> RestoreFrame(const CodedBytes& coded, const SpreadLayout& layout,
                                         std::vector<uint8_t> frame, size_t frame_bytes) {
  std::vector<uint8_t> block;
  for (size_t b = 1; b < layout.blocks(); ++b) {
    const IndexRange bytes = layout.BlockBytes(b);
    const IndexRange data = BlockData(frame_bytes, layout.blocks(), b);
    const size_t data_size = data.end - data.begin;
    if (!CorrectBlock(coded, bytes, bytes.end - bytes.begin - data_size, block)) return std::nullopt;
    frame.insert(frame.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(data_size));
  }
  const size_t length = frame_bytes - kFrameOverheadBytes;
  const uint8_t* payload = frame.data() + kHeaderBytes;
  if (UpdateCrc32(0, payload, length) != Load32(frame, kHeaderBytes + length)) return std::nullopt;
  return DecodedFrame{std::vector<uint8_t>(payload, payload + length), (frame[4] & kFlagTruncated) != 0};
}

}  // namespace

SpreadLayout::SpreadLayout(const std::vector<uint8_t>& key, size_t triangles)
    : triangles_(std::min(triangles, kMaxFrameValues)) {
  std::vector<uint32_t> all(triangles_);
  std::iota(all.begin(), all.end(), 0u);
  const size_t picked = kSpreadByteTriangles * coded_bytes();
  ShuffleRandom random(key);
  for (size_t i = 0; i < picked; ++i) {
    std::swap(all[i], all[i + random.Below(triangles_ - i)]);
  }
  all.resize(picked);
  shuffle_ = std::move(all);
}

IndexRange BlockData(size_t frame_bytes, size_t blocks, size_t b) {
  if (frame_bytes >= kHeaderBytes * blocks) return EvenSplit(frame_bytes, blocks, b);
  const IndexRange rest = EvenSplit(frame_bytes - kHeaderBytes, blocks, b);
  return {b == 0 ? 0 : kHeaderBytes + rest.begin, kHeaderBytes + rest.end};
}

std::optional<FramePlan> PlanSpreadFrame(const std::vector<uint8_t>& carriers, const SpreadLayout& layout,
                                         size_t payload_size) {
  if (payload_size == 0 || layout.blocks() == 0) return std::nullopt;
  std::vector<long> room(layout.blocks());
  for (size_t b = 0; b < room.size(); ++b) {
    const IndexRange bytes = layout.BlockBytes(b);
    long cost = 0;
    for (size_t i = bytes.begin; i < bytes.end; ++i) cost += MayBeErased(carriers, layout, i) ? 1 : 0;
    room[b] = static_cast<long>(bytes.end - bytes.begin) - cost;
  }
  const size_t longest = LongestFrame(room);
  if (longest < kFrameOverheadBytes + 1) return std::nullopt;
  const size_t wanted = std::min(payload_size, kMaxFramePayload);
  const size_t length = std::min(wanted, longest - kFrameOverheadBytes);
  return FramePlan{length, static_cast<int>(kSpreadCopies), payload_size > length, true, layout.triangles()};
}

std::optional<FramePlan> PlanGeometryFrame(const std::vector<uint8_t>& carriers, const std::vector<uint8_t>& key,
                                           size_t payload_size, int repetition) {
  const size_t wanted = std::min(payload_size, kMaxFramePayload);
  const std::optional<FramePlan> row = PlanFrameOnCarriers(carriers, payload_size, repetition);
  if (HoldsWholeAt(row, payload_size, repetition)) return row;
  const std::optional<FramePlan> spread = PlanSpreadFrame(carriers, SpreadLayout(key, carriers.size()), payload_size);
  if (spread && spread->length == wanted) return spread;
  if (row && row->length == wanted) return row;
  if (!row || (spread && spread->length > row->length)) return spread;
  return row;
}

std::vector<uint8_t> SpreadFrameBits(const uint8_t* payload, const FramePlan& plan, const SpreadLayout& layout) {
  const std::vector<uint8_t> frame =
      FrameBytes(payload, plan.length, static_cast<uint8_t>(kSpreadFlags | (plan.truncated ? kFlagTruncated : 0)));
  std::vector<uint8_t> coded;
  coded.reserve(layout.coded_bytes());
  std::vector<uint8_t> block;
  for (size_t b = 0; b < layout.blocks(); ++b) {
    const IndexRange data = BlockData(frame.size(), layout.blocks(), b);
    const IndexRange bytes = layout.BlockBytes(b);
    block.assign(frame.begin() + static_cast<std::ptrdiff_t>(data.begin),
                 frame.begin() + static_cast<std::ptrdiff_t>(data.end));
    AppendReedSolomonParity(block, (bytes.end - bytes.begin) - block.size());
    coded.insert(coded.end(), block.begin(), block.end());
  }
  std::vector<uint8_t> bits(layout.triangles(), 0);
  for (size_t bit = 0; bit < 8 * coded.size(); ++bit) {
    const uint8_t value = (coded[bit / 8] >> (7 - bit % 8)) & 1;
    for (size_t copy = 0; copy < kSpreadCopies; ++copy) bits[layout.TriangleOf(bit, copy)] = value;
  }
  return bits;
}

std::optional<DecodedFrame> DecodeSpreadFrame(const std::vector<uint8_t>& votes, const SpreadLayout& layout) {
  if (layout.blocks() == 0) return std::nullopt;
  const CodedBytes coded = ReadCodedBytes(votes, layout);
  const IndexRange first = layout.BlockBytes(0);
  const size_t size = first.end - first.begin;
  if (size < kHeaderBytes) return std::nullopt;
  // Block 0's share of data is not known before its header is read: each
  // share is tried, and the header must name the frame that gives it.
  const std::span<const uint8_t> raw(coded.bytes.data() + first.begin, size);
  std::vector<size_t> erasures;
  for (size_t i = 0; i < size; ++i) {
    if (coded.erased[first.begin + i]) erasures.push_back(i);
  }
  std::optional<DecodedFrame> found;
  std::vector<uint8_t> header(kHeaderBytes), block;
  TryEachParity(raw, erasures, 0, size - kHeaderBytes, [&](size_t parity, const auto& corrected) {
    for (size_t i = 0; i < kHeaderBytes; ++i) header[i] = corrected(i);
    const std::optional<size_t> frame_bytes = HeaderFrameBytes(header, size - parity, layout.blocks());
    if (!frame_bytes || !CorrectBlock(coded, first, parity, block)) return false;
    block.resize(size - parity);
    found = RestoreFrame(coded, layout, block, *frame_bytes);
    return found.has_value();
  });
  return found;
}

}  // namespace ovelund_3mf::detail::watermark_impl
