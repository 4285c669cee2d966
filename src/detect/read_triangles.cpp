// Reading every triangle of a package's model parts, in reading order, for both anchorings.
#include "detect/read_triangles.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "deflate/raw_inflate.hpp"
#include "detect/text_readings.hpp"
#include "format/part_names.hpp"
#include "format/zip_constants.hpp"
#include "model_text/part_order.hpp"
#include "model_text/relationships.hpp"
#include "model_text/text_budget.hpp"
#include "model_text/triangle_scan.hpp"
#include "model_text/vertex_budget.hpp"
#include "zip/zip_reader.hpp"

namespace ovelund_3mf::detail {
namespace {

// A model part's central record, found again through its position.
struct ModelPart {
  uint64_t record;        // position of the central record
  uint64_t local_offset;  // the local entry it names
  uint32_t order;
};

// Reading order: by order key, then by directory position.
bool ReadsBefore(const ModelPart& a, const ModelPart& b) {
  return a.order != b.order ? a.order < b.order : a.record < b.record;
}

// The next model parts in reading order after `after` (all from the first
// when it is empty), at most `limit` of them, sorted. One pass over the
// directory with a bounded heap, so the list never grows with the archive.
std::vector<ModelPart> NextModelParts(const ZipDirectory& directory, const ModelParts& model_parts,
                                      const std::optional<ModelPart>& after, size_t limit) {
  std::vector<ModelPart> heap;  // max-heap: the last part in reading order on top
  heap.reserve(limit);
  directory.ForEach([&](const ZipRecord& r, uint64_t position) {
    const std::optional<uint32_t> order = model_parts.Order(r.name);
    if (!order) return;
    const ModelPart part{position, r.local_header_offset, *order};
    if (after && !ReadsBefore(*after, part)) return;
    if (heap.size() == limit) {
      if (!ReadsBefore(part, heap.front())) return;
      std::pop_heap(heap.begin(), heap.end(), ReadsBefore);
      heap.pop_back();
    }
    heap.push_back(part);
    std::push_heap(heap.begin(), heap.end(), ReadsBefore);
  });
  std::sort_heap(heap.begin(), heap.end(), ReadsBefore);
  return heap;
}

// Local entries already read, remembered up to a fixed number of them so that
// the memory stays bounded; past that, the byte budget of PartReader alone
// bounds what repeated records cost.
class ReadEntries {
 public:
  explicit ReadEntries(size_t capacity) : capacity_(capacity) {}

  bool Contains(uint64_t offset) const {
    return std::binary_search(offsets_.begin(), offsets_.end(), offset);
  }

  // Adds the entries of one pass; `offsets` need not be sorted.
  void Add(std::vector<uint64_t> offsets) {
    std::sort(offsets.begin(), offsets.end());
    const size_t room = capacity_ - std::min(capacity_, offsets_.size());
    offsets.resize(std::min(offsets.size(), room));
    const auto middle = offsets_.insert(offsets_.end(), offsets.begin(), offsets.end());
    std::inplace_merge(offsets_.begin(), middle, offsets_.end());
  }

