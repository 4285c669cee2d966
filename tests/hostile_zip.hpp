// Builders of hostile packages for detection: zip bombs, a start tag that
// never closes, many records naming one entry, a million tiny model parts.
// Shared by the detection tests and the detection benchmark; every archive is
// built field by field, without the library's writer.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hostile_zip {

// `bytes` little-endian bytes of `value`; past its eighth byte, zeros.
inline void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

// The ZIP64 end record and its locator for a directory of `count` records,
// `cd_size` bytes at `cd_offset`; they go where `out` ends now.
inline void PutZip64End(std::vector<uint8_t>& out, uint64_t count, uint64_t cd_size,
                        uint64_t cd_offset) {
  const uint64_t record = out.size();
  Put(out, 0x06064b50, 4);
  Put(out, 44, 8);
  Put(out, 45, 2);
  Put(out, 45, 2);
  Put(out, 0, 8);
  Put(out, count, 8);
  Put(out, count, 8);
  Put(out, cd_size, 8);
  Put(out, cd_offset, 8);
  Put(out, 0x07064b50, 4);
  Put(out, 0, 4);
  Put(out, record, 8);
  Put(out, 1, 4);
}

// Raw deflate of `text` by a fresh stream of zlib `level` and `mem_level`,
// ended by `flush` (Z_FULL_FLUSH leaves the stream open on a byte boundary,
// Z_FINISH closes it).
inline std::vector<uint8_t> DeflateSegment(std::string_view text, int flush, int level = 9,
                                           int mem_level = 9) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, mem_level, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&zs, flush);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (status != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || zs.avail_in != 0) {
    throw std::runtime_error("deflate failed");
  }
  return out;
}

// A raw deflate stream of prefix + unit x repeats + suffix, built without
// compressing the whole text: each fully flushed segment refers to nothing
// before it, so the unit's compressed bytes can simply be repeated.
struct Bomb {
  std::vector<uint8_t> compressed;
  uint64_t inflated_size = 0;
};

inline Bomb RepeatedDeflate(std::string_view prefix, std::string_view unit, uint64_t repeats,
                            std::string_view suffix) {
  Bomb bomb;
  const std::vector<uint8_t> head = DeflateSegment(prefix, Z_FULL_FLUSH);
  const std::vector<uint8_t> body = DeflateSegment(unit, Z_FULL_FLUSH);
  const std::vector<uint8_t> tail = DeflateSegment(suffix, Z_FINISH);
  bomb.compressed.reserve(head.size() + body.size() * repeats + tail.size());
  bomb.compressed.insert(bomb.compressed.end(), head.begin(), head.end());
  for (uint64_t i = 0; i < repeats; ++i) {
    bomb.compressed.insert(bomb.compressed.end(), body.begin(), body.end());
  }
  bomb.compressed.insert(bomb.compressed.end(), tail.begin(), tail.end());
  bomb.inflated_size = prefix.size() + unit.size() * repeats + suffix.size();
  return bomb;
}

// Where an archive uses ZIP64: in the records whose sizes or offsets need
// it and in the end records (the default); in every record and the end
// records; nowhere (every size and offset must fit 32 bits).
enum class Zip64 { WhereNeeded, Everywhere, Nowhere };

// An archive written record by record. Local headers go straight into the
// output; central records are kept apart and appended by Finish. CRCs are
// 0 unless given: detection does not check them (the reader does).
class Archive {
 public:
  explicit Archive(Zip64 zip64 = Zip64::WhereNeeded) : zip64_(zip64) {}

