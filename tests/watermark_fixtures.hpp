// Test helpers for the watermark: hand-built ZIP archives, hand-written model
// XML carrying a rotation stream, and documents over plain triangle lists.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/triangle_rotation.hpp"
#include "hostile_zip.hpp"
#include "ovelund_3mf/document.hpp"
#include "watermark/frame_search.hpp"
#include "zip/zip_reader.hpp"

namespace watermark_test {

using ovelund_3mf::IndexTriangle;

inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

using hostile_zip::Put;

inline void Patch(std::vector<uint8_t>& out, size_t pos, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.at(pos + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

// A whole raw deflate stream of `text` at zlib's default level.
inline std::vector<uint8_t> RawDeflate(std::string_view text) {
  return hostile_zip::DeflateSegment(text, Z_FINISH, Z_DEFAULT_COMPRESSION, 8);
}

// One entry of a hand-built archive; every field is written as given.
struct HandEntry {
  std::string name;
  uint16_t method = 0;
  std::vector<uint8_t> stored;  // the bytes after the local header
  uint32_t crc = 0;
  uint64_t uncompressed_size = 0;
  std::vector<uint8_t> local_extra;
  std::vector<uint8_t> central_extra;
  // 0xFFFFFFFF in the central 32-bit fields and the real values in a ZIP64 field.
  bool zip64 = false;
};

// Layout of the archive's end.
struct HandTail {
  std::optional<uint64_t> declared_entries;  // instead of the real count
  bool zip64_end = false;                    // ZIP64 end record and locator
  std::string comment;
};

// A ZIP archive built field by field, independent of the library's writer.
class HandZip {
 public:
  HandEntry& Stored(std::string name, std::string_view text) {
    HandEntry e{std::move(name), 0, Bytes(text), Crc(text), text.size(), {}, {}, false};
    entries_.push_back(std::move(e));
    return entries_.back();
  }

  HandEntry& Deflated(std::string name, std::string_view text) {
    HandEntry e{std::move(name), 8, RawDeflate(text), Crc(text), text.size(), {}, {}, false};
    entries_.push_back(std::move(e));
    return entries_.back();
  }

  std::vector<uint8_t> Build(const HandTail& tail = {}) const {
    std::vector<uint8_t> out;
    std::vector<uint64_t> offsets;
    for (const HandEntry& e : entries_) {
      offsets.push_back(out.size());
      Put(out, 0x04034b50, 4);
      Put(out, 20, 2);
      Put(out, 0, 2);
      Put(out, e.method, 2);
      Put(out, 0, 4);  // time and date
      Put(out, e.crc, 4);
      Put(out, e.stored.size(), 4);
      Put(out, e.uncompressed_size, 4);
      Put(out, e.name.size(), 2);
      Put(out, e.local_extra.size(), 2);
      out.insert(out.end(), e.name.begin(), e.name.end());
      out.insert(out.end(), e.local_extra.begin(), e.local_extra.end());
      out.insert(out.end(), e.stored.begin(), e.stored.end());
    }
    const uint64_t cd_offset = out.size();
    for (size_t i = 0; i < entries_.size(); ++i) AppendCentral(out, entries_[i], offsets[i]);
    const uint64_t cd_size = out.size() - cd_offset;
    const uint64_t count = tail.declared_entries.value_or(entries_.size());
    if (tail.zip64_end) hostile_zip::PutZip64End(out, count, cd_size, cd_offset);
    Put(out, 0x06054b50, 4);
    Put(out, 0, 4);
    Put(out, tail.zip64_end ? 0xFFFF : count, 2);
    Put(out, tail.zip64_end ? 0xFFFF : count, 2);
    Put(out, tail.zip64_end ? 0xFFFFFFFF : cd_size, 4);
    Put(out, tail.zip64_end ? 0xFFFFFFFF : cd_offset, 4);
    Put(out, tail.comment.size(), 2);
    out.insert(out.end(), tail.comment.begin(), tail.comment.end());
    return out;
  }

 private:
  static uint32_t Crc(std::string_view text) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  }

  static void AppendCentral(std::vector<uint8_t>& out, const HandEntry& e, uint64_t offset) {
    std::vector<uint8_t> extra;
    if (e.zip64) {
      Put(extra, 0x0001, 2);
      Put(extra, 24, 2);
      Put(extra, e.uncompressed_size, 8);
      Put(extra, e.stored.size(), 8);
      Put(extra, offset, 8);
    }
    extra.insert(extra.end(), e.central_extra.begin(), e.central_extra.end());
    const uint64_t marker = 0xFFFFFFFF;
    Put(out, 0x02014b50, 4);
    Put(out, e.zip64 ? 45 : 20, 2);
    Put(out, e.zip64 ? 45 : 20, 2);
    Put(out, 0, 2);
    Put(out, e.method, 2);
    Put(out, 0, 4);
    Put(out, e.crc, 4);
    Put(out, e.zip64 ? marker : e.stored.size(), 4);
    Put(out, e.zip64 ? marker : e.uncompressed_size, 4);
    Put(out, e.name.size(), 2);
    Put(out, extra.size(), 2);
    Put(out, 0, 2);  // comment
    Put(out, 0, 8);  // disk number, internal and external attributes
    Put(out, e.zip64 ? marker : offset, 4);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), extra.begin(), extra.end());
  }

