// Tests of the write pipeline: the three write functions, the production split
// and the temporary file behind WriteToFile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "ovelund_3mf/write.hpp"
#include "core/temp_file.hpp"
#include "readers/sample_documents.hpp"
#include "serialize/opc.hpp"

namespace ovelund_3mf {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Reading packages back: just enough ZIP to find entries and their text.

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return Le16(b, at) | (static_cast<uint32_t>(Le16(b, at + 2)) << 16);
}

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndRecordSig = 0x06054b50;

struct Entry {
  std::string name;
  uint32_t method = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;
};

// The entries of the central directory, in its order. Fails the test when the
// end record is not the last 22 bytes.
std::vector<Entry> CentralDirectory(const std::vector<uint8_t>& zip) {
  std::vector<Entry> entries;
  EXPECT_GE(zip.size(), 22u);
  if (zip.size() < 22) return entries;
  const size_t end = zip.size() - 22;
  EXPECT_EQ(Le32(zip, end), kEndRecordSig);
  EXPECT_EQ(Le16(zip, end + 20), 0u) << "archive comment";
  const uint32_t count = Le16(zip, end + 10);
  const uint32_t cd_size = Le32(zip, end + 12);
  size_t at = Le32(zip, end + 16);
  EXPECT_EQ(at + cd_size, end) << "central directory ends where the end record starts";
  for (uint32_t i = 0; i < count && at + 46 <= end; ++i) {
    EXPECT_EQ(Le32(zip, at), kCentralHeaderSig);
    Entry e;
    e.method = Le16(zip, at + 10);
    e.compressed_size = Le32(zip, at + 20);
    e.uncompressed_size = Le32(zip, at + 24);
    const uint32_t name_len = Le16(zip, at + 28);
    const uint32_t extra_len = Le16(zip, at + 30);
    const uint32_t comment_len = Le16(zip, at + 32);
    e.local_offset = Le32(zip, at + 42);
    e.name.assign(zip.begin() + at + 46, zip.begin() + at + 46 + name_len);
    entries.push_back(e);
    at += 46 + name_len + extra_len + comment_len;
  }
  return entries;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

std::string Inflate(const uint8_t* data, size_t size, size_t expected) {
  std::string out(expected, '\0');
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  zs.next_in = const_cast<uint8_t*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// The uncompressed bytes of `entry`, read through its local header.
std::string EntryText(const std::vector<uint8_t>& zip, const Entry& entry) {
  const size_t at = entry.local_offset;
  EXPECT_EQ(Le32(zip, at), kLocalHeaderSig);
  const size_t data = at + 30 + Le16(zip, at + 26) + Le16(zip, at + 28);
  if (entry.method == 0) {
    return std::string(zip.begin() + data, zip.begin() + data + entry.compressed_size);
  }
  return Inflate(zip.data() + data, entry.compressed_size, entry.uncompressed_size);
}

std::string EntryText(const std::vector<uint8_t>& zip, const std::string& name) {
  for (const Entry& e : CentralDirectory(zip)) {
    if (e.name == name) return EntryText(zip, e);
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> DirectoryListing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.insert(item.path().filename());
  return names;
}

// ---------------------------------------------------------------------------
// Documents.

using samples::Cube;

// A strip of `columns` quads: 2 * columns triangles.
Mesh Strip(uint32_t columns) {
  Mesh m;
  for (uint32_t i = 0; i <= columns; ++i) {
    m.vertices.push_back({static_cast<float>(i), 0, 0});
    m.vertices.push_back({static_cast<float>(i), 1, 0});
  }
  for (uint32_t i = 0; i < columns; ++i) {
    const uint32_t a = 2 * i;
    m.triangles.push_back({a, a + 2, a + 1});
    m.triangles.push_back({a + 1, a + 2, a + 3});
  }
  return m;
}

Document CubeDocument() {
  DocumentBuilder b;
  const uint32_t id = b.AddMeshObject("Cube", Cube());
  b.AddBuildItem(id);
  b.AddMetadata("Title", "Cube");
  return b.Build();
}

// A cube whose first vertex is NaN: valid for the builder, rejected while writing.
// Passes validation and fails while its model part is written.
Document NonFiniteTransformDocument() {
  Transform broken;
  broken.m[9] = std::numeric_limits<float>::infinity();
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Broken", Cube()), broken);
  return b.Build();
}

// Three objects of different triangle counts, optionally split for production.
Document ThreeObjectDocument(bool production, bool merge) {
  DocumentBuilder b;
  const uint32_t a = b.AddMeshObject("A", Strip(60));
  const uint32_t c = b.AddMeshObject("B", Cube());
  const uint32_t d = b.AddMeshObject("C", Strip(100));
  for (uint32_t id : {a, c, d}) b.AddBuildItem(id);
  if (production) {
    b.EnableProduction();
    b.SetProductionMergeObjects(merge);
  }
  return b.Build();
}

std::string ErrorMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// ---------------------------------------------------------------------------
// A fresh directory per test; the working directory is restored afterwards.

class WriteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("ovelund_write_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  fs::path old_cwd_;
};

// ---------------------------------------------------------------------------
// WriteToFile

TEST_F(WriteFileTest, EmptyPathIsRejectedBeforeValidation) {
  fs::current_path(dir_);
  const Document invalid;  // would fail validation with "Document has no objects"
  EXPECT_EQ(ErrorMessage([&] { WriteToFile("", invalid); }), "3MF output path is empty");
  EXPECT_THROW(WriteToFile("", invalid), InputError);
  EXPECT_TRUE(DirectoryListing(dir_).empty());
}

TEST_F(WriteFileTest, InvalidDocumentCreatesNothing) {
  const Document invalid;
  const fs::path target = dir_ / "sub" / "deeper" / "out.3mf";
  EXPECT_EQ(ErrorMessage([&] { WriteToFile(target, invalid); }), "Document has no objects");
  EXPECT_TRUE(DirectoryListing(dir_).empty());
}

TEST_F(WriteFileTest, CreatesMissingDirectoriesAndWritesTheBufferBytes) {
  const Document doc = CubeDocument();
  const fs::path target = dir_ / "a" / "b" / "c" / "cube.3mf";
  WriteToFile(target, doc);
  EXPECT_EQ(ReadFile(target), WriteToBuffer(doc));
  EXPECT_EQ(DirectoryListing(target.parent_path()), std::set<std::string>{"cube.3mf"});
}

TEST_F(WriteFileTest, ParentThatIsARegularFileIsReported) {
  const fs::path blocker = dir_ / "blocker";
  std::ofstream(blocker) << "not a directory";
  const fs::path target = blocker / "out.3mf";
  const std::string message = ErrorMessage([&] { WriteToFile(target, CubeDocument()); });
  const std::string prefix = "Failed to create output directory " + blocker.native() + ": ";
  ASSERT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_GT(message.size(), prefix.size()) << "the system's reason follows";
  EXPECT_THROW(WriteToFile(target, CubeDocument()), IOError);
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"blocker"});
}

TEST_F(WriteFileTest, BareFileNameWritesIntoTheWorkingDirectory) {
  fs::current_path(dir_);
  WriteToFile("bare.3mf", CubeDocument());
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"bare.3mf"});
  EXPECT_EQ(ReadFile(dir_ / "bare.3mf"), WriteToBuffer(CubeDocument()));
}

