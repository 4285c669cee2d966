// Streaming ZIP writer: sinks, the entry state machine and the central directory.
#include "zip/zip_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/crc32.hpp"
#include "core/output_file.hpp"
#include "deflate/block_deflate.hpp"
#include "deflate/deflate_engines.hpp"
#include "deflate/whole_deflate.hpp"
#include "format/part_names.hpp"
#include "ovelund_3mf/errors.hpp"
#include "zip/dos_time.hpp"
#include "zip/zip_records.hpp"

namespace ovelund_3mf::detail {
namespace {

// Builds a ZIP archive strictly front to back, so the running byte count doubles as the offset of
// whatever comes next. Entries arrive streamed in chunks, whole, or copied raw from another
// archive, and each adds a finished central record to a list in memory. Streamed data goes to the
// sink directly or through a compressor that calls back into it. A streamed entry must be ended
// before another entry or the directory can be written. Finalizing sends the kept records, in
// write order or a given order, and then the end records.
constexpr size_t kMaxNameLength = 0xFFFF;

enum class SinkKind : int { Vector = 0, File = 1, Stream = 2 };

}  // namespace

// All state behind the public class. The fields from in_entry to crc describe the open streamed
// entry: BeginDeflateEntry sets them, the chunk calls advance the size and checksum, and EndEntry
// turns them into a descriptor and a central record.
struct StreamingZipWriter::Impl {
  SinkKind sink_kind = SinkKind::Vector;
  // Only the target that matches sink_kind is set. The vector and the stream are borrowed, so they
  // must outlive the writing; the file is owned.
  std::vector<uint8_t>* out_vector = nullptr;
  std::unique_ptr<OutputFile> file;
  std::ostream* out_stream = nullptr;
  uint64_t bytes_written = 0;  // also the archive offset of the next byte
  WriteOptions options;
  // The central record of every entry written, in write order.
  std::vector<std::vector<uint8_t>> records;
  bool any_entry_zip64 = false;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  bool in_entry = false;
  // Can be false in an open entry even when compression was asked for, because zlib may refuse the
  // level. Code handling the entry's data must therefore test this and not the options.
  bool deflating = false;
  // Copied because the central record needs the name at EndEntry, when the caller's string may be
  // gone.
  std::string entry_name;
  EntryStamp entry_stamp;
  uint64_t local_header_offset = 0;
  uint64_t data_start = 0;
  uint64_t uncompressed_size = 0;
  uint32_t crc = 0;  // of a stored entry; a deflated one takes its CRC from the deflater
  std::vector<uint8_t> stored_room;  // ChunkRoom of a stored entry
  // The compressor of deflated streamed entries, kept from one entry to the next.
  std::unique_ptr<BlockDeflater> deflater;
  std::optional<bool> deflate_level_accepted;  // zlib's answer, once asked

  explicit Impl(const WriteOptions& writer_options);
  // The deflater's callback holds this object's address, so the object must stay where it was
  // built.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Every byte of the archive goes through here.
  void SinkAppend(const void* data, size_t size);
  void SinkAppend(std::span<const uint8_t> bytes) { SinkAppend(bytes.data(), bytes.size()); }
  void AddRecord(const ZipRecord& entry);
  void WriteCentralDirectory(const ArchiveEnd& end);