  // Adds a local entry; returns its local header offset.
  uint64_t Local(std::string_view name, uint16_t method, const std::vector<uint8_t>& stored,
                 uint64_t uncompressed_size, uint32_t crc = 0) {
    const uint64_t offset = out_.size();
    const bool zip64 = UsesZip64(stored.size(), uncompressed_size, 0);
    Put(out_, 0x04034b50, 4);
    Put(out_, zip64 ? 45 : 20, 2);
    Put(out_, 0, 2);
    Put(out_, method, 2);
    Put(out_, 0, 4);  // time, date
    Put(out_, crc, 4);
    Put(out_, zip64 ? 0xFFFFFFFF : stored.size(), 4);
    Put(out_, zip64 ? 0xFFFFFFFF : uncompressed_size, 4);
    Put(out_, name.size(), 2);
    Put(out_, zip64 ? 20 : 0, 2);
    out_.insert(out_.end(), name.begin(), name.end());
    if (zip64) {
      Put(out_, 0x0001, 2);
      Put(out_, 16, 2);
      Put(out_, uncompressed_size, 8);
      Put(out_, stored.size(), 8);
    }
    out_.insert(out_.end(), stored.begin(), stored.end());
    return offset;
  }

  // Adds a central record naming the local entry at `offset`.
  void Central(std::string_view name, uint16_t method, uint64_t compressed_size,
               uint64_t uncompressed_size, uint64_t offset, uint32_t crc = 0) {
    const bool zip64 = UsesZip64(compressed_size, uncompressed_size, offset);
    Put(central_, 0x02014b50, 4);
    Put(central_, zip64 ? 45 : 20, 2);
    Put(central_, zip64 ? 45 : 20, 2);
    Put(central_, 0, 2);
    Put(central_, method, 2);
    Put(central_, 0, 4);  // time, date
    Put(central_, crc, 4);
    Put(central_, zip64 ? 0xFFFFFFFF : compressed_size, 4);
    Put(central_, zip64 ? 0xFFFFFFFF : uncompressed_size, 4);
    Put(central_, name.size(), 2);
    Put(central_, zip64 ? 28 : 0, 2);
    Put(central_, 0, 10);  // comment length, disk, attributes
    Put(central_, zip64 ? 0xFFFFFFFF : offset, 4);
    central_.insert(central_.end(), name.begin(), name.end());
    if (zip64) {
      Put(central_, 0x0001, 2);
      Put(central_, 24, 2);
      Put(central_, uncompressed_size, 8);
      Put(central_, compressed_size, 8);
      Put(central_, offset, 8);
    }
    ++records_;
  }

  // A local entry and one central record for it.
  uint64_t Entry(std::string_view name, uint16_t method, const std::vector<uint8_t>& stored,
                 uint64_t uncompressed_size, uint32_t crc = 0) {
    const uint64_t offset = Local(name, method, stored, uncompressed_size, crc);
    Central(name, method, stored.size(), uncompressed_size, offset, crc);
    return offset;
  }

  // A stored entry of `text` with its true CRC-32.
  uint64_t StoredEntry(std::string_view name, std::string_view text) {
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    const auto crc = static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(text.size())));
    return Entry(name, 0, std::vector<uint8_t>(text.begin(), text.end()), text.size(), crc);
  }

  // The archive: local entries, the directory, the end records.
  std::vector<uint8_t> Finish() {
    const uint64_t cd_offset = out_.size();
    const bool zip64 = zip64_ != Zip64::Nowhere;
    out_.insert(out_.end(), central_.begin(), central_.end());
    if (zip64) PutZip64End(out_, records_, central_.size(), cd_offset);
    Put(out_, 0x06054b50, 4);
    Put(out_, 0, 4);  // disks
    Put(out_, zip64 ? 0xFFFF : records_, 2);
    Put(out_, zip64 ? 0xFFFF : records_, 2);
    Put(out_, zip64 ? 0xFFFFFFFF : central_.size(), 4);
    Put(out_, zip64 ? 0xFFFFFFFF : cd_offset, 4);
    Put(out_, 0, 2);  // comment length
    std::vector<uint8_t> done = std::move(out_);
    out_.clear();
    central_.clear();
    records_ = 0;
    return done;
  }

 private:
  bool UsesZip64(uint64_t compressed, uint64_t uncompressed, uint64_t offset) const {
    if (zip64_ != Zip64::WhereNeeded) return zip64_ == Zip64::Everywhere;
    return compressed >= 0xFFFFFFFF || uncompressed >= 0xFFFFFFFF || offset >= 0xFFFFFFFF;
  }

  Zip64 zip64_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> central_;
  uint64_t records_ = 0;
};