TEST_F(WriteFileTest, ReplacesAnExistingTarget) {
  const fs::path target = dir_ / "out.3mf";
  WriteToFile(target, CubeDocument());
  const Document other = ThreeObjectDocument(false, false);
  WriteToFile(target, other);
  EXPECT_EQ(ReadFile(target), WriteToBuffer(other));
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
}

TEST_F(WriteFileTest, FailureWhileWritingLeavesTargetAndNoTemporaryFile) {
  const fs::path target = dir_ / "out.3mf";
  std::ofstream(target, std::ios::binary) << "previous contents";
  const std::vector<uint8_t> before = ReadFile(target);

  const Document broken = NonFiniteTransformDocument();
  EXPECT_EQ(ErrorMessage([&] { WriteToFile(target, broken); }),
            "Non-finite float in 3MF serialization");
  EXPECT_EQ(ReadFile(target), before);
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
}

// vertex_precision is checked before anything is written: outside 1 to 58
// the float text cannot honour it (0 and negatives formatted as other
// precisions, 59 and more overflowed the text of one number half-way).
TEST_F(WriteFileTest, PrecisionOutsideItsRangeWritesNothing) {
  const fs::path target = dir_ / "out.3mf";
  std::ofstream(target, std::ios::binary) << "previous contents";
  const std::vector<uint8_t> before = ReadFile(target);
  for (const int precision : {-1, 0, 59, 120}) {
    SCOPED_TRACE(precision);
    WriteOptions options;
    options.vertex_precision = precision;
    const std::string message =
        "vertex_precision must be between 1 and 58, got " + std::to_string(precision);
    const Document doc = CubeDocument();
    EXPECT_EQ(ErrorMessage([&] { WriteToFile(target, doc, options); }), message);
    EXPECT_EQ(ReadFile(target), before);
    EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
    EXPECT_EQ(ErrorMessage([&] { WriteToFile(dir_ / "new" / "x.3mf", doc, options); }), message);
    EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
    EXPECT_EQ(ErrorMessage([&] { WriteToBuffer(doc, options); }), message);
    std::ostringstream out;
    EXPECT_EQ(ErrorMessage([&] { WriteToStream(out, doc, options); }), message);
    EXPECT_TRUE(out.str().empty());
  }
  for (const int precision : {1, 58}) {
    SCOPED_TRACE(precision);
    WriteOptions options;
    options.vertex_precision = precision;
    WriteToFile(target, CubeDocument(), options);
    EXPECT_EQ(ReadFile(target), WriteToBuffer(CubeDocument(), options));
  }
}

