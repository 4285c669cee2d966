// Tests of the model entry: the model writer's text streamed into a ZIP entry,
// block-parallel deflated into bytes that the thread count leaves alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "deflate/block_deflate.hpp"
#include "grid_mesh.hpp"
#include "openmp_threads.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "serialize/model_xml.hpp"
#include "serialize_fixtures.hpp"
#include "write/model_entry.hpp"
#include "zip/zip_writer.hpp"
#include "zip_reader.hpp"

namespace {

using namespace ovelund_3mf;
using namespace serialize_test;
using detail::Root;
using ovelund_3mf::testing::ThreadCount;
using ByteVector = std::vector<uint8_t>;

// One batch of the block deflater; the grid's model text spans more.
constexpr size_t kBatch = detail::kDeflateBlockBytes * detail::kDeflateBatchBlocks;

// Reads four bytes, lowest first: 50 4B 07 08 gives 0x08074b50. The top byte is widened to
// unsigned before the shift, since as a promoted int a value of 0x80 or more would reach the sign
// bit. The caller must ensure that at + 3 is in range.
uint32_t ReadLe32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

TEST(ModelXml, WritesIntoAnOpenZipEntry) {
  Document doc;
  AddMeshObject(doc, 1, "Big", BigMesh(3'000, 3'000));
  // The document is put together without the builder, so the build item has to repeat the object
  // id 1 by hand.
  doc.build_items.push_back({1, {}, {}, {}});
  const std::vector<uint8_t> stream = RotationStream(3'000);

  WriteOptions options;
  // Stored data is the plain text, so the bytes in the archive can be compared without inflating
  // them.
  options.compression = WriteOptions::Compression::Store;
  std::vector<uint8_t> zip;
  {
    detail::StreamingZipWriter writer(zip, options);
    detail::ModelPartOptions part;
    // Passes a pointer into `stream`, which therefore has to outlive the write.
    part.rotation = {stream.data(), stream.size(), 0};
    detail::WriteModelEntry(writer, "3D/3dmodel.model", doc, part);
  }

  // A stored streamed entry: local header, name, extra field, data, 16-byte descriptor.
  ASSERT_GT(zip.size(), 46u);
  // 30 fixed header bytes, then the name and extra lengths, stored low byte first at 26 and 28.
  // The name has 16 characters, so data starts at 46 plus the extra field.
  const size_t data_start = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
  const size_t data_end = zip.size() - 16;
  ASSERT_EQ(ReadLe32(zip, data_end), 0x08074b50u);
  // The descriptor holds signature, CRC, compressed size and uncompressed size, four bytes each,
  // so offset 12 is the uncompressed size.
  EXPECT_EQ(ReadLe32(zip, data_end + 12), data_end - data_start);
  ModelRender r;
  r.rotation = stream;
  const std::string expected = ModelText(doc, Root, r);
  // Makes sure the text spans more than one chunk, so that joining chunks is really exercised.
  EXPECT_GT(expected.size(), detail::kModelChunkBytes);
  EXPECT_TRUE(SameText(std::string(zip.begin() + data_start, zip.begin() + data_end), expected));
}

// The ParallelWrite tests need text longer than one batch; a smaller grid would stop exercising
// the batch boundaries.
Document GridDocument() {
  DocumentBuilder builder;
  // 180,000 triangles: about 16 MB of model text, so two full batches and a
  // partial one, and lists long enough for several rendering rounds.
  builder.AddBuildItem(builder.AddMeshObject("Grid", ovelund_3mf::testing::GridMesh(300, 300)));
  return builder.Build();
}

std::string ModelEntryText(const ByteVector& zip) {
  return zip_test::EntryText(zip, "3D/3dmodel.model");
}

TEST(ParallelWrite, PackageBytesDoNotDependOnTheThreadCount) {
  const Document doc = GridDocument();
  WriteOptions pretty;
  WriteOptions marked;
  marked.compact_xml = true;
  marked.watermark.payload = {'o', 'v', 'e', 'l', 'u', 'n', 'd'};
  marked.watermark.key = {1, 2, 3};
  for (const WriteOptions& options : {pretty, marked}) {
    ByteVector reference;
    {
      const ThreadCount one(1);
      reference = WriteToBuffer(doc, options);
    }
    for (const int threads : {2, 3}) {
      const ThreadCount count(threads);
      // Comparing inside EXPECT_TRUE avoids dumping whole packages when they differ.
      EXPECT_TRUE(WriteToBuffer(doc, options) == reference) << threads << " threads";
    }
  }
}

TEST(ParallelWrite, ModelEntryHoldsTheModelWritersText) {
  const Document doc = GridDocument();
  std::string text;
  // Chunks are appended in the order they arrive, so the sink rebuilds the text the archive must
  // contain.
  const detail::ModelChunkSink sink = [&text](const char* data, size_t size) {
    text.append(data, size);
  };
  detail::WriteModelXml(doc, {}, sink);
  ASSERT_GT(text.size(), kBatch);
  EXPECT_TRUE(ModelEntryText(WriteToBuffer(doc)) == text);
}

TEST(ParallelWrite, WatermarkReadsBackFromABlockDeflatedModel) {
  const Document doc = GridDocument();
  WriteOptions options;
  options.watermark.payload = {'b', 'l', 'o', 'c', 'k', 's'};
  options.watermark.key = {9, 8, 7};
  const ByteVector zip = WriteToBuffer(doc, options);
  // Detection gets just the finished package and the key, so the payload has to survive
  // compression.
  const WatermarkResult result = DetectWatermark(zip, options.watermark.key);
  EXPECT_TRUE(result.has_l2_signature);
  EXPECT_TRUE(result.has_l1_payload);
  EXPECT_FALSE(result.payload_truncated);
  EXPECT_EQ(result.payload, options.watermark.payload);
}

}  // namespace