constexpr std::string_view kRootModel = "3D/3dmodel.model";
constexpr std::string_view kTriangleLine = "<triangle v1=\"1\" v2=\"2\" v3=\"3\"/>\n";

// A whole number of `line`s of about `bytes` bytes.
inline std::string Lines(std::string_view line, size_t bytes) {
  std::string text;
  text.reserve(bytes + line.size());
  while (text.size() + line.size() <= bytes) text.append(line);
  return text;
}

// An archive whose one root model part is `prefix`, `unit` repeated to about
// `inflated` bytes, then `suffix`, deflated so that it stays small.
inline std::vector<uint8_t> RootModelBomb(std::string_view prefix, const std::string& unit,
                                          uint64_t inflated, std::string_view suffix) {
  const Bomb bomb = RepeatedDeflate(prefix, unit, inflated / unit.size(), suffix);
  Archive zip;
  zip.Entry(kRootModel, 8, bomb.compressed, bomb.inflated_size);
  return zip.Finish();
}

// A model part inflating to about `inflated` bytes of triangle elements.
inline std::vector<uint8_t> TriangleBomb(uint64_t inflated) {
  return RootModelBomb("<model><resources><object id=\"1\"><mesh><triangles>\n",
                       Lines(kTriangleLine, 1 << 20), inflated,
                       "</triangles></mesh></object></resources></model>");
}

// A model part inflating to about `inflated` bytes of vertex elements, then
// one triangle: every vertex line would be kept if nothing bounded them.
inline std::vector<uint8_t> VertexBomb(uint64_t inflated) {
  return RootModelBomb("<model><resources><object id=\"1\"><mesh><vertices>\n",
                       Lines("<vertex x=\"1.5\" y=\"2\" z=\"3\"/>\n", 1 << 20), inflated,
                       std::string("</vertices><triangles>") + std::string(kTriangleLine) +
                           "</triangles></mesh></object></resources></model>");
}

// A model part whose triangle start tag is followed by `inflated` bytes of
// spaces and never closes.
inline std::vector<uint8_t> UnclosedTag(uint64_t inflated) {
  return RootModelBomb("<model><triangles><triangle ", std::string(1 << 20, ' '), inflated, "");
}

// One deflated model part inflating to about `inflated` bytes of whitespace,
// named by `records` central records.
inline std::vector<uint8_t> RepeatedRecords(uint64_t inflated, int records) {
  const std::string unit(1 << 20, '\n');
  const Bomb bomb = RepeatedDeflate("<model><triangles>", unit, inflated / unit.size(), "</triangles></model>");
  Archive zip;
  const uint64_t offset = zip.Local(kRootModel, 8, bomb.compressed, bomb.inflated_size);
  for (int i = 0; i < records; ++i) {
    zip.Central(kRootModel, 8, bomb.compressed.size(), bomb.inflated_size, offset);
  }
  return zip.Finish();
}

// `records` central records of the root model part, all naming one tiny
// deflated entry (about 62 bytes of directory per record).
inline std::vector<uint8_t> ManyRecordsOneEntry(uint64_t records) {
  const std::string text(kTriangleLine);
  const std::vector<uint8_t> stored = DeflateSegment(text, Z_FINISH);
  Archive zip;
  const uint64_t offset = zip.Local(kRootModel, 8, stored, text.size());
  for (uint64_t i = 0; i < records; ++i) zip.Central(kRootModel, 8, stored.size(), text.size(), offset);
  return zip.Finish();
}