TEST_F(WriteFileTest, FailedRenameRemovesTheTemporaryFile) {
  // A non-empty directory at the target's name cannot be replaced by a file.
  const fs::path target = dir_ / "out.3mf";
  fs::create_directories(target);
  std::ofstream(target / "keep") << "x";
  const std::string message = ErrorMessage([&] { WriteToFile(target, CubeDocument()); });
  const std::string prefix = "Failed to move temp file into place for " + target.native() + ": ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_THROW(WriteToFile(target, CubeDocument()), IOError);
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
  EXPECT_EQ(DirectoryListing(target), std::set<std::string>{"keep"});
}

// ---------------------------------------------------------------------------
// The temporary file

TEST(TempFile, TokenIsSixteenLowercaseHexDigitsAndFresh) {
  const std::string a = detail::MakeTempToken();
  const std::string b = detail::MakeTempToken();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{16}"))) << a;
  EXPECT_TRUE(std::regex_match(b, std::regex("[0-9a-f]{16}"))) << b;
  EXPECT_NE(a, b);
}

TEST_F(WriteFileTest, TemporaryFileIsCreatedBesideTheTarget) {
  fs::current_path(dir_);
  fs::create_directories("dir/sub");
  const struct {
    fs::path target;
    fs::path dir;
  } cases[] = {{"dir/sub/model.3mf", "dir/sub"}, {"model.3mf", ""}};
  for (const auto& c : cases) {
    const fs::path temp = detail::CreateTempFile(c.target);
    EXPECT_EQ(temp.parent_path(), c.dir) << temp;
    EXPECT_TRUE(std::regex_match(temp.filename().native(),
                                 std::regex("model\\.3mf\\.tmp-[0-9a-f]{16}")))
        << temp;
    EXPECT_TRUE(fs::is_regular_file(temp)) << "created, so no other writer can take the name";
    EXPECT_EQ(fs::file_size(temp), 0u);
  }
}