  std::vector<HandEntry> entries_;
};

// A stored "[Content_Types].xml" of 8 bytes and a deflated model part of
// 5000 bytes, with the end records of `tail`.
inline std::vector<uint8_t> TwoEntryArchive(const HandTail& tail = {}) {
  HandZip zip;
  zip.Stored("[Content_Types].xml", "<Types/>");
  zip.Deflated("3D/3dmodel.model", std::string(5000, 'x'));
  return zip.Build(tail);
}

// Model XML written by hand (no library writer): each triangle is rotated by
// its stream value, as a watermarking writer does; an empty stream keeps the
// stored orders.
inline std::string HandModelXml(const std::vector<IndexTriangle>& triangles,
                                const std::vector<uint8_t>& stream, size_t base = 0) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<model unit=\"millimeter\"><resources><object id=\"1\">"
      "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/></vertices>\n<triangles>\n";
  for (size_t t = 0; t < triangles.size(); ++t) {
    const uint32_t v[3] = {triangles[t].v1, triangles[t].v2, triangles[t].v3};
    // Without a stream every triangle keeps its stored order.
    const int r = stream.empty() ? 0
                                 : (ovelund_3mf::detail::CanonicalRotationStart(v[0], v[1], v[2]) +
                                    stream[base + t]) % 3;
    const auto& row = ovelund_3mf::detail::kTriRotation[r];
    xml += "<triangle v1=\"" + std::to_string(v[row[0]]) + "\" v2=\"" + std::to_string(v[row[1]]) +
           "\" v3=\"" + std::to_string(v[row[2]]) + "\"/>\n";
  }
  xml += "</triangles></mesh></object></resources><build/></model>\n";
  return xml;
}

// `count` triangles with distinct indices in varied orders, so each carries its bit.
inline std::vector<IndexTriangle> VariedTriangles(size_t count, uint32_t vertices = 1000) {
  std::vector<IndexTriangle> out;
  uint32_t state = 12345;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t a = (state >> 8) % vertices;
    const uint32_t b = (a + 1 + (state >> 20) % (vertices - 2)) % vertices;
    uint32_t c = (b + 1) % vertices;
    if (c == a) c = (c + 1) % vertices;
    out.push_back({a, b, c});
  }
  return out;
}

// A Document whose mesh objects view triangle lists owned here. Component
// objects hold no triangles.
struct TriangleDocument {
  std::vector<std::vector<IndexTriangle>> meshes;
  std::vector<ovelund_3mf::Vec3f> vertices = std::vector<ovelund_3mf::Vec3f>(1000);
  ovelund_3mf::Document doc;

  void AddMesh(std::vector<IndexTriangle> triangles) {
    meshes.push_back(std::move(triangles));
    ovelund_3mf::Object object;
    object.id = static_cast<uint32_t>(doc.objects.size() + 1);
    object.mesh.vertices = vertices;
    object.mesh.triangles = meshes.back();
    // Growing `meshes` moves the inner vectors, whose storage (and so every
    // earlier view) stays where it is.
    doc.objects.push_back(std::move(object));
  }

  void AddComponentObject(uint32_t target) {
    ovelund_3mf::Object object;
    object.id = static_cast<uint32_t>(doc.objects.size() + 1);
    object.components.push_back({target, {}});
    doc.objects.push_back(std::move(object));
  }
};

// The payload detection's frame search decodes from one rotation value per
// triangle (only the low bit counts), as read from a package's triangles;
// `truncated`, when given, receives the frame's flag (false without one).
inline std::vector<uint8_t> DecodeRotations(const std::vector<uint8_t>& key,
                                            const std::vector<uint8_t>& values, bool* truncated) {
  using namespace ovelund_3mf::detail;
  TriangleReadings readings;
  readings.index_rotations.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(
                                                                      std::min(values.size(), kMaxFrameValues)));
  readings.anchor_positions.assign(readings.index_rotations.size(), kNoAnchor);
  std::optional<AnchoredFrame> found = DecodeReadings(key, readings);
  if (truncated != nullptr) *truncated = found && found->frame.truncated;
  return found ? std::move(found->frame.payload) : std::vector<uint8_t>{};
}

// Every record of an archive's central directory, in order, as the library's
// directory reader gives them.
inline std::vector<ovelund_3mf::detail::ZipEntry> DirectoryEntries(std::span<const uint8_t> data) {
  using namespace ovelund_3mf::detail;
  std::vector<ZipEntry> entries;
  ZipDirectory(data).ForEach([&](const ZipRecord& r, uint64_t) {
    entries.push_back({std::string(r.name), r.method, r.flags, r.crc32, r.compressed_size,
                       r.uncompressed_size, r.local_header_offset, r.dos_time, r.dos_date});
  });
  return entries;
}

}  // namespace watermark_test