// `parts` tiny deflated object parts, each its own local entry and record.
inline std::vector<uint8_t> ManyTinyParts(uint64_t parts) {
  const std::string text(kTriangleLine);
  const std::vector<uint8_t> stored = DeflateSegment(text, Z_FINISH);
  Archive zip;
  for (uint64_t i = 0; i < parts; ++i) {
    zip.Entry("3D/Objects/object_" + std::to_string(i + 1) + ".model", 8, stored, text.size());
  }
  return zip.Finish();
}

// `headers` local headers stacked so that all of their data starts at one
// shared deflate stream inflating to about `inflated` bytes, each named by
// one record: distinct entries over the same compressed bytes.
inline std::vector<uint8_t> OverlappingEntries(uint64_t inflated, uint64_t headers) {
  const std::string unit(1 << 20, ' ');
  const Bomb bomb = RepeatedDeflate("<model>", unit, inflated / unit.size(), "</model>");
  constexpr uint64_t kHeader = 30;
  std::vector<uint8_t> out;
  for (uint64_t i = 0; i < headers; ++i) {
    // No name; the extra field spans the headers after this one.
    Put(out, 0x04034b50, 4);
    Put(out, 20, 2);
    Put(out, 0, 2);
    Put(out, 8, 2);
    Put(out, 0, 8);
    Put(out, bomb.compressed.size(), 4);
    Put(out, bomb.inflated_size, 4);
    Put(out, 0, 2);
    Put(out, kHeader * (headers - 1 - i), 2);
  }
  out.insert(out.end(), bomb.compressed.begin(), bomb.compressed.end());
  // The central directory follows the data.
  std::vector<uint8_t> central;
  uint64_t count = 0;
  for (uint64_t i = 0; i < headers; ++i) {
    const std::string name = "3D/Objects/object_" + std::to_string(i + 1) + ".model";
    Put(central, 0x02014b50, 4);
    Put(central, 20, 2);
    Put(central, 20, 2);
    Put(central, 0, 2);
    Put(central, 8, 2);
    Put(central, 0, 8);
    Put(central, bomb.compressed.size(), 4);
    Put(central, bomb.inflated_size, 4);
    Put(central, name.size(), 2);
    Put(central, 0, 2);
    Put(central, 0, 10);
    Put(central, kHeader * i, 4);
    central.insert(central.end(), name.begin(), name.end());
    ++count;
  }
  const uint64_t cd_offset = out.size();
  out.insert(out.end(), central.begin(), central.end());
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);
  Put(out, count, 2);
  Put(out, count, 2);
  Put(out, central.size(), 4);
  Put(out, cd_offset, 4);
  Put(out, 0, 2);
  return out;
}

// Relationships parts as long as `bytes` each: "_rels/.rels" names the root
// model "R/root.model" in every relationship, and the root's relationships
// name a distinct part in each, none of them in the archive. No model part
// holds a triangle.
inline std::vector<uint8_t> LongRelationships(uint64_t bytes) {
  const std::string type = "\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n";
  const std::string root_line = "<Relationship Target=\"/R/root.model" + type;
  std::string objects;
  for (uint64_t i = 0; objects.size() + 80 < bytes; ++i) {
    objects += "<Relationship Target=\"/P/" + std::to_string(i) + ".model" + type;
  }
  const Bomb roots = RepeatedDeflate("<Relationships>", root_line, (bytes - 40) / root_line.size(), "</Relationships>");
  const std::vector<uint8_t> object_data = DeflateSegment(objects, Z_FINISH, 1);
  Archive zip;
  zip.Entry("_rels/.rels", 8, roots.compressed, roots.inflated_size);
  zip.Entry("R/_rels/root.model.rels", 8, object_data, objects.size());
  zip.Entry(kRootModel, 8, DeflateSegment("<model/>", Z_FINISH), 8);
  return zip.Finish();
}

}  // namespace hostile_zip
