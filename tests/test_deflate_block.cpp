// Tests of block-parallel deflate: the joined stream, its CRC, bytes that ignore
// the thread count, and the engine of each level over an entry of many blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "openmp_threads.hpp"
#include "ovelund_3mf/write_options.hpp"
#include "deflate/block_deflate.hpp"
#include "deflate/deflate_engines.hpp"
#include "zip/zip_writer.hpp"
#include "zip_reader.hpp"

namespace {

using namespace ovelund_3mf;
using detail::BlockDeflater;
using detail::DeflateEngine;
using detail::DeflateEngineKind;
using detail::kDeflateBatchBlocks;
using detail::kDeflateBlockBytes;
using ByteVector = std::vector<uint8_t>;
using Compression = WriteOptions::Compression;
using ovelund_3mf::testing::ThreadCount;

constexpr size_t kBlock = kDeflateBlockBytes;
// The bytes of one full batch, kDeflateBatchBlocks blocks; the tests pick sizes just below, at and
// above it.
constexpr size_t kBatch = kDeflateBlockBytes * kDeflateBatchBlocks;

// Vertex-like lines with varying numbers: compressible, and with matches that
// reach back across block boundaries.
ByteVector ModelLikeText(size_t size) {
  // A fixed seed, so the text is the same on every run and a failure can be repeated.
  std::mt19937 engine(5);
  ByteVector out;
  // A line has at most 50 bytes (46 up to the last number, 4 to close it), and the loop stops at
  // the first line that reaches the size, so 80 spare bytes keep the vector from reallocating.
  out.reserve(size + 80);
  while (out.size() < size) {
    const std::string line = "          <vertex x=\"" + std::to_string(engine() % 100000) +
                             ".5\" y=\"" + std::to_string(engine() % 1000) + "\" z=\"0." +
                             std::to_string(engine() % 997) + "\"/>\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  // Cuts the last line wherever the size falls, so the text may end inside an element.
  out.resize(size);
  return out;
}

// The joined output of one run and the CRC-32 of its uncompressed input.
struct Deflated {
  ByteVector stream;
  uint32_t crc = 0;
};

// Feeds the data in pieces of at most `chunk` bytes, which must not be zero or the loop would
// never end. For size 0 nothing is appended and Finish alone has to produce the stream.
Deflated DeflateInChunks(DeflateEngine engine, const uint8_t* data, size_t size, size_t chunk) {
  Deflated result;
  // The sink copies the bytes in the order they arrive, so a block handed over out of turn would
  // show in the stream.
  BlockDeflater deflater(engine, [&](const uint8_t* bytes, size_t n) {
    result.stream.insert(result.stream.end(), bytes, bytes + n);
  });
  for (size_t pos = 0; pos < size; pos += chunk) {
    // The last piece is what is left: 100000 bytes in chunks of 65536 go in as 65536 and 34464.
    deflater.Append(data + pos, std::min(chunk, size - pos));
  }
  deflater.Finish();
  result.crc = deflater.Crc();
  return result;
}

std::string EngineName(DeflateEngine engine) {
  return std::string(engine.kind == DeflateEngineKind::Isal ? "ISA-L " : "zlib ") +
         std::to_string(engine.level);
}

TEST(BlockDeflater, InflatesToTheExactInputAroundBlockAndBatchBoundaries) {
  // Two full batches, a third begun with three blocks, and a last block of 17 bytes; the smaller
  // sizes are prefixes of this text.
  const ByteVector text = ModelLikeText(2 * kBatch + 3 * kBlock + 17);
  const std::vector<size_t> all_sizes = {0,          1,          kBlock - 1, kBlock,     kBlock + 1,
                                         3 * kBlock, kBatch - 1, kBatch,     kBatch + 1, text.size()};
  const std::vector<size_t> few_sizes = {0, 1, kBlock + 1, 2 * kBlock + 3};
  const struct {
    DeflateEngine engine;
    // Refers to one of the two lists above, which outlive the table.
    const std::vector<size_t>& sizes;
  } cases[] = {
      {{DeflateEngineKind::Isal, 1}, all_sizes},  // what level 1, the default, uses
      {{DeflateEngineKind::Isal, 2}, few_sizes},
      {{DeflateEngineKind::Zlib, 1}, all_sizes},
      {{DeflateEngineKind::Zlib, 0}, few_sizes},  // stored blocks
      {{DeflateEngineKind::Zlib, -1}, few_sizes},
      {{DeflateEngineKind::Zlib, 4}, few_sizes},
  };
  for (const auto& c : cases) {
    for (const size_t size : c.sizes) {
      SCOPED_TRACE(EngineName(c.engine) + ", " + std::to_string(size) + " bytes");
      const Deflated d = DeflateInChunks(c.engine, text.data(), size, 65536);
      const ByteVector input(text.begin(), text.begin() + static_cast<ptrdiff_t>(size));
      EXPECT_EQ(zip_test::Inflate(d.stream, size), input);
      EXPECT_EQ(d.crc, zip_test::Crc32Of(input));
    }
  }
}

TEST(BlockDeflater, BytesDependOnNeitherTheThreadCountNorTheChunking) {
  const ByteVector text = ModelLikeText(2 * kBatch + kBlock / 2);
  for (const DeflateEngine engine :
       {DeflateEngine{DeflateEngineKind::Isal, 1}, DeflateEngine{DeflateEngineKind::Zlib, 1}}) {
    SCOPED_TRACE(EngineName(engine));
    Deflated reference;
    {
      // Scoped so that this thread count is gone before the loop below sets its own.
      const ThreadCount one(1);
      reference = DeflateInChunks(engine, text.data(), text.size(), 65536);
    }
    for (const int threads : {2, 3}) {
      // One chunk is far smaller than the reference's 65536 bytes; the other is longer than a
      // block, so a single Append crosses a block boundary.
      for (const size_t chunk : {size_t{4093}, kBlock + 13}) {
        const ThreadCount count(threads);
        const Deflated d = DeflateInChunks(engine, text.data(), text.size(), chunk);
        // Compared with == inside EXPECT_TRUE, so a mismatch prints the message and not two whole
        // streams.
        EXPECT_TRUE(d.stream == reference.stream) << threads << " threads, chunks of " << chunk;
        EXPECT_EQ(d.crc, reference.crc);
      }
    }
  }
}

// A stream abandoned while a batch is being compressed, by a failing sink or
// by a restart halfway: the failure reaches the caller, and the restarted
// stream holds nothing of the abandoned one.
TEST(BlockDeflater, ARestartedStreamHoldsNothingOfOneAbandonedWithABatchInFlight) {
  const ByteVector text = ModelLikeText(3 * kBatch + kBlock);
  const struct {
    const char* how;
    bool sink_fails;
    size_t abandoned_bytes;
  } cases[] = {
      {"sink fails", true, text.size()},
      {"restart halfway", false, kBatch + kBlock},  // the first batch is with the team
  };
  for (const auto& c : cases) {
    for (const int threads : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.how) + ", " + std::to_string(threads) + " threads");
      const ThreadCount count(threads);
      // The sink captures this by reference, so clearing it later lets the same deflater write
      // again.
      bool fail = c.sink_fails;
      ByteVector stream;
      BlockDeflater deflater({DeflateEngineKind::Isal, 1}, [&](const uint8_t* bytes, size_t n) {
        if (fail) throw std::runtime_error("sink failed");
        stream.insert(stream.end(), bytes, bytes + n);
      });
      if (c.sink_fails) {
        // The text is longer than three batches, so output reaches the sink within Append and the
        // exception has to come out there, without waiting for Finish.
        EXPECT_THROW(deflater.Append(text.data(), c.abandoned_bytes), std::runtime_error);
      } else {
        deflater.Append(text.data(), c.abandoned_bytes);
      }

      fail = false;
      // The collected stream is not cleared here, so the check below also requires that no byte of
      // the abandoned input has reached the sink, before or after the restart.
      deflater.Restart();
      const size_t size = kBatch + kBlock + 5;
      // Starts 7 bytes into the text, so the new input differs from the abandoned one and leftover
      // blocks could not pass for its own.
      deflater.Append(text.data() + 7, size);
      deflater.Finish();
      const ByteVector input(text.begin() + 7, text.begin() + 7 + static_cast<ptrdiff_t>(size));
      EXPECT_EQ(zip_test::Inflate(stream, size), input);
      // The CRC must start afresh as well and cover the second input alone.
      EXPECT_EQ(deflater.Crc(), zip_test::Crc32Of(input));
    }
  }
}