// The temporary name always fits the longest file name; a cut never splits a
// multi-byte character.
TEST(TempFile, LongTargetNamesAreCutToFit) {
  const std::string token(16, 'a');
  const std::string two_byte = "\xC3\xA9";  // U+00E9
  const struct {
    std::string target;
    std::string kept;  // the part of the target's name the temporary name keeps
  } cases[] = {
      {"model.3mf", "model.3mf"},
      {std::string(234, 'm'), std::string(234, 'm')},  // exactly NAME_MAX with the suffix
      {std::string(240, 'm'), std::string(234, 'm')},
      {std::string(255, 'm'), std::string(234, 'm')},
      // 233 ASCII bytes, then a two-byte character across the cut.
      {std::string(233, 'm') + two_byte + "x", std::string(233, 'm')},
  };
  for (const auto& c : cases) {
    const std::string name = detail::TempFileName(c.target, token);
    EXPECT_EQ(name, c.kept + ".tmp-" + token) << c.target.size();
    EXPECT_LE(name.size(), 255u);
  }
}

TEST_F(WriteFileTest, SyncChecksTheSizeOfTheTemporaryFile) {
  const fs::path temp = dir_ / "t.tmp";
  std::ofstream(temp, std::ios::binary) << "0123456789";
  EXPECT_NO_THROW(detail::SyncTempFile(temp, 10, dir_ / "t"));
  EXPECT_EQ(ErrorMessage([&] { detail::SyncTempFile(temp, 11, dir_ / "t"); }),
            "Failed to write to 3MF file");

  const std::string missing = ErrorMessage([&] {
    detail::SyncTempFile(dir_ / "missing.tmp", 0, dir_ / "t");
  });
  const std::string prefix = "Failed to sync temp file for " + (dir_ / "t").native() + ": ";
  EXPECT_EQ(missing.substr(0, prefix.size()), prefix);
}

TEST_F(WriteFileTest, TemporaryFileIsRemovedUnlessReleased) {
  const fs::path kept = dir_ / "kept";
  const fs::path dropped = dir_ / "dropped";
  std::ofstream(kept) << "x";
  std::ofstream(dropped) << "x";
  {
    detail::TempFileGuard keep(kept);
    detail::TempFileGuard drop(dropped);
    keep.Release();
  }
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"kept"});
}

// ---------------------------------------------------------------------------
// What WriteToFile replaces: permissions, symbolic links, long names

mode_t PermissionBits(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The permission bits of every temporary file in `dir` while the write runs.
WriteOptions RecordingTemporaryModes(const fs::path& dir, std::set<mode_t>& modes) {
  WriteOptions options;
  options.progress = [&modes, dir](uint64_t, uint64_t) {
    for (const auto& item : fs::directory_iterator(dir)) {
      if (item.path().filename().native().find(".tmp-") != std::string::npos) {
        modes.insert(PermissionBits(item.path()));
      }
    }
  };
  return options;
}

// The replacement has the old file's permissions, and so has the temporary
// file from the start: a private file is never readable by others, not even
// while it is written.
TEST_F(WriteFileTest, ReplacementKeepsThePermissionsOfTheTarget) {
  const fs::path target = dir_ / "out.3mf";
  for (const mode_t mode : {0600, 0640, 0755, 0604}) {
    SCOPED_TRACE(mode);
    std::ofstream(target) << "previous";
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    std::set<mode_t> temporary_modes;
    WriteToFile(target, CubeDocument(), RecordingTemporaryModes(dir_, temporary_modes));
    EXPECT_EQ(PermissionBits(target), mode);
    EXPECT_EQ(temporary_modes, std::set<mode_t>{mode});
    EXPECT_EQ(ReadFile(target), WriteToBuffer(CubeDocument()));
    fs::remove(target);
  }
}

TEST_F(WriteFileTest, NewFileGetsTheDefaultMode) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const fs::path target = dir_ / "new.3mf";
  WriteToFile(target, CubeDocument());
  EXPECT_EQ(PermissionBits(target), 0666 & ~mask);
}

