// Tests of WriteOptions::rendered_thumbnail: the picture a write draws for a
// document without a thumbnail of its own, through every write function.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/thumbnail.hpp"
#include "ovelund_3mf/write.hpp"
#include "readers/sample_documents.hpp"
#include "scratch_directory.hpp"
#include "zip_reader.hpp"

namespace ovelund_3mf {
namespace {

namespace fs = std::filesystem;
using testing::DirectoryListing;
using testing::InputErrorOf;
using testing::ReadFile;

constexpr char kThumbnailRelationship[] =
    "<Relationship Target=\"/Metadata/thumbnail.png\" Id=\"rel-thumb\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\"/>";
constexpr char kThumbnailOverride[] =
    "<Override PartName=\"/Metadata/thumbnail.png\" ContentType=\"image/png\"/>";

// A red cube and a grey tetrahedron beside it; production splits them into
// object parts. `extra` may add what the caller's document brings.
Document TwoObjects(bool production,
                    const std::function<void(DocumentBuilder&)>& extra = {}) {
  DocumentBuilder b;
  const uint32_t cube = b.AddMeshObject("Cube", samples::Cube());
  const std::vector<Color> red(12, Color{200, 30, 30, 255});
  b.SetFaceColors(cube, red);
  b.AddBuildItem(cube);
  b.AddBuildItem(b.AddMeshObject("Tetrahedron", testing::Tetrahedron()),
                 Transform::Translation(15, 0, 0));
  if (production) b.EnableProduction();
  if (extra) extra(b);
  return b.Build();
}

WriteOptions Rendering(const ThumbnailOptions& picture) {
  WriteOptions options;
  options.rendered_thumbnail = picture;
  return options;
}

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::string> EntryNames(const std::vector<uint8_t>& package) {
  return zip_test::Names(zip_test::CentralDirectory(package));
}

std::vector<uint8_t> EntryData(const std::vector<uint8_t>& package, const std::string& name) {
  for (const zip_test::CentralHeader& entry : zip_test::CentralDirectory(package)) {
    if (entry.name == name) return zip_test::ExtractEntry(package, entry);
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each write function as a function from document and options to package bytes.
struct WriteFunction {
  const char* name;
  std::function<std::vector<uint8_t>(const Document&, const WriteOptions&, const fs::path&)> write;
};

const std::vector<WriteFunction>& WriteFunctions() {
  static const std::vector<WriteFunction> functions{
      {"WriteToBuffer",
       [](const Document& doc, const WriteOptions& options, const fs::path&) {
         return WriteToBuffer(doc, options);
       }},
      {"WriteToFile",
       [](const Document& doc, const WriteOptions& options, const fs::path& dir) {
         const fs::path path = dir / "out.3mf";
         WriteToFile(path, doc, options);
         return ReadFile(path);
       }},
      {"WriteToStream",
       [](const Document& doc, const WriteOptions& options, const fs::path&) {
         std::ostringstream out;
         WriteToStream(out, doc, options);
         return std::vector<uint8_t>(out.view().begin(), out.view().end());
       }},
  };
  return functions;
}

class WriteThumbnailTest : public testing::ScratchDirectoryTest {};

// The drawn picture goes where a document's own PNG thumbnail goes: the
// package equals, byte for byte, that of the same document carrying the
// very PNG that RenderThumbnail gives.
TEST_F(WriteThumbnailTest, RenderedPictureIsWrittenAsTheDocumentsOwnPngWouldBe) {
  const ThumbnailOptions picture{64, 48, ThumbnailView::Top};
  for (const bool production : {false, true}) {
    const Document doc = TwoObjects(production);
    const std::vector<uint8_t> png = RenderThumbnail(doc, picture);
    const Document with_own = TwoObjects(production, [&](DocumentBuilder& b) {
      b.SetThumbnail(png, "image/png");
    });
    const std::vector<uint8_t> expected = WriteToBuffer(with_own);
    for (const WriteFunction& function : WriteFunctions()) {
      SCOPED_TRACE(std::string(function.name) + (production ? ", production" : ""));
      const std::vector<uint8_t> package = function.write(doc, Rendering(picture), dir_);
      EXPECT_EQ(EntryData(package, "Metadata/thumbnail.png"), png);
      EXPECT_TRUE(Contains(Text(EntryData(package, "_rels/.rels")), kThumbnailRelationship));
      EXPECT_TRUE(Contains(Text(EntryData(package, "[Content_Types].xml")), kThumbnailOverride));
      EXPECT_EQ(package, expected);
    }
  }
}

// A document that brings its own picture, in any of the forms a package
// holds one, is written exactly as without the option.
TEST_F(WriteThumbnailTest, DocumentsOwnThumbnailWins) {
  const std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 7};
  const std::string thumbnail_type =
      "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
  struct Case {
    const char* name;
    std::function<void(DocumentBuilder&)> own;
  };
  const std::vector<Case> cases{
      {"a JPEG thumbnail", [&](DocumentBuilder& b) { b.SetThumbnail(jpeg, "image/jpeg"); }},
      {"a PNG thumbnail", [&](DocumentBuilder& b) { b.SetThumbnail(png, "image/png"); }},
      {"a custom part at the PNG thumbnail's path, in another case",
       [&](DocumentBuilder& b) { b.AddCustomPart({"/metadata/Thumbnail.PNG", "image/png", png}); }},
      {"a package relationship of the thumbnail type",
       [&](DocumentBuilder& b) {
         b.AddCustomPart({"Metadata/preview.png", "image/png", png});
         b.AddCustomRelationship({"", "preview", thumbnail_type, "/Metadata/preview.png"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = TwoObjects(false, c.own);
    const std::vector<uint8_t> plain = WriteToBuffer(doc);
    EXPECT_EQ(WriteToBuffer(doc, Rendering({})), plain);
  }
}

// Without the option nothing is drawn: no thumbnail entry, no relationship,
// no content type (the recorded digests of tests/byte_identity hold the
// bytes themselves).
TEST_F(WriteThumbnailTest, WithoutTheOptionThePackageHasNoThumbnail) {
  const std::vector<uint8_t> package = WriteToBuffer(TwoObjects(false));
  for (const std::string& name : EntryNames(package)) EXPECT_NE(name, "Metadata/thumbnail.png");
  EXPECT_FALSE(Contains(Text(EntryData(package, "_rels/.rels")), "thumbnail"));
  EXPECT_FALSE(Contains(Text(EntryData(package, "[Content_Types].xml")), "thumbnail"));
}

// Sizes and views RenderThumbnail cannot draw are refused with the other
// options: no file, no directory made for it, nothing on the stream.
TEST_F(WriteThumbnailTest, BadPictureOptionsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    ThumbnailOptions picture;
    const char* message;
  };
  const std::vector<Case> cases{
      {{0, 256, ThumbnailView::ThreeQuarter}, "rendered_thumbnail width must be from 1 to 4096, got 0"},
      {{256, 4097, ThumbnailView::Top}, "rendered_thumbnail height must be from 1 to 4096, got 4097"},
      {{4097, 4097, ThumbnailView::Front}, "rendered_thumbnail width must be from 1 to 4096, got 4097"},
      {{16, 16, static_cast<ThumbnailView>(3)},
       "rendered_thumbnail view must be ThreeQuarter, Top or Front, got 3"},
  };
  const Document doc = TwoObjects(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const WriteOptions options = Rendering(c.picture);
    EXPECT_EQ(InputErrorOf([&] { WriteToBuffer(doc, options); }), c.message);
    EXPECT_EQ(InputErrorOf([&] { WriteToFile(dir_ / "new" / "out.3mf", doc, options); }), c.message);
    EXPECT_TRUE(DirectoryListing(dir_).empty());
    std::ostringstream out;
    EXPECT_EQ(InputErrorOf([&] { WriteToStream(out, doc, options); }), c.message);
    EXPECT_TRUE(out.view().empty());
  }
  // The largest side is drawn.
  const WriteOptions largest = Rendering({4096, 1, ThumbnailView::Front});
  EXPECT_EQ(EntryData(WriteToBuffer(doc, largest), "Metadata/thumbnail.png"),
            RenderThumbnail(doc, {4096, 1, ThumbnailView::Front}));
}

// An existing file stays as it was when the write is refused.
TEST_F(WriteThumbnailTest, RefusedWriteLeavesAnExistingTargetUntouched) {
  const fs::path target = dir_ / "kept.3mf";
  const std::vector<uint8_t> before = WriteToBuffer(TwoObjects(false));
  WriteToFile(target, TwoObjects(false));
  EXPECT_THROW(WriteToFile(target, TwoObjects(false), Rendering({0, 0, ThumbnailView::Top})),
               InputError);
  EXPECT_EQ(ReadFile(target), before);
  EXPECT_EQ(DirectoryListing(dir_), (std::set<std::string>{"kept.3mf"}));
}

}  // namespace
}  // namespace ovelund_3mf
