// The parts of a package held in a ZIP archive in memory, read whole within a budget.
#include "read/package_archive.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

#include "core/crc32.hpp"
#include "deflate/raw_inflate.hpp"
#include "format/part_names.hpp"
#include "format/zip_constants.hpp"
#include "model_text/text_budget.hpp"
#include "read/huge_pages.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

// Deflate cannot expand its input by more than this (a run of a single byte
// costs about one bit per 258 output bytes).
constexpr uint64_t kLongestDeflateExpansion = 1032;
// Inflated bytes per step: their CRC-32 is taken while they are in the cache.
constexpr size_t kInflatePiece = size_t{1} << 20;

[[noreturn]] void Refuse(std::string_view part, std::string_view what) {
  throw InputError(std::string(part) + ": " + std::string(what));
}

}  // namespace

// Storage comes from the heap below kHugePageWorthy and from mmap otherwise; `mapped_` stays 0 for
// the heap, which is how Release tells them apart. Heap bytes are indeterminate until Fill writes
// them.
PartText::PartText(size_t size) : size_(size) {
  if (size < kHugePageWorthy) {
    data_ = new char[size];
    return;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  AdviseHugePages(mapped, size);
  data_ = static_cast<char*>(mapped);
  mapped_ = size;
}

PartText::~PartText() { Release(); }

// The buffer itself does not move, so views taken earlier stay valid as long as the new owner
// lives. The source is left null and zero, and its destructor frees nothing.
PartText::PartText(PartText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PartText& PartText::operator=(PartText&& other) noexcept {
  // Without this test a self-move would release the very buffer it is about to keep.
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

// Leaves `size_` and `mapped_` as they were: the destructor has no more use for them, and move
// assignment overwrites both.
void PartText::Release() {
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
}

PackageArchive::PackageArchive(std::span<const uint8_t> bytes)
    : bytes_(bytes), budget_left_(InflatedTextBudget(bytes.size())) {
  const ZipDirectory directory(bytes);
  if (!directory.found()) {
    throw InputError("the bytes are not a 3MF package: no ZIP end of central directory record was found");
  }
  directory.ForEach([&](const ZipRecord& record, uint64_t) {
    std::string_view name = record.name;
    while (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty() || name.ends_with('/')) return;  // a folder
    // The index is taken before the name is added, so `names_` and `entries_` must grow together,
    // one element each per part. Names are compared folded: "3D/a.model" and "3d/A.model" count as
    // the same part and are refused.
    const auto [at, inserted] = by_folded_name_.try_emplace(FoldedPartName(name), names_.size());
    if (!inserted) {
      Refuse(name, "the archive holds this part twice (as \"" + names_[at->second] +
                       "\" too); a package names each part once");
    }
    names_.emplace_back(name);
    ZipEntry entry{std::string(name), record.method, record.flags, record.crc32, record.compressed_size,
                   record.uncompressed_size, record.local_header_offset, record.dos_time, record.dos_date};
    entries_.push_back(std::move(entry));
  });
}

// The pointer stays valid for the archive's life in place, as `names_` does not change after
// construction.
const std::string* PackageArchive::Find(std::string_view name) const {
  const auto found = by_folded_name_.find(FoldedPartName(name));
  return found == by_folded_name_.end() ? nullptr : &names_[found->second];
}

// Runs before any room is made for the part, since callers allocate the declared size as soon as
// it returns. An unknown name ends in std::out_of_range from at(), not InputError. Reading a part
// twice uses the budget twice.
const ZipEntry& PackageArchive::Claim(std::string_view name) {
  const ZipEntry& entry = entries_.at(by_folded_name_.at(FoldedPartName(name)));
  if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) Refuse(name, "the part is encrypted");
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
    Refuse(name, "the part is compressed with ZIP method " + std::to_string(entry.method) +
                     "; only stored and deflated parts are read");
  }
  const uint64_t size = entry.uncompressed_size;
  // Compared with what is left, not with the whole budget, so the subtraction below cannot wrap.
  if (size > budget_left_) {
    Refuse(name, "the part would inflate to " + std::to_string(size) +
                     " bytes, more than the package's parts may hold together (" +
                     std::to_string(kTextBytesPerPackageByte) + " times the package's size)");
  }
  // Room is made for the declared size only where the stored bytes can hold it.
  const uint64_t most = entry.method == kMethodStored ? entry.compressed_size
                                                      : entry.compressed_size * kLongestDeflateExpansion + 64;
  // With 100 compressed bytes, a deflated part may declare up to 100 * 1032 + 64 = 103264 bytes, a
  // stored one 100.
  if (size > most) {
    Refuse(name, "the part declares " + std::to_string(size) + " bytes, more than its " +
                     std::to_string(entry.compressed_size) + " stored bytes can hold");
  }
  budget_left_ -= size;
  return entry;
}

void PackageArchive::Fill(const ZipEntry& entry, std::span<uint8_t> out) {
  const std::string_view name = entry.name;
  const std::optional<std::span<const uint8_t>> stored = EntryData(bytes_, entry);
  if (!stored) Refuse(name, "the part's data lies outside the archive (the archive is truncated or damaged)");
  uint32_t crc = 0;
  if (entry.method == kMethodStored) {
    // The copy below is bounded by the stored bytes alone, so they must match `out` exactly.
    if (stored->size() != out.size()) Refuse(name, "the stored part's sizes disagree");
    std::copy(stored->begin(), stored->end(), out.begin());
    crc = UpdateCrc32(0, out.data(), out.size());
  } else {
    RawInflater inflater;
    inflater.Begin(*stored, out.size());
    size_t filled = 0;
    uint8_t spare = 0;  // where output past the declared size would go
    while (true) {
      // A part of 2.5 MiB is offered room of 1 MiB, 1 MiB and 0.5 MiB if each step fills its
      // piece. Once `out` is full, or at once for an empty part, the one spare byte is offered
      // instead, so that the inflater can still go on to report End.
      const size_t room = std::min(out.size() - filled, kInflatePiece);
      const std::span<uint8_t> piece = room > 0 ? out.subspan(filled, room) : std::span<uint8_t>(&spare, 1);
      size_t produced = 0;
      const RawInflater::Step step = inflater.Next(piece, produced);
      if (step == RawInflater::Step::Failed || step == RawInflater::Step::Short) {
        Refuse(name, "the part's deflate data is damaged or does not inflate to its declared size");
      }
      // Chained from the previous step's value, over `produced` bytes rather than the whole piece,
      // which a step may leave partly unfilled.
      crc = UpdateCrc32(crc, piece.data(), produced);  // while the bytes are in the cache
      filled += produced;
      if (step == RawInflater::Step::End) break;
    }
  }
  // Both methods end here. On a mismatch the exception unwinds the caller's buffer, so ReadText
  // and ReadBytes return no content that failed the check.
  if (crc != entry.crc32) Refuse(name, "the part's CRC-32 does not match its content (the archive is damaged)");
}

PartText PackageArchive::ReadText(std::string_view name) {
  const ZipEntry& entry = Claim(name);
  PartText text(static_cast<size_t>(entry.uncompressed_size));
  Fill(entry, {reinterpret_cast<uint8_t*>(text.data()), text.size()});
  return text;
}

// Shares the budget and checks of ReadText, but the vector zeroes its bytes before Fill overwrites
// them.
std::vector<uint8_t> PackageArchive::ReadBytes(std::string_view name) {
  const ZipEntry& entry = Claim(name);
  std::vector<uint8_t> bytes(static_cast<size_t>(entry.uncompressed_size));
  Fill(entry, bytes);
  return bytes;
}

}  // namespace ovelund_3mf::detail