// Each case: the links to make (name, what it points to), the path written
// and the file that must receive the package.
TEST_F(WriteFileTest, SymbolicLinksStayAndTheirFileIsReplaced) {
  const struct {
    const char* name;
    std::vector<std::pair<fs::path, fs::path>> links;
    fs::path written;
    fs::path real;
  } cases[] = {
      {"relative", {{"link.3mf", "real/out.3mf"}}, "link.3mf", "real/out.3mf"},
      {"absolute", {{"link.3mf", "@/real/out.3mf"}}, "link.3mf", "real/out.3mf"},
      {"chain", {{"a.3mf", "links/b.3mf"}, {"links/b.3mf", "../real/out.3mf"}}, "a.3mf",
       "real/out.3mf"},
      {"dangling", {{"link.3mf", "real/fresh.3mf"}}, "link.3mf", "real/fresh.3mf"},
  };
  const Document doc = CubeDocument();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "real");
    fs::create_directories(dir_ / "links");
    std::ofstream(dir_ / "real" / "out.3mf") << "previous";
    ::chmod((dir_ / "real" / "out.3mf").c_str(), 0640);
    for (const auto& [link, to] : c.links) {
      const std::string text = to.native();
      const fs::path points_to = text[0] == '@' ? fs::path(dir_.native() + text.substr(1)) : to;
      fs::create_symlink(points_to, dir_ / link);
    }
    WriteToFile(dir_ / c.written, doc);
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    }
    EXPECT_EQ(ReadFile(dir_ / c.real), WriteToBuffer(doc));
    if (c.real.filename() == "out.3mf") {
      EXPECT_EQ(PermissionBits(dir_ / c.real), 0640u);
    }
    std::set<std::string> expected = {c.real.filename()};
    if (c.real.filename() != "out.3mf") expected.insert("out.3mf");
    EXPECT_EQ(DirectoryListing(dir_ / "real"), expected) << "no temporary file is left";
  }
}

TEST_F(WriteFileTest, LoopOfLinksIsReported) {
  fs::create_symlink("b.3mf", dir_ / "a.3mf");
  fs::create_symlink("a.3mf", dir_ / "b.3mf");
  const std::string message = ErrorMessage([&] { WriteToFile(dir_ / "a.3mf", CubeDocument()); });
  EXPECT_EQ(message.rfind("Failed to resolve symbolic link " + (dir_ / "a.3mf").native(), 0), 0u)
      << message;
  EXPECT_EQ(DirectoryListing(dir_), (std::set<std::string>{"a.3mf", "b.3mf"}));
}

TEST_F(WriteFileTest, LongLegalNamesAreWritten) {
  for (const size_t length : {240, 255}) {
    const fs::path target = dir_ / (std::string(length - 4, 'n') + ".3mf");
    WriteToFile(target, CubeDocument());
    EXPECT_EQ(ReadFile(target), WriteToBuffer(CubeDocument())) << length;
    EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{target.filename()}) << length;
    fs::remove(target);
  }
}

// ---------------------------------------------------------------------------
// WriteToBuffer and WriteToStream

TEST(WriteToBuffer, StartsWithALocalHeaderAndEndsWithTheEndRecord) {
  const std::vector<uint8_t> zip = WriteToBuffer(CubeDocument());
  ASSERT_GE(zip.size(), 22u);
  EXPECT_EQ(Le32(zip, 0), kLocalHeaderSig);
  EXPECT_EQ(Le32(zip, zip.size() - 22), kEndRecordSig);
  EXPECT_EQ(Names(CentralDirectory(zip)),
            (std::vector<std::string>{"_rels/.rels", "[Content_Types].xml", "3D/3dmodel.model"}));
}

TEST(WriteToBuffer, InvalidDocumentIsRejectedWithTheValidationMessage) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Cube", Cube()));
  Document doc = b.Build();
  // Emptied after Build(): the write must validate again, before it assembles parts.
  doc.build_items.clear();
  EXPECT_EQ(ErrorMessage([&] { WriteToBuffer(doc); }), "Document has no build items");
  EXPECT_THROW(WriteToBuffer(doc), InputError);
}