// One streamed entry of several blocks through the ZIP writer.
struct StreamedCase {
  const char* label;
  Compression compression;
  int level;
  // The method in the ZIP header: 0 is stored, 8 is deflate.
  uint16_t method;
  bool smaller;  // compressed size below the data size (else above, or equal when stored)
};

// Levels outside zlib's range of -1 to 9 must fall back to method 0. Level 0 is a valid one and
// keeps method 8, although its deflate blocks only hold the text uncompressed.
TEST(StreamedEntryOfManyBlocks, FollowsTheCompressionRules) {
  const ByteVector text = ModelLikeText(3 * kBlock + 5);
  const StreamedCase cases[] = {
      {"Store", Compression::Store, 1, 0, false},
      {"level 10, refused by zlib, is stored", Compression::Deflate, 10, 0, false},
      {"level -2, refused by zlib, is stored", Compression::Auto, -2, 0, false},
      {"level 0 writes stored blocks", Compression::Deflate, 0, 8, false},
      {"level -1", Compression::Auto, -1, 8, true},
      {"level 1", Compression::Auto, 1, 8, true},
      {"level 2", Compression::Deflate, 2, 8, true},
      {"level 3", Compression::Deflate, 3, 8, true},
      {"level 4", Compression::Deflate, 4, 8, true},
      {"level 9", Compression::Deflate, 9, 8, true},
  };
  for (const StreamedCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteOptions options;
    options.compression = c.compression;
    options.deflate_level = c.level;
    ByteVector zip;
    {
      // The writer lives in a scope of its own, so it is finished and destroyed before the archive
      // is read.
      detail::StreamingZipWriter writer(zip, options);
      writer.BeginDeflateEntry("3D/3dmodel.model");
      for (size_t pos = 0; pos < text.size(); pos += 65536) {
        // The template argument is needed because the literal is an int and std::min takes two
        // values of one type.
        writer.WriteChunk(text.data() + pos, std::min<size_t>(65536, text.size() - pos));
      }
      writer.EndEntry();
      writer.Finalize();
    }
    // A missing entry makes at(0) throw, which fails the test.
    const zip_test::CentralHeader entry = zip_test::ReadArchive(zip).entries.at(0);
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.crc32, zip_test::Crc32Of(text));
    EXPECT_EQ(entry.uncompressed_size, text.size());
    if (c.method == 0) {
      EXPECT_EQ(entry.compressed_size, text.size());
    } else if (c.smaller) {
      EXPECT_LT(entry.compressed_size, text.size());
    } else {
      // Only level 0 comes here: stored deflate blocks add their headers to the unchanged text, so
      // the entry is strictly larger than its data.
      EXPECT_GT(entry.compressed_size, text.size());
    }
    EXPECT_EQ(zip_test::ExtractEntry(zip, entry), text);
  }
}

}  // namespace