 private:
  size_t capacity_;
  std::vector<uint64_t> offsets_;
};

// For each part of one pass: true when an earlier part of the pass, or a part
// of an earlier pass, names the same local entry, which is then not read again.
std::vector<bool> RepeatedEntries(const std::vector<ModelPart>& parts, const ReadEntries& read) {
  std::vector<uint32_t> by_entry(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) by_entry[i] = static_cast<uint32_t>(i);
  std::sort(by_entry.begin(), by_entry.end(), [&](uint32_t a, uint32_t b) {
    return parts[a].local_offset != parts[b].local_offset
               ? parts[a].local_offset < parts[b].local_offset
               : a < b;
  });
  std::vector<bool> repeated(parts.size(), false);
  for (size_t i = 0; i < by_entry.size(); ++i) {
    const uint64_t offset = parts[by_entry[i]].local_offset;
    repeated[by_entry[i]] = (i > 0 && offset == parts[by_entry[i - 1]].local_offset) ||
                            read.Contains(offset);
  }
  return repeated;
}

// For each part of one pass: true when an earlier record in directory order
// names a model part of the same name (compared as part names are), which
// is read instead. Of two entries of one name lib3mf reads the first too.
// One walk over the directory; the memory is the pass's.
std::vector<bool> ShadowedParts(const ZipDirectory& directory, const ModelParts& model_parts,
                                const std::vector<ModelPart>& parts) {
  std::vector<std::string_view> names(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::optional<ZipRecord> record = directory.At(parts[i].record);
    if (record) names[i] = record->name;
  }
  std::vector<uint32_t> by_name(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) by_name[i] = static_cast<uint32_t>(i);
  std::sort(by_name.begin(), by_name.end(),
            [&](uint32_t a, uint32_t b) { return PartNameLess(names[a], names[b]); });
  // The first record in directory order of each name, kept at the name's
  // first place in `by_name`.
  std::vector<uint64_t> first(parts.size(), std::numeric_limits<uint64_t>::max());
  directory.ForEach([&](const ZipRecord& r, uint64_t position) {
    const auto at = std::lower_bound(by_name.begin(), by_name.end(), r.name,
                                     [&](uint32_t i, std::string_view name) { return PartNameLess(names[i], name); });
    if (at == by_name.end() || !SamePartName(names[*at], r.name) || !model_parts.Order(r.name)) return;
    uint64_t& earliest = first[static_cast<size_t>(at - by_name.begin())];
    earliest = std::min(earliest, position);
  });
  std::vector<bool> shadowed(parts.size(), false);
  size_t group = 0;
  for (size_t k = 0; k < by_name.size(); ++k) {
    if (!SamePartName(names[by_name[group]], names[by_name[k]])) group = k;
    shadowed[by_name[k]] = first[group] < parts[by_name[k]].record;
  }
  return shadowed;
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads model parts one after another with one inflater and one scanner,
// turning their triangles into readings. The part data it reads adds
// up to at most the archive's size: a valid archive never reads a byte twice,
// so only parts that overlap earlier ones (a trick of zip bombs) run out.
// The text it inflates adds up to at most InflatedTextBudget of the archive's
// size, as marking's does; reading stops there, keeping what was read.
class PartReader {
 public:
  PartReader(std::span<const uint8_t> data, TriangleReadings& readings, FrameSearch* search,
             DetectionWork& work)
      : data_(data),
        readings_(readings),
        search_(search),
        text_readings_(readings, VertexBudget(data.size())),
        work_(work),
        budget_(data.size()),
        text_budget_(InflatedTextBudget(data.size())) {}

  // Appends the reading of every triangle of one part, up to the cap on
  // readings. False when the part is damaged or unsupported, or when
  // reading stopped in it (stopped() tells); the readings may then hold a
  // partial tail.
  bool Read(const ZipRecord& record) {
    const std::optional<std::span<const uint8_t>> stored =
        EntryData(data_, record.local_header_offset, record.compressed_size);
    if (!stored) return false;
    ++work_.parts_read;
    bool complete = false;
    if (record.method == kMethodStored) {
      complete = ReadStored(*stored, record.uncompressed_size);
    } else if (record.method == kMethodDeflated) {
      complete = ReadDeflated(*stored, record.uncompressed_size);
    }
    scanner_.Finish(text_readings_);
    text_readings_.EndPart();
    return complete;
  }

  // True once nothing more is read: the search settled, or the text budget ran out.
  bool stopped() const { return settled_ || text_budget_ == 0; }

 private:
  static constexpr size_t kStoredPiece = 256 * 1024;

  bool ReadStored(std::span<const uint8_t> stored, uint64_t uncompressed_size) {
    if (uncompressed_size != stored.size() || stored.size() > budget_) return false;
    Consume(stored.size());
    for (size_t pos = 0; pos < stored.size() && !settled_; pos += kStoredPiece) {
      Feed(AsText(stored.subspan(pos, std::min(kStoredPiece, stored.size() - pos))));
    }
    return true;
  }

  bool ReadDeflated(std::span<const uint8_t> stored, uint64_t uncompressed_size) {
    const std::span<const uint8_t> input = stored.first(static_cast<size_t>(std::min<uint64_t>(stored.size(), budget_)));
    const bool complete = inflater_.Inflate(input, uncompressed_size, [&](std::span<const uint8_t> piece) {
      piece = piece.first(static_cast<size_t>(std::min<uint64_t>(piece.size(), text_budget_)));
      text_budget_ -= piece.size();
      work_.bytes_inflated += piece.size();
      Feed(AsText(piece));
      if (stopped()) inflater_.Stop();
    });
    Consume(inflater_.consumed());
    return complete;
  }

  void Consume(uint64_t bytes) {
    budget_ -= bytes;
    work_.bytes_consumed += bytes;
  }

  // Once the readings are complete the rest of the text need not be scanned;
  // the part is still read to its end, since a part found damaged later is
  // dropped whole. Once the search has settled nothing more is read at all.
  void Feed(std::string_view text) {
    if (readings_.Full() || settled_) return;
    scanner_.Feed(text, text_readings_);
    if (search_ != nullptr && search_->Update(readings_, false)) settled_ = true;
  }

  std::span<const uint8_t> data_;
  TriangleReadings& readings_;
  FrameSearch* search_;
  bool settled_ = false;
  TextReadings text_readings_;
  DetectionWork& work_;
  uint64_t budget_;
  uint64_t text_budget_;
  RawInflater inflater_;
  TriangleStreamScanner scanner_;
};

}  // namespace

TriangleReadings ReadTriangles(std::span<const uint8_t> data, DetectionWork* work,
                               size_t parts_per_pass, FrameSearch* search) {
  DetectionWork unused;
  const ZipDirectory directory(data);
  const ModelParts model_parts([&](std::string_view name) {
    return ReadEntryText(data, directory, name, kLongestRelationshipsText);
  });
  TriangleReadings readings;
  PartReader reader(data, readings, search, work != nullptr ? *work : unused);
  ReadEntries read(kRememberedEntries);
  std::optional<ModelPart> last;
  while (!readings.Full() && !reader.stopped()) {
    const std::vector<ModelPart> parts = NextModelParts(directory, model_parts, last, parts_per_pass);
    if (parts.empty()) break;
    const std::vector<bool> repeated = RepeatedEntries(parts, read);
    const std::vector<bool> shadowed = ShadowedParts(directory, model_parts, parts);
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < parts.size() && !readings.Full() && !reader.stopped(); ++i) {
      if (repeated[i] || shadowed[i]) continue;
      offsets.push_back(parts[i].local_offset);
      const std::optional<ZipRecord> record = directory.At(parts[i].record);
      const size_t before = readings.size();
      if (!record || (!reader.Read(*record) && !reader.stopped())) {
        readings.Truncate(before);
        if (search != nullptr) search->Truncate(before);
      }
    }
    read.Add(std::move(offsets));
    last = parts.back();
  }
  return readings;
}

}  // namespace ovelund_3mf::detail