TEST(WriteToBuffer, WholeEntriesComeFirstInPartOrderThenTheModel) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Cube", Cube()));
  b.SetThumbnail({0x89, 'P', 'N', 'G', 1, 2, 3}, "image/png");
  b.AddCustomPart({"Metadata/notes.txt", "text/plain", {'h', 'i'}});
  b.AddCustomPart({"Metadata/extra.bin", "", {1, 2, 3}});
  const Document doc = b.Build();

  std::vector<std::string> expected;
  for (const detail::OpcPart& part : detail::BuildOpcParts(doc)) expected.push_back(part.path_in_zip);
  expected.push_back("3D/3dmodel.model");

  const std::vector<uint8_t> zip = WriteToBuffer(doc);
  const std::vector<Entry> entries = CentralDirectory(zip);
  EXPECT_EQ(Names(entries), expected);
  // The central directory lists the entries in the order they lie in the archive.
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LT(entries[i - 1].local_offset, entries[i].local_offset) << entries[i].name;
  }
  EXPECT_EQ(EntryText(zip, "Metadata/notes.txt"), "hi");
}

TEST(WriteToBuffer, SameDocumentGivesIdenticalBytes) {
  const Document doc = ThreeObjectDocument(true, false);
  WriteOptions options;
  options.watermark.payload = {'o', 'k'};
  options.watermark.key = {1, 2, 3};
  EXPECT_EQ(WriteToBuffer(doc, options), WriteToBuffer(doc, options));
  EXPECT_EQ(WriteToBuffer(doc), WriteToBuffer(doc));
}

TEST(WriteToStream, AppendsAtTheStreamPositionWithoutFlushing) {
  const Document doc = CubeDocument();
  const std::vector<uint8_t> expected = WriteToBuffer(doc);
  std::ostringstream out;
  out << "PREFIX";
  WriteToStream(out, doc);
  const std::string written = out.str();
  ASSERT_EQ(written.size(), 6 + expected.size());
  EXPECT_EQ(written.substr(0, 6), "PREFIX");
  EXPECT_EQ(written.substr(6), std::string(expected.begin(), expected.end()));
}

TEST(WriteToStream, InvalidDocumentWritesNothing) {
  std::ostringstream out;
  EXPECT_EQ(ErrorMessage([&] { WriteToStream(out, Document{}); }), "Document has no objects");
  EXPECT_TRUE(out.str().empty());
}

TEST(WriteToStream, FailingStreamGivesTheStreamMessage) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(ErrorMessage([&] { WriteToStream(out, CubeDocument()); }),
            "Failed to write to 3MF output stream");
}

// ---------------------------------------------------------------------------
// Model parts and the production split