  // Deflate side of streamed entries.
  // Starts the compressor of the open entry; false, when zlib refuses the
  // level, leaves the entry stored.
  bool StartDeflate();
  // Hands one chunk to the compressor, which passes compressed blocks to the sink.
  void DeflateChunk(const void* data, size_t size);
  // Closes the compressed stream, takes its CRC-32 and ends the compressor.
  void FinishDeflate();
};

// The time is taken once here, so entries without a stamp of their own all carry the same one.
StreamingZipWriter::Impl::Impl(const WriteOptions& writer_options) : options(writer_options) {
  const DosTimestamp stamp = MakeDosTimestamp(options.deterministic);
  dos_time = stamp.time;
  dos_date = stamp.date;
}

void StreamingZipWriter::Impl::SinkAppend(const void* data, size_t size) {
  const auto* chars = static_cast<const char*>(data);
  const auto length = static_cast<std::streamsize>(size);
  switch (sink_kind) {
    case SinkKind::File:
      file->Write(chars, size);
      break;
    case SinkKind::Stream:
      out_stream->write(chars, length);
      // Compares with goodbit because fail() would not report a lone eofbit. Throwing here leaves
      // bytes_written as it was before the call.
      if (out_stream->rdstate() != std::ios::goodbit) {
        throw IOError("Failed to write to 3MF output stream");
      }
      break;
    case SinkKind::Vector:
      if (size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        out_vector->insert(out_vector->end(), bytes, bytes + size);
      }
      break;
  }
  bytes_written += size;
}

// Serializes the record at once, so the name that `entry` views need only live until this returns.
// The ZIP64 flag is sticky: one entry that needs it decides for the end records.
void StreamingZipWriter::Impl::AddRecord(const ZipRecord& entry) {
  std::vector<uint8_t> record;
  AppendCentralHeader(record, entry);
  records.push_back(std::move(record));
  any_entry_zip64 = any_entry_zip64 || NeedsZip64(entry);
}

void StreamingZipWriter::Impl::WriteCentralDirectory(const ArchiveEnd& end) {
  // These three checks come before any output, so a call refused here leaves the archive as it
  // was.
  if (in_entry) throw InputError("Cannot finalize while streaming an entry");
  if (end.comment.size() > kLongestComment) throw InputError("ZIP archive comment too long");
  if (!end.directory_order.empty() && end.directory_order.size() != records.size()) {
    throw InputError("ZIP directory order does not name every entry once");
  }
  CentralDirectoryTotals totals;
  // Must be read before the first record is sent, since the size below is the distance from here.
  // With records starting at 5000 and ending at 5300, the size is 300.
  totals.offset = bytes_written;
  totals.entry_count = records.size();
  totals.any_entry_zip64 = any_entry_zip64;
  for (size_t k = 0; k < records.size(); ++k) {
    const size_t entry = end.directory_order.empty() ? k : end.directory_order[k];
    // A record already sent is left empty, which is how a repeat is caught. With three entries and
    // the order {2, 0, 2}, the third step finds record 2 empty and throws. Together with the equal
    // counts checked above, this means that an order which passes names each entry exactly once.
    if (entry >= records.size() || records[entry].empty()) {
      throw InputError("ZIP directory order does not name every entry once");
    }
    SinkAppend(records[entry]);
    // Swapping with a temporary releases the memory, which clear() need not do, and leaves the
    // empty mark tested above.
    std::vector<uint8_t>().swap(records[entry]);
  }
  totals.size = bytes_written - totals.offset;
  std::vector<uint8_t> tail;
  AppendEndRecords(tail, totals, end.comment);
  SinkAppend(tail);
  // A file's last bytes reach the system now, so that a failure is reported.
  if (file) file->Flush();
}

bool StreamingZipWriter::Impl::StartDeflate() {
  // Every level that zlib accepts is compressed; the others leave the entry
  // stored. The level is the writer's, so it is probed once.
  if (!deflate_level_accepted) {
    z_stream probe;
    deflate_level_accepted = InitRawDeflate(probe, options.deflate_level);
    // Only a successful initialization has zlib state to release.
    if (*deflate_level_accepted) deflateEnd(&probe);
  }
  if (!*deflate_level_accepted) return false;
  // One deflater serves every streamed entry of the package, so that its
  // buffers and engine state are set up once, not once per object part.
  if (deflater) {
    deflater->Restart();
  } else {
    deflater = std::make_unique<BlockDeflater>(
        EngineForLevel(options.deflate_level),
        [this](const uint8_t* data, size_t size) { SinkAppend(data, size); });
  }
  return true;
}

void StreamingZipWriter::Impl::DeflateChunk(const void* data, size_t size) {
  deflater->Append(data, size);
}

void StreamingZipWriter::Impl::FinishDeflate() {
  // Finishing can still push compressed bytes into the sink, so callers must measure the
  // compressed size after this, and the CRC is read once the stream is complete.
  deflater->Finish();
  crc = deflater->Crc();
}

StreamingZipWriter::StreamingZipWriter(std::vector<uint8_t>& out, const WriteOptions& options)
    : impl_(std::make_unique<Impl>(options)) {
  impl_->sink_kind = SinkKind::Vector;
  impl_->out_vector = &out;
}

StreamingZipWriter::StreamingZipWriter(const std::filesystem::path& path,
                                       const WriteOptions& options)
    : StreamingZipWriter(path, options, path) {}

StreamingZipWriter::StreamingZipWriter(const std::filesystem::path& path, const WriteOptions& options,
                                       const std::filesystem::path& name_in_errors)
    : impl_(std::make_unique<Impl>(options)) {
  impl_->sink_kind = SinkKind::File;
  impl_->file = std::make_unique<OutputFile>(path, name_in_errors);
}

StreamingZipWriter::StreamingZipWriter(std::ostream& out, const WriteOptions& options)
    : impl_(std::make_unique<Impl>(options)) {
  impl_->sink_kind = SinkKind::Stream;
  impl_->out_stream = &out;
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
StreamingZipWriter::~StreamingZipWriter() = default;

void StreamingZipWriter::BeginDeflateEntry(const std::string& name) {
  BeginDeflateEntry(name, {0, impl_->dos_time, impl_->dos_date}, IsModelPartName(name));
}

void StreamingZipWriter::BeginDeflateEntry(const std::string& name, const EntryStamp& stamp, bool model_part) {
  Impl& s = *impl_;
  if (s.in_entry) throw InputError("Already in a streaming entry");
  s.in_entry = true;
  s.deflating = false;
  s.entry_name = name;
  s.entry_stamp = stamp;
  s.crc = 0;
  s.uncompressed_size = 0;
  // Has to run before the header is built: the method field depends on whether zlib takes the
  // level, and a header already sent cannot be changed.
  if (s.options.compression != WriteOptions::Compression::Store) s.deflating = s.StartDeflate();

  s.local_header_offset = s.bytes_written;
  ZipRecord fields;
  fields.name = s.entry_name;
  fields.flags = static_cast<uint16_t>(kFlagDataDescriptor | stamp.extra_flags);
  fields.method = s.deflating ? kMethodDeflated : kMethodStored;
  fields.dos_time = stamp.dos_time;
  fields.dos_date = stamp.dos_date;
  std::vector<uint8_t> header;
  AppendLocalHeader(header, fields, model_part);
  s.SinkAppend(header);
  // Taken after the header, so that EndEntry counts the data alone.
  s.data_start = s.bytes_written;
}

void StreamingZipWriter::WriteChunk(const void* data, size_t size) {
  Impl& s = *impl_;
  if (!s.in_entry) throw InputError("Not in a streaming entry");
  if (size == 0) return;
  s.uncompressed_size += size;
  if (s.deflating) {
    s.DeflateChunk(data, size);
  } else {
    // Runs over the chunks in order, starting from the 0 set when the entry began, so the result
    // does not depend on how the data was split.
    s.crc = UpdateCrc32(s.crc, data, size);
    s.SinkAppend(data, size);
  }
}

// Lends the deflater's own buffer when compressing, which spares a copy, and otherwise a
// 65536-byte buffer that is allocated on first use and kept for later entries. A stored entry gets
// the same bytes each time, so commit them before filling the room again.
std::span<uint8_t> StreamingZipWriter::ChunkRoom() {
  Impl& s = *impl_;
  if (!s.in_entry) throw InputError("Not in a streaming entry");
  if (s.deflating) return s.deflater->Room();
  constexpr size_t kStoredRoom = 64 * 1024;
  if (s.stored_room.empty()) s.stored_room.resize(kStoredRoom);
  return s.stored_room;
}

// `size` counts from the start of the span ChunkRoom returned and must not exceed its length. The
// stored path goes through WriteChunk, which does the size and CRC accounting; the deflated path
// adds the size itself.
void StreamingZipWriter::CommitChunk(size_t size) {
  Impl& s = *impl_;
  if (!s.in_entry) throw InputError("Not in a streaming entry");
  if (!s.deflating) {
    WriteChunk(s.stored_room.data(), size);
    return;
  }
  s.uncompressed_size += size;
  s.deflater->Commit(size);
}

void StreamingZipWriter::EndEntry() {
  Impl& s = *impl_;
  if (!s.in_entry) throw InputError("Not in a streaming entry");
  const uint16_t method = s.deflating ? kMethodDeflated : kMethodStored;
  if (s.deflating) s.FinishDeflate();
  // Measured between two events: after the compressor has flushed its last bytes, and before the
  // descriptor, which moves the same counter. With data starting at 1040 and the counter at 1540,
  // the size is 500.
  const uint64_t compressed_size = s.bytes_written - s.data_start;

  std::vector<uint8_t> descriptor;
  AppendDataDescriptor(descriptor, s.crc, compressed_size, s.uncompressed_size);
  s.SinkAppend(descriptor);
  // The same flags as in the local header, so that both records of the entry agree.
  const auto flags = static_cast<uint16_t>(kFlagDataDescriptor | s.entry_stamp.extra_flags);
  s.AddRecord({s.entry_name, method, flags, s.crc, compressed_size, s.uncompressed_size,
               s.local_header_offset, s.entry_stamp.dos_time, s.entry_stamp.dos_date});
  s.in_entry = false;
  s.deflating = false;
}

// Compresses first, so the CRC and both sizes are known before the header goes out. The entry
// therefore needs no data descriptor and its flags stay 0.
void StreamingZipWriter::WriteWholeEntry(const std::string& name, std::span<const uint8_t> data) {
  Impl& s = *impl_;
  if (s.in_entry) throw InputError("Cannot write whole entry while streaming");
  // The name length is a 16-bit field in ZIP records: 65535 bytes pass, 65536 are refused.
  if (name.size() > kMaxNameLength) throw InputError("ZIP entry file name too long: " + name);

  const WholeEntryBody body = CompressWholeEntry(data, s.options);
  // Views either the buffer inside `body` or the caller's data without copying, so `body` must
  // live until the bytes are sent.
  const std::span<const uint8_t> stored =
      body.method == kMethodDeflated ? std::span<const uint8_t>(body.deflated) : data;
  // ZIP defines the CRC over the uncompressed data, whichever form is stored.
  const uint32_t crc = UpdateCrc32(0, data.data(), data.size());
  const uint64_t local_header_offset = s.bytes_written;

  ZipRecord fields;
  fields.name = name;
  fields.method = body.method;
  fields.dos_time = s.dos_time;
  fields.dos_date = s.dos_date;
  fields.crc32 = crc;
  fields.compressed_size = stored.size();
  fields.uncompressed_size = data.size();
  std::vector<uint8_t> header;
  AppendLocalHeader(header, fields, IsModelPartName(name));
  s.SinkAppend(header);
  s.SinkAppend(stored.data(), stored.size());
  s.AddRecord({name, body.method, 0, crc, stored.size(), data.size(), local_header_offset,
               s.dos_time, s.dos_date});
}

void StreamingZipWriter::WriteWholeEntry(const std::string& name, const std::string& data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  WriteWholeEntry(name, std::span<const uint8_t>(bytes, data.size()));
}

bool StreamingZipWriter::CopyRawEntry(std::span<const uint8_t> local, std::span<const uint8_t> central,
                                      uint64_t compressed_size, uint64_t uncompressed_size) {
  Impl& s = *impl_;
  if (s.in_entry) throw InputError("Cannot copy an entry while streaming");
  const uint64_t offset = s.bytes_written;
  // The record is built before anything is sent, which is what lets a false result leave the sink
  // and the record list untouched.
  std::optional<std::vector<uint8_t>> record =
      RelocatedCentralHeader(central, compressed_size, uncompressed_size, offset);
  if (!record) return false;
  s.SinkAppend(local);
  s.records.push_back(std::move(*record));
  // A 32-bit field holding 0xFFFFFFFF reads as "see the ZIP64 field".
  s.any_entry_zip64 = s.any_entry_zip64 || offset >= kZip64Marker ||
                      compressed_size >= kZip64Marker || uncompressed_size >= kZip64Marker;
  return true;
}

void StreamingZipWriter::Finalize(const ArchiveEnd& end) { impl_->WriteCentralDirectory(end); }

// Inside a deflated entry this grows by the compressed bytes passed on so far, not by the chunk
// sizes given.
uint64_t StreamingZipWriter::BytesWritten() const { return impl_->bytes_written; }

}  // namespace ovelund_3mf::detail
