// Reading ZIP archives from memory: the central directory and entry data.
#include "zip/zip_reader.hpp"

#include <algorithm>

#include "core/byte_order.hpp"
#include "deflate/raw_inflate.hpp"
#include "format/zip_constants.hpp"

namespace ovelund_3mf::detail {
namespace {

// [offset, offset + length) lies within `size` bytes.
bool Fits(uint64_t offset, uint64_t length, uint64_t size) { return FitsWithin(size, offset, length); }

// Where the directory is and how many records it declares.
struct Directory {
  uint64_t entries = 0;
  uint64_t size = 0;
  // Counted from the first byte of the data, and used directly as an index into it.
  uint64_t offset = 0;
  // The end record's 16-bit count, when a ZIP64 end record gave the values.
  std::optional<uint16_t> classic_entries;
};

// Position of the end of central directory record: at the very end, or
// followed by a comment of at most 65535 bytes.
std::optional<uint64_t> FindEndRecord(std::span<const uint8_t> data) {
  const uint64_t n = data.size();
  if (n < kEndRecordBytes) return std::nullopt;
  const uint64_t last = n - kEndRecordBytes;
  if (Load32(data, last) == kEndSignature) return last;
  // The comparison keeps the unsigned subtraction from wrapping on short data. With a 22-byte
  // record and n = 100000, the search goes no lower than 34443.
  const uint64_t lowest = n > kEndRecordBytes + kLongestComment ? n - kEndRecordBytes - kLongestComment : 0;
  // The test runs before the decrement, so the body sees last - 1 down to `lowest` inclusive, and
  // a `last` of 0 ends the loop at once. Searching backwards makes the signature nearest the end
  // win.
  for (uint64_t pos = last; pos-- > lowest;) {
    if (Load32(data, pos) == kEndSignature) return pos;
  }
  return std::nullopt;
}

// Replaces the end record's values by those of a valid ZIP64 end record.
// Empty when a ZIP64 record points at a directory outside the data.
std::optional<Directory> ApplyZip64(std::span<const uint8_t> data, uint64_t end_record,
                                    Directory dir) {
  // The locator has a fixed size and sits directly before the end record, so its place is
  // computed, not searched for. Without room for one, the archive is a classic one and `dir`
  // stands.
  if (end_record < kZip64LocatorBytes) return dir;
  const uint64_t locator = end_record - kZip64LocatorBytes;
  if (Load32(data, locator) != kZip64LocatorSignature) return dir;
  const uint64_t record = Load64(data, locator + kZip64LocatorRecordAt);
  // A locator that leads to no ZIP64 end record counts as absent and the classic values stay in
  // force. Once the record is recognised, though, a bad directory range rejects the archive
  // instead of falling back.
  if (!Fits(record, kZip64EndRecordBytes, data.size())) return dir;
  if (Load32(data, record) != kZip64EndSignature) return dir;
  // The count came from a 16-bit field, so narrowing it loses nothing. It is carried along so that
  // ZipDirectory can compare both end records.
  Directory zip64{Load64(data, record + kZip64EndEntryCountAt), Load64(data, record + kZip64EndDirectorySizeAt),
                  Load64(data, record + kZip64EndDirectoryOffsetAt), static_cast<uint16_t>(dir.entries)};
  if (!Fits(zip64.offset, zip64.size, data.size())) return std::nullopt;
  return zip64;
}

std::optional<Directory> LocateDirectory(std::span<const uint8_t> data) {
  const std::optional<uint64_t> end_record = FindEndRecord(data);
  if (!end_record) return std::nullopt;
  const Directory classic{Load16(data, *end_record + kEndEntryCountAt),
                          Load32(data, *end_record + kEndDirectorySizeAt),
                          Load32(data, *end_record + kEndDirectoryOffsetAt), std::nullopt};
  std::optional<Directory> dir = ApplyZip64(data, *end_record, classic);
  // The classic values have not been range-checked before this point. Later code relies on offset
  // + size staying within the data.
  if (!dir || !Fits(dir->offset, dir->size, data.size())) return std::nullopt;
  return dir;
}

// Sizes and offset from a ZIP64 extended information field, for the 32-bit
// fields that hold the 0xFFFFFFFF marker.
void ReadZip64Extra(std::span<const uint8_t> data, uint64_t pos, uint64_t end, ZipRecord& entry,
                    uint32_t raw_uncompressed, uint32_t raw_compressed, uint32_t raw_offset) {
  // The field holds only the values whose 32-bit counterparts are saturated, in the fixed order
  // uncompressed size, compressed size, offset. `pos` therefore advances only past values that are
  // present: if the offset alone is saturated, it is in the first 8 bytes.
  if (raw_uncompressed == kZip64Marker) {
    // When the field is too short, the entry keeps the marker as its value, and the later values,
    // which would lie further on, are not tried.
    if (!Fits(pos, 8, end)) return;
    entry.uncompressed_size = Load64(data, pos);
    pos += 8;
  }
  if (raw_compressed == kZip64Marker) {
    if (!Fits(pos, 8, end)) return;
    entry.compressed_size = Load64(data, pos);
    pos += 8;
  }
  if (raw_offset == kZip64Marker && Fits(pos, 8, end)) entry.local_header_offset = Load64(data, pos);
}

// Walks the extra fields in [pos, end) looking for the ZIP64 field.
void WalkExtraFields(std::span<const uint8_t> data, uint64_t pos, uint64_t end, ZipRecord& entry,
                     uint32_t raw_uncompressed, uint32_t raw_compressed, uint32_t raw_offset) {
  // Each round advances by at least the field header, even for an empty field, so the walk ends. A
  // field at 100 with 5 bytes of content has its body at 104 and its successor at 109.
  while (Fits(pos, kExtraFieldHeaderBytes, end)) {
    const uint16_t id = Load16(data, pos);
    const uint16_t size = Load16(data, pos + 2);
    const uint64_t body = pos + kExtraFieldHeaderBytes;
    // A field that overruns the area ends the walk without failing the record; the values from the
    // 32-bit fields remain.
    if (!Fits(body, size, end)) return;
    if (id == kZip64ExtraId) {
      ReadZip64Extra(data, body, body + size, entry, raw_uncompressed, raw_compressed, raw_offset);
      // The first ZIP64 field decides; a later one is not looked at.
      return;
    }
    pos = body + size;
  }
}

// Reads the record at `pos`; empty when it is not a complete record. `next`
// receives the position of the following record.
std::optional<ZipRecord> ReadCentralRecord(std::span<const uint8_t> data, uint64_t pos,
                                           uint64_t end, uint64_t& next) {
  // `end` is the end of the directory, not of the archive, so a record cannot borrow bytes from
  // the end records behind it.
  if (!Fits(pos, kCentralHeaderBytes, end)) return std::nullopt;
  if (Load32(data, pos) != kCentralHeaderSignature) return std::nullopt;
  ZipRecord entry;
  entry.flags = Load16(data, pos + kCentralFlagsAt);
  entry.method = Load16(data, pos + kCentralMethodAt);
  entry.dos_time = Load16(data, pos + kCentralTimeAt);
  entry.dos_date = Load16(data, pos + kCentralDateAt);
  entry.crc32 = Load32(data, pos + kCentralCrcAt);
  const uint32_t raw_compressed = Load32(data, pos + kCentralCompressedSizeAt);
  const uint32_t raw_uncompressed = Load32(data, pos + kCentralUncompressedSizeAt);
  const uint16_t name_length = Load16(data, pos + kCentralNameLengthAt);
  const uint16_t extra_length = Load16(data, pos + kCentralExtraLengthAt);
  const uint16_t comment_length = Load16(data, pos + kCentralCommentLengthAt);
  const uint32_t raw_offset = Load32(data, pos + kCentralLocalOffsetAt);
  // The 32-bit values go in first as defaults; WalkExtraFields below replaces just those that hold
  // the marker.
  entry.compressed_size = raw_compressed;
  entry.uncompressed_size = raw_uncompressed;
  entry.local_header_offset = raw_offset;

  const uint64_t name = pos + kCentralHeaderBytes;
  if (!Fits(name, name_length, end)) return std::nullopt;
  const uint64_t extra = name + name_length;
  if (!Fits(extra, extra_length, end)) return std::nullopt;
  const auto* name_bytes = reinterpret_cast<const char*>(data.data() + name);
  entry.name = std::string_view(name_bytes, name_length);
  WalkExtraFields(data, extra, extra + extra_length, entry, raw_uncompressed, raw_compressed,
                  raw_offset);
  // A record at 1000 with a 46-byte header, a 10-byte name, no extra field and a 5-byte comment
  // puts `next` at 1061. `next` is set only on success, so callers must not use it after an empty
  // result.
  next = extra + extra_length + comment_length;
  return entry;
}

}  // namespace

// Keeps a view of the archive, so the bytes must outlive this object. If no directory is located,
// found_ stays false and both ForEach and At yield nothing.
ZipDirectory::ZipDirectory(std::span<const uint8_t> data) : data_(data) {
  const std::optional<Directory> dir = LocateDirectory(data);
  if (!dir) return;
  found_ = true;
  declared_ = dir->entries;
  // A ZIP64 count of 70000 agrees with a classic count of 65535, which is saturated, but not with
  // one of 3. Without a ZIP64 record there is nothing to compare.
  end_records_agree_ = !dir->classic_entries || *dir->classic_entries == kSaturatedCount ||
                       *dir->classic_entries == dir->entries;
  offset_ = dir->offset;
  // Cannot overflow: LocateDirectory has checked that this range lies within the data.
  end_ = dir->offset + dir->size;
}

void ZipDirectory::ForEach(const std::function<void(const ZipRecord&, uint64_t)>& visit) const {
  if (!found_) return;
  uint64_t pos = offset_;
  while (pos < end_) {
    uint64_t next = 0;
    const std::optional<ZipRecord> record = ReadCentralRecord(data_, pos, end_, next);
    // Any unreadable record ends the walk, because the position of the next one depends on this
    // one's lengths.
    if (!record) return;
    visit(*record, pos);
    pos = next;
  }
}

// Parses the record again on each call. The signature check makes a position that does not start a
// record come back empty.
std::optional<ZipRecord> ZipDirectory::At(uint64_t position) const {
  if (!found_) return std::nullopt;
  uint64_t next = 0;
  return ReadCentralRecord(data_, position, end_, next);
}

std::optional<std::span<const uint8_t>> EntryData(std::span<const uint8_t> data,
                                                  uint64_t local_header_offset,
                                                  uint64_t compressed_size) {
  const uint64_t offset = local_header_offset;
  if (!Fits(offset, kLocalHeaderBytes, data.size())) return std::nullopt;
  if (Load32(data, offset) != kLocalHeaderSignature) return std::nullopt;
  // The lengths come from the local header because its extra field can differ from the central
  // one: AppendLocalHeader's ZIP64 field omits the offset that AppendCentralHeader's includes. At
  // offset 0, a 30-byte header, a 10-byte name and 20 extra bytes put the data at 60.
  const uint64_t start = offset + kLocalHeaderBytes + Load16(data, offset + kLocalNameLengthAt) +
                         Load16(data, offset + kLocalExtraLengthAt);
  if (!Fits(start, compressed_size, data.size())) return std::nullopt;
  // Both values are bounded by data.size() by now, so the casts to size_t lose nothing.
  return data.subspan(static_cast<size_t>(start), static_cast<size_t>(compressed_size));
}

std::optional<std::string> ReadEntryText(std::span<const uint8_t> data, const ZipDirectory& directory,
                                         std::string_view name, uint64_t limit) {
  std::optional<ZipRecord> found;
  directory.ForEach([&](const ZipRecord& r, uint64_t) {
    // ForEach cannot be stopped from inside the callback, so the `!found` test is what keeps the
    // first match when names repeat.
    if (!found && r.name == name) found = r;
  });
  // The limit applies to the declared size, before any data is unpacked.
  if (!found || found->uncompressed_size > limit || (found->flags & kFlagEncrypted) != 0) return std::nullopt;
  const std::optional<std::span<const uint8_t>> stored =
      EntryData(data, found->local_header_offset, found->compressed_size);
  if (!stored) return std::nullopt;
  std::string text;
  if (found->method == kMethodStored) {
    // Stored data is not transformed, so its two sizes must be equal; a difference means a damaged
    // entry.
    if (stored->size() != found->uncompressed_size) return std::nullopt;
    text.assign(reinterpret_cast<const char*>(stored->data()), stored->size());
    return text;
  }
  if (found->method != kMethodDeflated) return std::nullopt;
  // The output arrives in pieces that are appended in order. The text counts only if InflateRaw
  // reports success, so a partial result is dropped below.
  const bool whole = InflateRaw(*stored, found->uncompressed_size, [&](std::span<const uint8_t> piece) {
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  if (!whole) return std::nullopt;
  return text;
}

}  // namespace ovelund_3mf::detail