TEST(ProductionSplit, ModelPartsFollowTheWholeEntries) {
  const struct {
    const char* label;
    bool production;
    bool merge;
    std::vector<std::string> model_parts;
  } cases[] = {
      {"no split", false, false, {"3D/3dmodel.model"}},
      {"one part per object",
       true,
       false,
       {"3D/Objects/object_1.model", "3D/Objects/object_2.model", "3D/Objects/object_3.model"}},
      {"merged", true, true, {"3D/Objects/object_1.model"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Document doc = ThreeObjectDocument(c.production, c.merge);
    const std::vector<std::string> names = Names(CentralDirectory(WriteToBuffer(doc)));
    const size_t whole = detail::BuildOpcParts(doc).size();
    ASSERT_EQ(names.size(), whole + c.model_parts.size());
    EXPECT_EQ(std::vector<std::string>(names.begin() + whole, names.end()), c.model_parts);
    const bool root_among_whole =
        std::find(names.begin(), names.begin() + whole, "3D/3dmodel.model") !=
        names.begin() + whole;
    EXPECT_EQ(root_among_whole, c.production);
  }
}

// Mesh objects A, B (a cube) and C; component objects P (A and B) and Q (P
// and C, a component of components), each built once and placed by the build.
Document ComponentDocument(bool production, bool merge) {
  DocumentBuilder b;
  const uint32_t a = b.AddMeshObject("A", Strip(60));
  const uint32_t c = b.AddMeshObject("B", Cube());
  const uint32_t p = b.AddComponentObject("P", {{a, {}}, {c, Transform::Translation(5, 0, 0)}});
  const uint32_t d = b.AddMeshObject("C", Strip(100));
  const uint32_t q = b.AddComponentObject("Q", {{p, {}}, {d, {}}});
  b.SetObjectUUID(p, "6f1c2d3e-4a5b-4c6d-8e7f-000000000003");
  for (uint32_t id : {a, q}) b.AddBuildItem(id);
  if (production) {
    b.EnableProduction();
    b.SetProductionMergeObjects(merge);
  }
  return b.Build();
}

// With one part per object, a component object's part named objects of other
// parts, which only the root model may do; component objects now live in the
// root model and name mesh objects through p:path.
TEST(ProductionSplit, ComponentObjectsLiveInTheRootModel) {
  const std::vector<uint8_t> zip = WriteToBuffer(ComponentDocument(true, false));
  std::vector<std::string> object_parts;
  for (const std::string& name : Names(CentralDirectory(zip))) {
    if (name.rfind("3D/Objects/", 0) == 0) object_parts.push_back(name);
  }
  // Mesh objects keep the part of their position in the document.
  EXPECT_EQ(object_parts, (std::vector<std::string>{"3D/Objects/object_1.model",
                                                    "3D/Objects/object_2.model",
                                                    "3D/Objects/object_4.model"}));
  for (const std::string& part : object_parts) {
    EXPECT_EQ(EntryText(zip, part).find("<components>"), std::string::npos) << part;
  }
  const std::string rels = EntryText(zip, "3D/_rels/3dmodel.model.rels");
  EXPECT_EQ(rels.find("object_3"), std::string::npos);
  EXPECT_EQ(rels.find("object_5"), std::string::npos);
  EXPECT_NE(rels.find("/3D/Objects/object_4.model"), std::string::npos);

  const std::string root = EntryText(zip, "3D/3dmodel.model");
  const std::string expected_objects =
      "    <object id=\"3\" name=\"P\" type=\"model\" p:UUID=\"6f1c2d3e-4a5b-4c6d-8e7f-000000000003\">\n"
      "      <components>\n"
      "        <component p:path=\"/3D/Objects/object_1.model\" objectid=\"1\"/>\n"
      "        <component p:path=\"/3D/Objects/object_2.model\" objectid=\"2\" "
      "transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/>\n"
      "      </components>\n"
      "    </object>\n"
      "    <object id=\"5\" name=\"Q\" type=\"model\">\n"
      "      <components>\n"
      "        <component objectid=\"3\"/>\n"
      "        <component p:path=\"/3D/Objects/object_4.model\" objectid=\"4\"/>\n"
      "      </components>\n"
      "    </object>\n"
      "    <object id=\"6\" type=\"model\">\n";
  EXPECT_NE(root.find("  <resources>\n" + expected_objects), std::string::npos) << root;
  // The assembly names the root's own objects without a path.
  EXPECT_NE(root.find("        <component objectid=\"5\"/>\n"), std::string::npos) << root;
  EXPECT_NE(root.find("        <component objectid=\"3\" p:UUID=\""), std::string::npos) << root;
}

// The written triangle lines of every model part, in package order.
std::vector<std::string> TriangleLines(const std::vector<uint8_t>& zip) {
  static const std::regex triangle("<triangle [^>]*/>");
  std::vector<std::string> lines;
  for (const Entry& e : CentralDirectory(zip)) {
    if (e.name != "3D/3dmodel.model" && e.name.rfind("3D/Objects/", 0) != 0) continue;
    const std::string text = EntryText(zip, e);
    for (std::sregex_iterator it(text.begin(), text.end(), triangle), end; it != end; ++it) {
      lines.push_back(it->str());
    }
  }
  return lines;
}

TEST(ProductionSplit, WatermarkNumbersTrianglesAcrossPartsAsInOnePart) {
  WriteOptions options;
  options.compression = WriteOptions::Compression::Store;
  options.watermark.payload = {0xA5};
  options.watermark.key = {'k', 'e', 'y'};
  const std::vector<uint8_t> single = WriteToBuffer(ThreeObjectDocument(false, false), options);
  const std::vector<std::string> expected = TriangleLines(single);
  ASSERT_EQ(expected.size(), 120u + 12u + 200u);

  EXPECT_EQ(TriangleLines(WriteToBuffer(ThreeObjectDocument(true, false), options)), expected);
  EXPECT_EQ(TriangleLines(WriteToBuffer(ThreeObjectDocument(true, true), options)), expected);

  // Component objects hold no triangles and leave the numbering unchanged;
  // the payload reads back from each layout.
  const std::vector<std::string> with_components =
      TriangleLines(WriteToBuffer(ComponentDocument(false, false), options));
  for (const bool merge : {false, true}) {
    SCOPED_TRACE(merge);
    const std::vector<uint8_t> zip = WriteToBuffer(ComponentDocument(true, merge), options);
    EXPECT_EQ(TriangleLines(zip), with_components);
    const WatermarkResult found = DetectWatermark(zip, options.watermark.key);
    EXPECT_TRUE(found.has_l1_payload);
    EXPECT_EQ(found.payload, options.watermark.payload);
  }
}

// Material groups declared and referenced in one model part's text.
struct PartMaterials {
  std::vector<uint32_t> declared;
  std::set<uint32_t> referenced;
};

PartMaterials MaterialsOf(const std::string& text) {
  static const std::regex declared("<basematerials id=\"([0-9]+)\"");
  static const std::regex referenced("<(?:object|triangle) [^>]*\\bpid=\"([0-9]+)\"");
  PartMaterials m;
  for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
    m.declared.push_back(static_cast<uint32_t>(std::stoul((*it)[1])));
  }
  for (std::sregex_iterator it(text.begin(), text.end(), referenced), end; it != end; ++it) {
    m.referenced.insert(static_cast<uint32_t>(std::stoul((*it)[1])));
  }
  return m;
}

// Groups g1..g4; object A names g2 at object level, B names g3 and g1 per
// triangle, C names none, and g4 is named by nobody.
Document MaterialDocument(bool merge) {
  DocumentBuilder b;
  const uint32_t g1 = b.AddBaseMaterialGroup({{"Red", {255, 0, 0, 255}}});
  const uint32_t g2 = b.AddBaseMaterialGroup({{"Green", {0, 255, 0, 255}}});
  const uint32_t g3 = b.AddBaseMaterialGroup({{"Blue", {0, 0, 255, 255}}, {"Grey", {128, 128, 128, 255}}});
  b.AddBaseMaterialGroup({{"Unused", {}}});
  Mesh painted = Cube();
  for (size_t i = 0; i < painted.triangles.size(); ++i) {
    painted.triangle_properties.push_back({i < 6 ? g3 : g1, 0, 0, 0});
  }
  const uint32_t a = b.AddMeshObject("A", Cube(), g2, 0);
  const uint32_t p = b.AddMeshObject("B", std::move(painted));
  const uint32_t c = b.AddMeshObject("C", Cube());
  for (uint32_t id : {a, p, c}) b.AddBuildItem(id);
  b.EnableProduction();
  b.SetProductionMergeObjects(merge);
  return b.Build();
}

TEST(ProductionSplit, EachObjectPartCarriesTheGroupsItsObjectNames) {
  const std::vector<uint8_t> zip = WriteToBuffer(MaterialDocument(false));
  const struct {
    const char* part;
    std::vector<uint32_t> declared;
  } cases[] = {
      {"3D/Objects/object_1.model", {2}},
      {"3D/Objects/object_2.model", {1, 3}},  // document order, not order of use
      {"3D/Objects/object_3.model", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const PartMaterials m = MaterialsOf(EntryText(zip, c.part));
    EXPECT_EQ(m.declared, c.declared);
    for (uint32_t pid : m.referenced) {
      EXPECT_NE(std::find(m.declared.begin(), m.declared.end(), pid), m.declared.end())
          << "pid " << pid << " has no group in its part";
    }
  }
}

TEST(ProductionSplit, MergedPartCarriesEveryNamedGroup) {
  const std::vector<uint8_t> zip = WriteToBuffer(MaterialDocument(true));
  const std::string text = EntryText(zip, "3D/Objects/object_1.model");
  const PartMaterials m = MaterialsOf(text);
  EXPECT_EQ(m.declared, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(m.referenced, (std::set<uint32_t>{1, 2, 3}));
  // Groups come before the objects that name them.
  EXPECT_LT(text.find("<basematerials id=\"3\""), text.find("<object "));
}

}  // namespace
}  // namespace ovelund_3mf
