// ReadPackage: packages of every kind the writer makes read back to documents
// that write the same bytes again, and invalid packages are refused with an
// InputError naming the problem.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "hostile_zip.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "process_memory.hpp"
#include "scratch_directory.hpp"
#include "write_documents.hpp"
#include "zip/zip_writer.hpp"
#include "zip_reader.hpp"

namespace ovelund_3mf {
namespace {

using Bytes = std::vector<uint8_t>;
using C = WriteOptions::Compression;

// ---------------------------------------------------------------------------
// Packages taken apart and put together again, for the invalid cases.

struct Part {
  // Entry name as the ZIP directory holds it, with no leading slash: "3D/3dmodel.model", while
  // relationship targets and p:path values may write the same part as "/3D/3dmodel.model".
  std::string name;
  // The entry's whole content as raw bytes; the string also carries parts that are not text, such
  // as a thumbnail.
  std::string text;
};
using Parts = std::vector<Part>;

// Keeps the order in which the archive lists its entries, so Pack(Unpack(p)) differs from p in
// nothing but what a test changes in between and how the ZIP is written.
Parts Unpack(const Bytes& package) {
  Parts parts;
  for (const zip_test::CentralHeader& entry : zip_test::ReadArchive(package).entries) {
    parts.push_back({entry.name, zip_test::EntryText(package, entry)});
  }
  return parts;
}

// Builds a new archive around the given texts, so sizes and checksums fit the changed content. A
// package altered this way is refused for what its parts say, not for a damaged ZIP; the
// damaged_part case edits the package bytes directly for that reason.
Bytes Pack(const Parts& parts) {
  Bytes out;
  detail::StreamingZipWriter writer(out, WriteOptions{});
  for (const Part& part : parts) writer.WriteWholeEntry(part.name, part.text);
  // The archive is complete only after this call, so it must come before `out` is returned.
  writer.Finalize();
  return out;
}

// Returns a reference into `parts`, so edits through it change the part in place. It stays valid
// until parts are added or removed. A missing name throws std::runtime_error, which no handler for
// InputError takes for a refused package.
std::string& TextOf(Parts& parts, const std::string& name) {
  for (Part& part : parts) {
    if (part.name == name) return part.text;
  }
  throw std::runtime_error("no part " + name);
}

// Unlike TextOf this does not complain about a missing name: with no match the list stays as it
// was.
void Remove(Parts& parts, const std::string& name) {
  std::erase_if(parts, [&](const Part& part) { return part.name == name; });
}

// Replaces the first `from` in `text`; the fixture must hold it.
void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
  // The first match in the text decides which element is changed, so callers pass enough context
  // to hit the right one. "<model " with its space, for instance, finds the start tag and not
  // "</model>".
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture lacks " + from);
  text.replace(at, from.size(), to);
}

// The same entries stored, in the ZIP64 form.
Bytes RepackAsZip64(const Bytes& package) {
  // Changes the container and leaves the part texts alone, so the document read from it must equal
  // the one read from the ordinary package.
  hostile_zip::Archive zip(hostile_zip::Zip64::Everywhere);
  for (const Part& part : Unpack(package)) zip.StoredEntry(part.name, part.text);
  return zip.Finish();
}

// ---------------------------------------------------------------------------
// Round trip: the writer is deterministic, so a document read back equals
// the written one exactly when it writes the same bytes with the same options.

struct RoundTrip {
  // Also becomes the suffix of the test's name, so it must be unique in the list and hold nothing
  // but letters, digits and underscores, as GoogleTest demands.
  const char* name;
  // Called when the test runs, not when the list is built; registering the cases therefore builds
  // no documents.
  std::function<Document()> make;
  // Used for the first writing and for both compared ones; with other options the bytes could
  // differ although the documents are equal.
  WriteOptions options;
  // When set, the written package is repacked in the ZIP64 form before it is read.
  bool zip64 = false;
};

// Sets compression and XML layout and leaves the other options at their defaults.
WriteOptions With(C compression, bool compact) {
  WriteOptions options;
  options.compression = compression;
  options.compact_xml = compact;
  return options;
}

// Runs while GoogleTest registers the suite, before any test body.
std::vector<RoundTrip> RoundTrips() {
  using namespace samples;
  std::vector<RoundTrip> cases;
  cases.push_back({"plain", [] { return CubeBuilder().Build(); }, {}});
  cases.push_back({"base_materials", MaterialsDocument, {}});
  cases.push_back({"colours_per_triangle_and_vertex", ColorsDocument, {}});
  cases.push_back({"components", ComponentsDocument, {}});
  cases.push_back({"metadata_thumbnail_custom_parts", [] { return CubeWithExtras("Notes.\n"); }, {}});
  cases.push_back({"production_split", [] { return ProductionDocument(false); }, {}});
  cases.push_back({"production_merged", [] { return ProductionDocument(true); }, {}});
  cases.push_back({"production_three_split", [] { return testing::ThreeObjectDocument(true, false); }, {}});
  cases.push_back({"production_three_merged", [] { return testing::ThreeObjectDocument(true, true); }, {}});
  cases.push_back({"compact_stored", [] { return CubeWithExtras("Notes.\n"); }, With(C::Store, true)});
  cases.push_back({"pretty_deflated", [] { return CubeWithExtras(RepeatedNotes()); }, With(C::Deflate, false)});
  // Long enough for the lists to be read in chunks:
  // LongListsReadAlikeOnEitherPathAndReportProblemsExactly reaches triangle 70000 of the same
  // grid.
  cases.push_back({"large_parallel_lists", [] { return GridDocument(240); }, {}});
  cases.push_back({"zip64_records", MaterialsDocument, {}, true});
  return cases;
}

class ReadRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Writes the original, reads it back, writes the result and compares the bytes. The meshes are
// then compared element by element, which tells a difference in the geometry from one elsewhere in
// the package.
TEST_P(ReadRoundTrip, WritesTheSameBytesAgain) {
  const RoundTrip& c = GetParam();
  const Document original = c.make();
  Bytes package = WriteToBuffer(original, c.options);
  // Only the package to be read takes the ZIP64 form; both compared packages come straight from
  // the writer.
  if (c.zip64) package = RepackAsZip64(package);
  Document read = ReadPackage(package);
  package.assign(package.size(), 0);  // the document owns everything it holds
  // The source bytes are zero by now, so a view left pointing into the package would write zeros
  // and show up in the comparison.
  const Bytes again = WriteToBuffer(read, c.options);
  // Written afresh from the original, because `package` has been zeroed and may have held the
  // ZIP64 form, whose bytes differ from the writer's.
  const Bytes expected = WriteToBuffer(original, c.options);
  EXPECT_TRUE(again == expected) << c.name;
  // Must stop the test on a mismatch, since the loop indexes both object lists by the count of the
  // one read.
  ASSERT_EQ(read.objects.size(), original.objects.size());
  for (size_t i = 0; i < read.objects.size(); ++i) {
    const MeshView& a = read.objects[i].mesh;
    const MeshView& b = original.objects[i].mesh;
    // The form of std::equal with both ends also fails on lists of different length, so no
    // separate check of the sizes is needed.
    EXPECT_TRUE(std::equal(a.vertices.begin(), a.vertices.end(), b.vertices.begin(), b.vertices.end()));
    EXPECT_TRUE(std::equal(a.triangles.begin(), a.triangles.end(), b.triangles.begin(), b.triangles.end()));
    EXPECT_TRUE(std::equal(a.triangle_properties.begin(), a.triangle_properties.end(),
                           b.triangle_properties.begin(), b.triangle_properties.end()));
  }
}

// The case's own name replaces the default numeric suffix, so a failure reads as
// ReadRoundTrip.WritesTheSameBytesAgain/zip64_records.
INSTANTIATE_TEST_SUITE_P(Documents, ReadRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPackage, FieldsOfAPackageWithEveryPlainFeature) {
  const Document doc = ReadPackage(WriteToBuffer(samples::CubeWithExtras("Notes.\n")));
  EXPECT_EQ(doc.unit, Unit::Millimeter);
  EXPECT_EQ(doc.language, "en-US");
  ASSERT_EQ(doc.metadata.size(), 2u);
  EXPECT_EQ(doc.metadata[0].name, "Title");
  EXPECT_EQ(doc.metadata[0].value, "Sample cube");
  ASSERT_EQ(doc.objects.size(), 1u);
  EXPECT_EQ(doc.objects[0].name, "Cube");
  ASSERT_EQ(doc.objects[0].metadata.size(), 1u);
  EXPECT_EQ(doc.objects[0].metadata[0].value, "matte");
  ASSERT_EQ(doc.owned_meshes.size(), 1u);
  // Compares addresses, not contents: the object's mesh is a view and must point into the
  // document's owned mesh, also after the document has been returned from ReadPackage.
  EXPECT_EQ(doc.objects[0].mesh.vertices.data(), doc.owned_meshes[0].vertices.data());
  ASSERT_EQ(doc.build_items.size(), 1u);
  EXPECT_EQ(doc.build_items[0].transform, Transform::Translation(5, 5, 0));
  // The optional is dereferenced below, so an absent thumbnail has to end the test here.
  ASSERT_TRUE(doc.thumbnail.has_value());
  EXPECT_EQ(doc.thumbnail->data, samples::kThumbnail);
  EXPECT_EQ(doc.thumbnail->content_type, "image/png");
  ASSERT_EQ(doc.custom_parts.size(), 1u);
  EXPECT_EQ(doc.custom_parts[0].path_in_zip, "Metadata/notes.txt");
  // Empty because the part has no type of its own: its type follows from the "txt" extension,
  // which comes back in custom_content_types below.
  EXPECT_EQ(doc.custom_parts[0].content_type, "");
  ASSERT_EQ(doc.custom_relationships.size(), 1u);
  EXPECT_EQ(doc.custom_relationships[0].id, "rel-notes");
  EXPECT_EQ(doc.custom_relationships[0].target, "/Metadata/notes.txt");
  ASSERT_EQ(doc.custom_content_types.size(), 1u);
  EXPECT_EQ(doc.custom_content_types[0].extension, "txt");
  EXPECT_EQ(doc.custom_content_types[0].content_type, "text/plain");
}

// Writes the assembly as separate object parts and checks that the settings are recovered from the
// package, as ReadPackage is given nothing else to learn them from.
TEST(ReadPackage, ProductionSettingsComeBack) {
  const Document original = samples::ProductionDocument(false);
  const Document doc = ReadPackage(WriteToBuffer(original));
  EXPECT_TRUE(doc.production.enabled);
  EXPECT_FALSE(doc.production.merge_objects);
  EXPECT_EQ(doc.production.assembly_build_transform, Transform::Translation(1, 2, 3));
  ASSERT_EQ(doc.production.external_model_metadata.size(), 1u);
  EXPECT_EQ(doc.production.external_model_metadata[0].value, "ovelund_3mf samples");
  // The loop below indexes three objects in both documents.
  ASSERT_EQ(doc.objects.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(doc.objects[i].id, original.objects[i].id);
    EXPECT_EQ(doc.objects[i].uuid, original.objects[i].uuid);
    EXPECT_EQ(doc.objects[i].component_transform, original.objects[i].component_transform);
  }
  // Each object is built where the assembly puts it.
  ASSERT_EQ(doc.build_items.size(), 3u);
  // The object's own component transform and the assembly's combine: (21, 2, 3) is the assembly's
  // (1, 2, 3) with the object's shift of 20 along x.
  EXPECT_EQ(doc.build_items[1].transform, Transform::Translation(21, 2, 3));
  // The same document written merged must be told apart from the split one checked above.
  EXPECT_TRUE(ReadPackage(WriteToBuffer(samples::ProductionDocument(true))).production.merge_objects);
}

TEST(ReadPackage, CoordinatesAtTheEdgesOfTheFloatRangeComeBack) {
  DocumentBuilder b;
  Mesh mesh = samples::Tetrahedron();
  const float largest = std::numeric_limits<float>::max();
  // The smallest positive float is subnormal, so this value fails if the text holds too few digits
  // or if the parser rounds it to zero.
  const float smallest = std::numeric_limits<float>::denorm_min();
  // Both signs of the largest float are tried, as rounding the text up by the least amount would
  // make it infinite.
  mesh.vertices[1] = {largest, -largest, smallest};
  b.AddBuildItem(b.AddMeshObject("Edges", std::move(mesh)));
  const Document read = ReadPackage(WriteToBuffer(b.Build()));
  // Exact equality is wanted: the written digits must lead back to the very same floats.
  EXPECT_EQ(read.objects[0].mesh.vertices[1], (Vec3f{largest, -largest, smallest}));
}

TEST(ReadPackage, AWatermarkedPackageReadsAsItsWrittenTriangles) {
  // The hidden payload lives in the order the triangles' corners are
  // written; read back, that order is the mesh, which writes the same text.
  const Document doc = samples::GridDocument(40);
  const Bytes marked = WriteToBuffer(doc, samples::Watermarked());
  // This second writing uses the default options, without the watermark, so the marked order can
  // only come from the document that was read.
  EXPECT_TRUE(WriteToBuffer(ReadPackage(marked)) == marked);
}

// Puts foreign elements between the object's start and its mesh, inside the mesh and inside the
// build, then checks that what surrounds them is still read.
TEST(ReadPackage, UnknownOptionalElementsArePassedOver) {
  Parts parts = Unpack(WriteToBuffer(samples::CubeBuilder().Build()));
  std::string& model = TextOf(parts, "3D/3dmodel.model");
  // The prefix has to be bound on the model element first, since the elements inserted below use
  // it.
  ReplaceFirst(model, "<model ", "<model xmlns:x=\"http://example.com/x\" ");
  ReplaceFirst(model, "<mesh>", "<x:note a=\"1\"><x:deeper/>text</x:note><mesh><x:lattice/>");
  ReplaceFirst(model, "<build>", "<build><!-- a comment --><x:plate/>");
  const Document doc = ReadPackage(Pack(parts));
  // A cube has six faces of two triangles; the inserted elements neither hide nor add one.
  EXPECT_EQ(doc.objects[0].mesh.triangles.size(), 12u);
  // The elements are dropped but the namespace declaration of the model element is kept.
  ASSERT_EQ(doc.custom_namespaces.size(), 1u);
  EXPECT_EQ(doc.custom_namespaces[0].uri, "http://example.com/x");
}

TEST(ReadPackage, APrefixTheWriterNeedsBoundElsewhereIsDropped) {
  // UUIDs are written under "p": a model that binds "p" to another
  // namespace reads back without that declaration, so that its UUIDs do.
  Parts parts = Unpack(WriteToBuffer(samples::CubeBuilder().Build()));
  std::string& model = TextOf(parts, "3D/3dmodel.model");
  // Binds "p" to a foreign namespace and "q" to the production namespace, so a UUID is found by
  // the namespace its prefix stands for and not by the letter "p".
  ReplaceFirst(model, "<model ", "<model xmlns:p=\"http://example.com/p\" xmlns:q=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\" ");
  ReplaceFirst(model, "name=\"Cube\"", "name=\"Cube\" q:UUID=\"u-1\"");
  const Document doc = ReadPackage(Pack(parts));
  EXPECT_EQ(doc.objects[0].uuid, "u-1");
  ASSERT_EQ(doc.custom_namespaces.size(), 1u);
  EXPECT_EQ(doc.custom_namespaces[0].prefix, "q");
  // The second reading shows that the writer's own "p" is bound to the production namespace again.
  EXPECT_EQ(ReadPackage(WriteToBuffer(doc)).objects[0].uuid, "u-1");
}

class ReadFileTest : public testing::ScratchDirectoryTest {};

// The two error types split the failures: IOError for a path that cannot be read as a file,
// InputError for a file that was read and is no package.
TEST_F(ReadFileTest, MapsTheFileAndRefusesOtherKinds) {
  const std::filesystem::path path = dir_ / "cube.3mf";
  WriteToFile(path, samples::CubeBuilder().Build());
  EXPECT_EQ(ReadFile(path).objects[0].mesh.triangles.size(), 12u);
  EXPECT_THROW(ReadFile(dir_), IOError);
  EXPECT_THROW(ReadFile(dir_ / "missing.3mf"), IOError);
  // Closing the temporary stream at once leaves an existing file of zero bytes.
  std::ofstream(dir_ / "empty.3mf").close();
  // The file opens, so the complaint is about its content: zero bytes are no package.
  EXPECT_THROW(ReadFile(dir_ / "empty.3mf"), InputError);
}

// ---------------------------------------------------------------------------
// Packages in forms other writers use.

constexpr const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/></Types>";

// Relationships naming `root_target` as the 3D model and /Thumbs/t.png as the thumbnail, so a
// package built with them has to hold both parts. The target goes in unescaped and may come with
// or without a leading slash; the tests use both.
std::string PackageRelationships(const std::string& root_target) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"r1\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\" Target=\"" +
         root_target +
         "\"/><Relationship Id=\"r2\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\" "
         "Target=\"/Thumbs/t.png\"/></Relationships>";
}

// A model under a core prefix, with single quotes, attributes in another
// order, CDATA, entities, comments, a triangle naming only p1, one naming
// nothing, one naming a colour group.
constexpr const char* kPrefixedModel = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- written by hand -->
<c:model xmlns:c="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" xmlns:m="http://schemas.microsoft.com/3dmanufacturing/material/2015/02" unit='inch' xml:lang='de-DE'>
 <c:metadata name="Title" preserve="1"><![CDATA[A <b> & c]]></c:metadata>
 <c:metadata name="Note">Fish &amp; chips &#x263A;</c:metadata>
 <c:resources>
  <c:basematerials id="5"><c:base name="Red" displaycolor="#ff0000"/><c:base name="Blue" displaycolor="#0000FF80"/></c:basematerials>
  <m:colorgroup id="6"><m:color color="#00FF00"/></m:colorgroup>
  <c:object id="2" type="support" name="A &lt;b&gt;" pid="5" pindex="1">
   <c:mesh><c:vertices>
     <c:vertex y = "1" x="0" z="0"/>
     <c:vertex x="1" y="0" z="0" ></c:vertex>
     <!-- a comment among the vertices -->
     <c:vertex x="0" y="0" z="1.5e0"/>
     <c:vertex x="-1" y="-1" z="-1"/>
   </c:vertices>
   <c:triangles>
     <c:triangle v1="0" v2="1" v3="2" p1="0"/>
     <c:triangle v3="3" v2="2" v1="0"/>
     <c:triangle v1="1" v2="2" v3="3" pid="6" p1="0" p2="0" p3="0"/>
   </c:triangles></c:mesh>
  </c:object>
  <c:object id="3"><c:metadatagroup><c:metadata name="">no name, dropped</c:metadata></c:metadatagroup><c:components><c:component objectid="2" transform="1 0 0 0 1 0 0 0 1 10 0 0"/></c:components></c:object>
 </c:resources>
 <c:build><c:item objectid="3" partnumber="P-1"/></c:build>
</c:model>
)";

// Follows one hand-written model through the reader: the values of each unusual form are checked
// first, then the document is written and read again to show that nothing depended on that form.
TEST(ReadPackage, AModelInTheFormsOfOtherWriters) {
  // Some writers open their XML with a byte order mark.
  const Parts parts = {{"[Content_Types].xml", kContentTypes},
                       {"_rels/.rels", "\xEF\xBB\xBF" + PackageRelationships("Models/main.model")},
                       {"Models/main.model", std::string("\xEF\xBB\xBF") + kPrefixedModel},
                       {"Thumbs/t.png", "\x89PNG not really"}};
  const Document doc = ReadPackage(Pack(parts));
  EXPECT_EQ(doc.unit, Unit::Inch);
  EXPECT_EQ(doc.language, "de-DE");
  ASSERT_EQ(doc.metadata.size(), 2u);
  // CDATA is taken literally: the "<b>" and the "&" inside it are characters of the value, not
  // markup.
  EXPECT_EQ(doc.metadata[0].value, "A <b> & c");
  // &amp; becomes "&", and the hexadecimal reference &#x263A; becomes the character U+263A.
  EXPECT_EQ(doc.metadata[1].value, "Fish & chips \u263A");
  ASSERT_EQ(doc.objects.size(), 2u);
  const Object& mesh = doc.objects[0];
  EXPECT_EQ(mesh.type, ObjectType::Support);
  EXPECT_EQ(mesh.name, "A <b>");
  ASSERT_EQ(mesh.mesh.vertices.size(), 4u);
  // The vertex is written as y, x, z with spaces around one '='; values go by attribute name, not
  // by position.
  EXPECT_EQ(mesh.mesh.vertices[0], (Vec3f{0, 1, 0}));
  // The text is "1.5e0", so exponents are part of the accepted number form.
  EXPECT_EQ(mesh.mesh.vertices[2], (Vec3f{0, 0, 1.5f}));
  ASSERT_EQ(mesh.mesh.triangles.size(), 3u);
  // Written as v3, v2, v1 in the model; the corners still land in their own places.
  EXPECT_EQ(mesh.mesh.triangles[1], (IndexTriangle{0, 2, 3}));
  ASSERT_EQ(mesh.mesh.triangle_properties.size(), 3u);
  // The triangle gives p1 and no pid: the group, 5, comes from the object, and p1 holds for the
  // other two corners too.
  EXPECT_EQ(mesh.mesh.triangle_properties[0], (TriangleProperty{5, 0, 0, 0}));
  // A triangle naming nothing takes the object's pid 5 and its pindex 1 for all three corners. The
  // list has an entry for each triangle, so one that names nothing has to be filled in.
  EXPECT_EQ(mesh.mesh.triangle_properties[1], (TriangleProperty{5, 1, 1, 1}));
  // A pid on the triangle itself overrides the object's, here with the colour group 6.
  EXPECT_EQ(mesh.mesh.triangle_properties[2], (TriangleProperty{6, 0, 0, 0}));
  ASSERT_EQ(doc.base_material_groups.size(), 1u);
  // "#0000FF80" has eight digits; the last two are the alpha, 0x80 or 128.
  EXPECT_EQ(doc.base_material_groups[0].materials[1].display_color, (Color{0, 0, 255, 128}));
  ASSERT_EQ(doc.color_groups.size(), 1u);
  // Its one metadata entry has an empty name and is dropped rather than refused.
  EXPECT_TRUE(doc.objects[1].metadata.empty());
  ASSERT_EQ(doc.objects[1].components.size(), 1u);
  // The last three of the twelve numbers, 10 0 0, are the translation; the nine before them form
  // the identity.
  EXPECT_EQ(doc.objects[1].components[0].transform, Transform::Translation(10, 0, 0));
  ASSERT_EQ(doc.build_items.size(), 1u);
  EXPECT_EQ(doc.build_items[0].partnumber, "P-1");
  ASSERT_TRUE(doc.thumbnail.has_value());
  EXPECT_EQ(doc.thumbnail->content_type, "image/png");
  // The model and the thumbnail have fields of their own and must not turn up a second time as
  // custom parts or relationships.
  EXPECT_TRUE(doc.custom_parts.empty());
  EXPECT_TRUE(doc.custom_relationships.empty());
  // Three defaults are declared, but those for "rels" and "model" belong to the format itself;
  // "png" is what is left.
  ASSERT_EQ(doc.custom_content_types.size(), 1u);
  EXPECT_EQ(doc.custom_content_types[0].extension, "png");
  // Written by this library and read again, it is the same model.
  const Document again = ReadPackage(WriteToBuffer(doc));
  ASSERT_EQ(again.objects.size(), 2u);
  EXPECT_TRUE(std::equal(again.objects[0].mesh.triangle_properties.begin(), again.objects[0].mesh.triangle_properties.end(),
                         mesh.mesh.triangle_properties.begin(), mesh.mesh.triangle_properties.end()));
  // This value holds an ampersand and a character outside ASCII, so it checks the writer's
  // escaping and encoding against the reader.
  EXPECT_EQ(again.metadata[1].value, doc.metadata[1].value);
}

// Declarations below the model element hold for their element and its
// content only: a prefix bound there, a prefix rebound and restored, the
// default namespace changed for one element.
constexpr const char* kScopedNamespacesModel = R"(<?xml version="1.0" encoding="UTF-8"?>
<model xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" xmlns:x="http://example.com/x">
 <resources>
  <cg:colorgroup xmlns:cg="http://schemas.microsoft.com/3dmanufacturing/material/2015/02" id="5"><cg:color color="#00FF00"/></cg:colorgroup>
  <x:colorgroup id="6" xmlns:x="http://schemas.microsoft.com/3dmanufacturing/material/2015/02"><x:color color="#0000FF"/></x:colorgroup>
  <x:colorgroup id="7"><x:color color="#FFFFFF"/></x:colorgroup>
  <cg:colorgroup id="8"><cg:color color="#FFFFFF"/></cg:colorgroup>
  <object id="1" pid="5" pindex="0">
   <mesh xmlns:c="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">
    <c:vertices><c:vertex x="0" y="0" z="0"/><c:vertex x="1" y="0" z="0"/><c:vertex x="0" y="1" z="0"/></c:vertices>
    <c:triangles xmlns="http://example.com/other"><c:triangle v1="0" v2="1" v3="2"/><triangle v1="0" v2="2" v3="1"/></c:triangles>
   </mesh>
  </object>
  <c:object xmlns:c="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" id="2"><c:components><c:component objectid="1"/></c:components></c:object>
  <object xmlns="http://example.com/other" id="3"/>
 </resources>
 <build><item objectid="2"/></build>
</model>
)";

// The model holds four colour groups and three objects, some of them outside the core or material
// namespace at the point where they stand. What is read shows which binding was in force there.
TEST(ReadPackage, NamespacesDeclaredBelowTheModelHoldWhereTheyAreDeclared) {
  const Parts parts = {{"[Content_Types].xml", kContentTypes},
                       {"_rels/.rels", PackageRelationships("3D/3dmodel.model")},
                       {"3D/3dmodel.model", kScopedNamespacesModel},
                       {"Thumbs/t.png", "png"}};
  const Document doc = ReadPackage(Pack(parts));
  ASSERT_EQ(doc.color_groups.size(), 2u);
  EXPECT_EQ(doc.color_groups[0].id, 5u);
  EXPECT_EQ(doc.color_groups[1].id, 6u);
  EXPECT_EQ(doc.color_groups[1].colors, (std::vector<Color>{{0, 0, 255, 255}}));
  // Object 3 changes the default namespace on its own tag and so is not an object of the core;
  // object 2 binds the prefix of its own name.
  ASSERT_EQ(doc.objects.size(), 2u);
  EXPECT_EQ(doc.objects[0].mesh.vertices.size(), 3u);
  // The unprefixed triangle is in its list's default namespace, not the core.
  EXPECT_EQ(doc.objects[0].mesh.triangles.size(), 1u);
  EXPECT_EQ(doc.objects[1].id, 2u);
  EXPECT_EQ(doc.objects[1].components.size(), 1u);
  // Only the model element's declarations are the document's.
  ASSERT_EQ(doc.custom_namespaces.size(), 1u);
  // "cg" and "c" are declared further down and end with their elements. The "x" listed here is the
  // model element's, not the one group 6 rebinds.
  EXPECT_EQ(doc.custom_namespaces[0].prefix, "x");
  EXPECT_NO_THROW(ReadPackage(WriteToBuffer(doc)));
}

// Resources the document has no field for (textures, composites,
// multiproperties) are passed over, and the properties naming them go too.
TEST(ReadPackage, PropertiesOfResourcesThatAreNotReadAreDropped) {
  // The base materials (group 1) are the one resource here with a field in the document; the
  // composite (2) and the texture group (3) are what the cases refer to in vain.
  const std::string head =
      "<model xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"><resources>"
      "<basematerials id=\"1\"><base name=\"a\" displaycolor=\"#FF0000\"/><base name=\"b\" displaycolor=\"#0000FF\"/>"
      "</basematerials><m:compositematerials id=\"2\" matid=\"1\" matindices=\"0 1\"><m:composite values=\"0.5 0.5\"/>"
      "</m:compositematerials><m:texture2dgroup id=\"3\" texid=\"9\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>";
  const std::string vertices =
      "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
      "<vertex x=\"0\" y=\"0\" z=\"1\"/></vertices><triangles>";
  // The build places object 4, so each case has to give its object that id.
  const std::string tail = "</triangles></mesh></object></resources><build><item objectid=\"4\"/></build></model>";
  struct Case {
    const char* what;
    std::string object;     // the object's start tag
    std::string triangles;  // its two triangles
    // The object's property group expected after reading; empty when it named a resource that is
    // not read.
    std::optional<uint32_t> pid;
    // One entry for each triangle, or none at all for the mesh.
    std::vector<TriangleProperty> properties;
  };
  // Left open, so that a case can append property attributes before the closing "/>".
  const std::string t1 = "<triangle v1=\"0\" v2=\"1\" v3=\"2\"";
  const std::string t2 = "<triangle v1=\"0\" v2=\"3\" v3=\"1\"";
  // In the second case the texture triangle falls back to the object's group 1, index 1, giving
  // {1, 1, 1, 1}, and its neighbour keeps {1, 0, 0, 0}. In the third and fourth the object has
  // nothing to fall back on, so the whole list goes, although one triangle names a readable
  // material. In the last, id 1 still means the base materials even though a texture group repeats
  // it.
  const std::vector<Case> cases = {
      {"an object of a composite", "<object id=\"4\" pid=\"2\" pindex=\"0\">", t1 + "/>" + t2 + "/>", {}, {}},
      {"triangles of a texture, on an object of a base material", "<object id=\"4\" pid=\"1\" pindex=\"1\">",
       t1 + " pid=\"3\" p1=\"0\"/>" + t2 + " pid=\"1\" p1=\"0\"/>", 1, {{1, 1, 1, 1}, {1, 0, 0, 0}}},
      {"triangles of a texture and a material, on an object of none", "<object id=\"4\">",
       t1 + " pid=\"3\" p1=\"0\"/>" + t2 + " pid=\"1\" p1=\"0\"/>", {}, {}},
      {"triangles of a texture, on an object of a texture", "<object id=\"4\" pid=\"3\" pindex=\"0\">",
       t1 + "/>" + t2 + " pid=\"1\" p1=\"1\"/>", {}, {}},
      {"a material whose id a passed-over resource repeats",
       "<m:texture2dgroup id=\"1\" texid=\"9\"/><object id=\"4\" pid=\"1\" pindex=\"1\">", t1 + "/>" + t2 + "/>", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parts parts = {{"[Content_Types].xml", kContentTypes},
                         {"_rels/.rels", PackageRelationships("3D/3dmodel.model")},
                         {"3D/3dmodel.model", head + c.object + vertices + c.triangles + tail},
                         {"Thumbs/t.png", "png"}};
    const Document doc = ReadPackage(Pack(parts));
    ASSERT_EQ(doc.objects.size(), 1u);
    const Object& object = doc.objects[0];
    // Dropping properties must not drop the triangles that carried them.
    EXPECT_EQ(object.mesh.triangles.size(), 2u);
    EXPECT_EQ(object.pid, c.pid);
    // The mesh holds a view of the properties; the copy into a vector makes it comparable with the
    // expected list.
    EXPECT_EQ(std::vector<TriangleProperty>(object.mesh.triangle_properties.begin(), object.mesh.triangle_properties.end()),
              c.properties);
    EXPECT_EQ(doc.base_material_groups.size(), 1u);
    // A leftover reference to a group that was not read would make the document invalid and this
    // call throw.
    EXPECT_NO_THROW(WriteToBuffer(doc));
  }
}

// A package may hold no build item, or no object at all; a document written
// from it is refused as any document without them.
TEST(ReadPackage, AnEmptyBuildReadsAndIsRefusedOnlyWhenWritten) {
  const std::string core = "<model xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>";
  const std::string object =
      "<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
      "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>";
  // The tuples in the braces must have one common type for the loop to compile, hence size_t{1}
  // and not a plain 1.
  for (const auto& [model, objects, message] :
       {std::tuple{core + object + "</resources><build/></model>", size_t{1}, "Document has no build items"},
        std::tuple{core + "</resources><build/></model>", size_t{0}, "Document has no objects"}}) {
    SCOPED_TRACE(message);
    const Parts parts = {{"[Content_Types].xml", kContentTypes},
                         {"_rels/.rels", PackageRelationships("3D/3dmodel.model")},
                         {"3D/3dmodel.model", model},
                         {"Thumbs/t.png", "png"}};
    const Document doc = ReadPackage(Pack(parts));
    EXPECT_EQ(doc.objects.size(), objects);
    EXPECT_TRUE(doc.build_items.empty());
    try {
      WriteToBuffer(doc);
      // Reached only when the writer accepts the document; without it the missing exception would
      // pass unnoticed.
      ADD_FAILURE() << "written";
    } catch (const InputError& e) {
      // Compares the whole message, so an empty build and an empty object list are told apart.
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// The root model defines no resources and its build item reaches object 7 through p:path, so the
// object has to be fetched from the other part and the item made to refer to it.
TEST(ReadPackage, BuildItemsInOtherPartsReadAsObjectsOfTheDocument) {
  const std::string core = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
  const std::string production = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
  const std::string root = "<model xmlns=\"" + core + "\" xmlns:p=\"" + production +
                           "\" requiredextensions=\"p\"><resources/><build>"
                           "<item objectid=\"7\" p:path=\"/3D/Parts/a.model\" p:UUID=\"u-1\"/></build></model>";
  const std::string part = "<model xmlns=\"" + core + "\"><resources><object id=\"7\" name=\"Far\"><mesh><vertices>"
                           "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
                           "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>"
                           "</resources><build/></model>";
  // Relationships of the root model itself, not of the package, which is why they are stored as
  // 3D/_rels/3dmodel.model.rels below.
  const std::string root_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"a\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\" "
      "Target=\"/3D/Parts/a.model\"/></Relationships>";
  const Parts parts = {{"[Content_Types].xml", kContentTypes},
                       {"_rels/.rels", PackageRelationships("/3D/3dmodel.model")},
                       {"3D/3dmodel.model", root},
                       {"3D/_rels/3dmodel.model.rels", root_rels},
                       {"3D/Parts/a.model", part},
                       {"Thumbs/t.png", "png"}};
  const Document doc = ReadPackage(Pack(parts));
  // Naming another part from the build, without an assembly object, does not count as this
  // library's production layout.
  EXPECT_FALSE(doc.production.enabled);
  ASSERT_EQ(doc.objects.size(), 1u);
  EXPECT_EQ(doc.objects[0].name, "Far");
  ASSERT_EQ(doc.build_items.size(), 1u);
  // No other object claims id 7, so it is kept.
  EXPECT_EQ(doc.build_items[0].object_id, 7u);
  EXPECT_EQ(doc.build_items[0].uuid, "u-1");
  // The relationship to a.model and the part itself are used up by reading the object; kept as
  // custom ones they would be written again beside it.
  EXPECT_TRUE(doc.custom_relationships.empty());
  EXPECT_TRUE(doc.custom_parts.empty());
  EXPECT_NO_THROW(WriteToBuffer(doc));
}

// Each model part numbers its own resources, as other tools write them:
// clashing ids get new ones, and the references of each part follow.
TEST(ReadPackage, PartsThatRepeatIdsReadAsObjectsOfTheirOwn) {
  const std::string core = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
  const std::string production = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
  const std::string material = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";
  // Root: group 10, an object 11 placing object 1 of each part, the build.
  const std::string root = "<model xmlns=\"" + core + "\" xmlns:p=\"" + production + "\" xmlns:m=\"" + material +
                           "\" requiredextensions=\"p\"><resources><m:colorgroup id=\"10\"><m:color color=\"#FF0000\"/>"
                           "</m:colorgroup><object id=\"11\"><components>"
                           "<component p:path=\"/3D/a.model\" objectid=\"1\"/>"
                           "<component p:path=\"/3D/b.model\" objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/>"
                           "</components></object></resources><build><item objectid=\"11\"/>"
                           "<item objectid=\"1\" p:path=\"/3D/b.model\"/></build></model>";
  // Each part: colour group 2 (alike in both, or not), object 1 using it and
  // object 3 placing object 1 of the same part.
  const auto part = [&](const std::string& name, const std::string& colour) {
    // Both parts use the ids 1, 2 and 3 for different things, so a reference is right only if it
    // is resolved inside its own part.
    return "<model xmlns=\"" + core + "\" xmlns:m=\"" + material + "\"><resources><m:colorgroup id=\"2\">"
           "<m:color color=\"" + colour + "\"/></m:colorgroup><object id=\"1\" name=\"" + name +
           "\" pid=\"2\" pindex=\"0\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
           "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\" p1=\"0\"/>"
           "</triangles></mesh></object><object id=\"3\"><components><component objectid=\"1\"/></components>"
           "</object></resources><build/></model>";
  };
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"a\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\" Target=\"/3D/a.model\"/>"
      "<Relationship Id=\"b\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\" Target=\"/3D/b.model\"/>"
      "</Relationships>";
  struct Case {
    const char* what;
    std::string b_colour;
    // The root's group 10 counts too: with equal colours one group serves both parts, which makes
    // 2, and otherwise each part has its own, which makes 3.
    size_t color_groups;
  };
  for (const Case& c : {Case{"groups alike", "#00FF00", 2}, Case{"groups that differ", "#0000FF", 3}}) {
    SCOPED_TRACE(c.what);
    const Parts parts = {{"[Content_Types].xml", kContentTypes},
                         {"_rels/.rels", PackageRelationships("/3D/3dmodel.model")},
                         {"3D/3dmodel.model", root},
                         {"3D/_rels/3dmodel.model.rels", rels},
                         {"3D/a.model", part("A", "#00FF00")},
                         {"3D/b.model", part("B", c.b_colour)},
                         {"Thumbs/t.png", "png"}};
    const Document doc = ReadPackage(Pack(parts));
    // Objects without a name share the key "" and overwrite one another; only "A" and "B" are
    // looked up here.
    std::map<std::string, const Object*> by_name;
    std::map<uint32_t, const Object*> by_id;
    for (const Object& object : doc.objects) {
      by_name[object.name] = &object;
      // emplace returns false in `second` when the id is already present, which is how a repeated
      // id shows.
      EXPECT_TRUE(by_id.emplace(object.id, &object).second) << "id " << object.id << " twice";
    }
    // Object 11 of the root and objects 1 and 3 of each of the two parts: 1 + 2 * 2 = 5.
    ASSERT_EQ(doc.objects.size(), 5u);
    const Object& a = *by_name.at("A");
    const Object& b = *by_name.at("B");
    EXPECT_EQ(a.id, 1u);  // the first holder keeps its id
    EXPECT_GT(b.id, 11u);  // the next takes one above all ids
    // Id 11 does not clash, so the assembly is still found under it.
    const Object& assembly = *by_id.at(11);
    ASSERT_EQ(assembly.components.size(), 2u);
    EXPECT_EQ(assembly.components[0].object_id, a.id);
    // In the file both components say objectid="1"; after reading they must differ, following
    // p:path and the new id.
    EXPECT_EQ(assembly.components[1].object_id, b.id);
    EXPECT_EQ(assembly.components[1].transform, Transform::Translation(5, 0, 0));
    ASSERT_EQ(doc.build_items.size(), 2u);
    // The second build item names object 1 of b.model directly, so the renumbering has to reach
    // the build as well as the components.
    EXPECT_EQ(doc.build_items[1].object_id, b.id);
    // Each part's object 3 places the object 1 of its own part.
    std::vector<uint32_t> placed;
    for (const Object& object : doc.objects) {
      // Without a name and other than 11 leaves the two objects called 3 in their parts, whatever
      // ids they have now.
      if (object.name.empty() && object.id != 11) placed.push_back(object.components.at(0).object_id);
    }
    // The order counts: the object from a.model comes before the one from b.model.
    EXPECT_EQ(placed, (std::vector<uint32_t>{a.id, b.id}));
    // Colours resolve to each part's own group.
    ASSERT_EQ(doc.color_groups.size(), c.color_groups);
    std::map<uint32_t, Color> first_colour;
    // Maps each group's id to its first colour, so that the checks below compare colours and do
    // not rely on which ids were given out.
    for (const ColorGroup& group : doc.color_groups) first_colour[group.id] = group.colors.at(0);
    EXPECT_EQ(first_colour.at(*a.pid), (Color{0, 255, 0, 255}));
    ASSERT_EQ(b.mesh.triangle_properties.size(), 1u);
    // Holds in both cases: with equal colours the id leads to the shared group, otherwise to the
    // renumbered group of b.model.
    EXPECT_EQ(first_colour.at(b.mesh.triangle_properties[0].pid), Color::FromHex(c.b_colour));
    // The object's pid and the pid of its triangle named the same group and have to be renumbered
    // together.
    EXPECT_EQ(*b.pid, b.mesh.triangle_properties[0].pid);
    EXPECT_EQ(first_colour.at(10), (Color{255, 0, 0, 255}));
    EXPECT_NO_THROW(ReadPackage(WriteToBuffer(doc)));
  }
}

// Long lists are read in chunks on several threads; a list that holds
// something else than plain items is read element by element, with the same
// result, and a problem deep inside one is reported as precisely.
TEST(ReadPackage, LongListsReadAlikeOnEitherPathAndReportProblemsExactly) {
  const Document original = samples::GridDocument(240);
  const Parts written = Unpack(WriteToBuffer(original));
  // Offset of the '<' of triangle `n`, counted from 0. The space in the pattern keeps
  // "<triangles>" from matching. The text must hold more than `n` such tags.
  const auto nth_triangle = [](const std::string& text, size_t n) {
    size_t at = text.find("<triangle ");
    for (size_t i = 0; i < n; ++i) at = text.find("<triangle ", at + 1);
    return at;
  };
  {
    Parts parts = written;
    std::string& model = TextOf(parts, "3D/3dmodel.model");
    // The comment and the separate end tag are not the plain item form, so the list has to be read
    // element by element. The new triangle takes place 60000 and pushes the old one to 60001.
    model.insert(nth_triangle(model, 60000), "<!-- a comment --><triangle v1=\"0\" v2=\"1\" v3=\"242\"></triangle>");
    const Document doc = ReadPackage(Pack(parts));
    const auto& triangles = doc.objects[0].mesh.triangles;
    ASSERT_EQ(triangles.size(), original.objects[0].mesh.triangles.size() + 1);
    EXPECT_EQ(triangles[60000], (IndexTriangle{0, 1, 242}));
    // No triangle may be lost or doubled around the insertion point; the last one is checked as
    // well, to cover the rest of the list.
    EXPECT_EQ(triangles[60001], original.objects[0].mesh.triangles[60000]);
    EXPECT_EQ(triangles.back(), original.objects[0].mesh.triangles.back());
  }
  {
    // A triangle that moves itself into another namespace is not one of the mesh's.
    Parts parts = written;
    std::string& model = TextOf(parts, "3D/3dmodel.model");
    // Ten is the length of "<triangle ", so the declaration lands just before the first attribute
    // and applies to the very element that carries it.
    model.insert(nth_triangle(model, 50000) + 10, "xmlns=\"http://example.com/other\" ");
    const Document doc = ReadPackage(Pack(parts));
    const auto& triangles = doc.objects[0].mesh.triangles;
    ASSERT_EQ(triangles.size(), original.objects[0].mesh.triangles.size() - 1);
    // The old triangle 50001 has moved up by one, so exactly the redeclared one is missing.
    EXPECT_EQ(triangles[50000], original.objects[0].mesh.triangles[50001]);
  }
  {
    Parts parts = written;
    std::string& model = TextOf(parts, "3D/3dmodel.model");
    // Four is the length of v1=" and leads to the first digit of the value.
    const size_t value = model.find("v1=\"", nth_triangle(model, 70000)) + 4;
    // Replaces everything up to the closing quote, however many digits the old index had.
    model.replace(value, model.find('"', value) - value, "9999999");
    try {
      ReadPackage(Pack(parts));
      ADD_FAILURE() << "read without error";
    } catch (const InputError& e) {
      // The number in the message counts within the whole mesh list, not within the chunk that a
      // thread happened to read.
      EXPECT_NE(std::string(e.what()).find("triangle 70000 has out-of-range vertex index 9999999"), std::string::npos)
          << e.what();
    }
  }
}

// ---------------------------------------------------------------------------
// Invalid packages.

struct Invalid {
  const char* name;
  // Builds the package inside the test, so large or slow ones cost nothing while the suite is
  // registered.
  std::function<Bytes()> make;
  const char* message;  // a piece of the expected message
};

// The parts of a small package of the kind `doc`, changed by `change`.
Bytes Changed(const Document& doc, const std::function<void(Parts&)>& change) {
  // Starts from a package the writer made, so the change is the one thing that can be refused.
  Parts parts = Unpack(WriteToBuffer(doc));
  change(parts);
  return Pack(parts);
}

// A package of the kind `make` gives, with the first `from` in `part` replaced by `to`.
std::function<Bytes()> ChangedPart(std::function<Document()> make, std::string part, std::string from, std::string to) {
  // The outer lambda copies its captures because it runs long after this function has returned.
  // The inner one may refer to them, as Changed calls it before it returns.
  return [=] { return Changed(make(), [&](Parts& parts) { ReplaceFirst(TextOf(parts, part), from, to); }); };
}

std::function<Bytes()> ChangedModel(std::function<Document()> make, std::string from, std::string to) {
  // Fixes the part to the root model, which is where most of the cases make their change.
  return ChangedPart(std::move(make), "3D/3dmodel.model", std::move(from), std::move(to));
}

Document Cube() { return samples::CubeBuilder().Build(); }
// Production packages: a part for each object.
Document SplitThree() { return testing::ThreeObjectDocument(true, false); }
// Here object_2.model holds the object with id 3, so part numbers and object ids do not run alike.
Document SplitProduction() { return samples::ProductionDocument(false); }

// A package whose model part is a deflate stream of `unit` repeated,
// declaring `declared` inflated bytes.
Bytes ModelBomb(uint64_t inflated, uint64_t declared) {
  // The unit is repeated a whole number of times, so the stream inflates to `inflated` rounded
  // down to full units, plus the opening and closing tags.
  const std::string unit = hostile_zip::Lines("<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n", 1 << 20);
  const hostile_zip::Bomb bomb = hostile_zip::RepeatedDeflate(
      "<model xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources><object id=\"1\"><mesh><triangles>",
      unit, inflated / unit.size(), "</triangles></mesh></object></resources><build/></model>");
  // The small parts stored, then the model part: the bomb, whose CRC is
  // never reached.
  hostile_zip::Archive zip(hostile_zip::Zip64::Nowhere);
  // The remaining parts come from a valid cube package, so the reader gets as far as the model
  // part before it finds anything wrong.
  for (const Part& part : Unpack(WriteToBuffer(Cube()))) {
    if (part.name != "3D/3dmodel.model") zip.StoredEntry(part.name, part.text);
  }
  // `declared` is what the archive claims and is free to disagree with what the stream really
  // inflates to.
  zip.Entry("3D/3dmodel.model", 8, bomb.compressed, declared);
  return zip.Finish();
}

// Opens `depth` elements and closes them again: Nested(2) is "<x:n><x:n></x:n></x:n>". The tags
// balance, so depth is what such a text is refused for.
std::string Nested(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<x:n>";
  for (size_t i = 0; i < depth; ++i) text += "</x:n>";
  return text;
}

// The expected messages name the exact part, id or value at fault, so a package that is refused
// for some other reason fails its case.
std::vector<Invalid> InvalidPackages() {
  using samples::ComponentsDocument;
  using samples::MaterialsDocument;
  std::vector<Invalid> cases;
  cases.push_back({"not_a_zip", [] { return Bytes(100, 'x'); }, "no ZIP end of central directory record"});
  cases.push_back({"missing_package_relationship",
                   [] { return Changed(Cube(), [](Parts& p) { Remove(p, "_rels/.rels"); }); },
                   "_rels/.rels: missing"});
  // The target still leads to the model part; its relationship type alone is wrong, which shows
  // that the model is found by type and not by path.
  cases.push_back({"package_relationship_of_another_type",
                   [] {
                     return Changed(Cube(), [](Parts& p) {
                       ReplaceFirst(TextOf(p, "_rels/.rels"), "2013/01/3dmodel", "2013/01/other");
                     });
                   },
                   "names the 3D model part"});
  // The package holds no 3D/other.model, yet the complaint is about the two relationships: they
  // are counted before either target is needed.
  cases.push_back({"two_package_models",
                   [] {
                     return Changed(Cube(), [](Parts& p) {
                       ReplaceFirst(TextOf(p, "_rels/.rels"), "</Relationships>",
                                    "<Relationship Target=\"/3D/other.model\" Id=\"a\" "
                                    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>");
                     });
                   },
                   "more than one relationship names the package's 3D model"});
  cases.push_back({"root_model_missing",
                   [] { return Changed(Cube(), [](Parts& p) { Remove(p, "3D/3dmodel.model"); }); },
                   "3D/3dmodel.model: missing"});
  cases.push_back({"content_types_missing",
                   [] { return Changed(Cube(), [](Parts& p) { Remove(p, "[Content_Types].xml"); }); },
                   "[Content_Types].xml: missing"});
  // The cube has vertices 0 to 7, so 8 is the first index out of range.
  cases.push_back({"vertex_index_out_of_range", ChangedModel(Cube, "v1=\"0\"", "v1=\"8\""),
                   "out-of-range vertex index 8 (the mesh has 8 vertices, 0 to 7)"});
  // Three materials have the indices 0 to 2, so 3 is one past the end.
  cases.push_back({"base_material_index_out_of_range", ChangedModel(MaterialsDocument, "p1=\"0\"", "p1=\"3\""),
                   "names material 3 of base material group 1, which has 3"});
  cases.push_back({"object_material_index_out_of_range", ChangedModel(MaterialsDocument, "pindex=\"1\"", "pindex=\"7\""),
                   "pindex 7 out of range"});
  cases.push_back({"missing_material_group", ChangedModel(MaterialsDocument, "pid=\"1\"", "pid=\"9\""),
                   "non-existent material group 9"});
  // The component now leads back to object 2, which closes a loop of references.
  cases.push_back({"component_cycle", ChangedModel(ComponentsDocument, "<component objectid=\"1\"", "<component objectid=\"2\""),
                   "Circular component reference"});
  cases.push_back({"component_of_a_missing_object", ChangedModel(ComponentsDocument, "<component objectid=\"1\"", "<component objectid=\"5\""),
                   "references non-existent object id 5"});
  cases.push_back({"build_item_of_a_missing_object", ChangedModel(Cube, "<item objectid=\"1\"", "<item objectid=\"4\""),
                   "BuildItem references non-existent object id 4"});
  // The prefix is declared here, so the message can give the namespace it stands for; the next
  // case leaves the declaration out and gets the prefix instead.
  cases.push_back({"unknown_required_extension",
                   ChangedModel(Cube, "<model ", "<model xmlns:v=\"http://example.com/volumetric\" requiredextensions=\"v\" "),
                   "requires the extension http://example.com/volumetric"});
  cases.push_back({"required_prefix_not_declared", ChangedModel(Cube, "<model ", "<model requiredextensions=\"q\" "),
                   "prefix \"q\""});
  // The part of object 2 calls it 1, as part 1 does, while the assembly
  // holds the largest id: no id is left for the clash.
  cases.push_back({"clashing_ids_and_none_left",
                   [] {
                     return Changed(testing::ThreeObjectDocument(true, false), [](Parts& p) {
                       // The id and the reference to it in the root are changed together, so part
                       // 2 stays consistent in itself and clashes only with part 1.
                       ReplaceFirst(TextOf(p, "3D/Objects/object_2.model"), "<object id=\"2\"", "<object id=\"1\"");
                       std::string& root = TextOf(p, "3D/3dmodel.model");
                       ReplaceFirst(root, "object_2.model\" objectid=\"2\"", "object_2.model\" objectid=\"1\"");
                       // 4294967295 is 2^32 - 1, the largest 32-bit id. New ids are taken above
                       // the highest one in use, so none remains.
                       ReplaceFirst(root, "<object id=\"4\"", "<object id=\"4294967295\"");
                       ReplaceFirst(root, "<item objectid=\"4\"", "<item objectid=\"4294967295\"");
                     });
                   },
                   "3D/Objects/object_2.model: its resource ids clash with those of other model parts, and no id is left"});
  // Each part names its own resources: another part's of that id is not meant.
  cases.push_back({"component_naming_an_id_its_part_lacks",
                   ChangedModel(SplitThree, "object_2.model\" objectid=\"2\"",
                                "object_2.model\" objectid=\"3\""),
                   "3D/3dmodel.model: component 1 of object 4 names object 3, which 3D/Objects/object_2.model does "
                   "not define"});
  // Object 1 does exist, in object_1.model, but p:path names object_2.model and the lookup must
  // not go beyond that part.
  cases.push_back({"build_item_naming_an_id_its_part_lacks",
                   ChangedModel(SplitThree, "<item objectid=\"4\"",
                                "<item objectid=\"1\" p:path=\"/3D/Objects/object_2.model\""),
                   "3D/3dmodel.model: build item 0 names object 1, which 3D/Objects/object_2.model does not define"});
  cases.push_back({"property_group_of_another_part",
                   ChangedPart(SplitProduction, "3D/Objects/object_2.model", "name=\"Tetrahedron\"",
                               "name=\"Tetrahedron\" pid=\"1\" pindex=\"0\""),
                   "3D/Objects/object_2.model: object 3 names the property group 1, which the part does not define"});
  // An id repeated within one part is an error, because a reference to it would have two meanings;
  // repeated across parts it is renumbered.
  cases.push_back({"duplicate_object_ids", ChangedModel(ComponentsDocument, "<object id=\"2\"", "<object id=\"1\""),
                   "resource id 1 is defined twice"});
  // Drops the last number, which leaves eleven.
  cases.push_back({"bad_transform_text", ChangedModel(Cube, "transform=\"1 0 0 0 1 0 0 0 1 5 5 0\"", "transform=\"1 0 0 0 1 0 0 0 1 5 5\""),
                   "is not twelve finite numbers"});
  cases.push_back({"transform_with_a_word", ChangedModel(Cube, "transform=\"1 0 0", "transform=\"1 zero 0"),
                   "is not twelve finite numbers"});
  // "1.0" at its start is a valid number; the whole attribute has to be one, so the rest may not
  // be ignored.
  cases.push_back({"bad_coordinate", ChangedModel(Cube, "x=\"10\"", "x=\"1.0.0\""), "x=\"1.0.0\" is not a finite number"});
  // Well formed, but beyond the range of a float; taken as infinity it would spoil the mesh.
  cases.push_back({"infinite_coordinate", ChangedModel(Cube, "x=\"10\"", "x=\"1e999\""), "is not a finite number"});
  cases.push_back({"negative_index", ChangedModel(Cube, "v2=\"2\"", "v2=\"-2\""), "v2=\"-2\" is not a whole number"});
  // 4294967296 is 2^32 and would wrap to 0, a valid vertex, so the overflow itself has to be
  // noticed.
  cases.push_back({"index_past_32_bits", ChangedModel(Cube, "v2=\"2\"", "v2=\"4294967296\""), "is not a whole number"});
  cases.push_back({"missing_index", ChangedModel(Cube, "v3=\"1\"", ""), "has no v3 attribute"});
  cases.push_back({"bad_colour", ChangedModel(MaterialsDocument, "displaycolor=\"#FF0000\"", "displaycolor=\"red\""),
                   "is not a colour"});
  // Puts the little-endian UTF-16 byte order mark before text that is still 8-bit, so the mark
  // alone decides.
  cases.push_back({"utf16_text",
                   [] { return Changed(Cube(), [](Parts& p) { TextOf(p, "3D/3dmodel.model").insert(0, "\xFF\xFE"); }); },
                   "the text is UTF-16"});
  cases.push_back({"unknown_unit", ChangedModel(Cube, "unit=\"millimeter\"", "unit=\"furlong\""), "unknown unit"});
  cases.push_back({"tag_never_closed", ChangedModel(Cube, "</model>", "</model"), "is not closed"});
  cases.push_back({"mismatched_end_tag", ChangedModel(Cube, "</mesh>", "</meshes>"), "closes <mesh>"});
  cases.push_back({"document_type_declaration", ChangedModel(Cube, "<model ", "<!DOCTYPE model [<!ENTITY a \"aaaa\">]><model "),
                   "document type declarations are not read"});
  cases.push_back({"unknown_entity", ChangedModel(Cube, "Sample cube", "Sample &cube;"), "unknown entity &cube;"});
  // 1000 levels against a limit of 256; the limit bounds what nesting in the input can cost the
  // reader.
  cases.push_back({"deep_nesting", ChangedModel(Cube, "<build>", "<build>" + Nested(1000)),
                   "nest deeper than 256 levels"});
  cases.push_back({"many_prefixes_and_elements",
                   ChangedModel(Cube, "<model ",
                                [] {
                                  // The text has to begin with the "<model " it replaces, so that
                                  // the start tag and its own attributes stay intact.
                                  std::string declarations = "<model ";
                                  // 50000 declarations on one element, of which the extension list
                                  // requires the last. Together with the time limit in ReadInvalid
                                  // this catches a lookup whose cost grows too fast with their
                                  // number.
                                  for (int i = 0; i < 50000; ++i) declarations += "xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\" ";
                                  return declarations;
                                }() + "requiredextensions=\"p49999\" "),
                   "requires the extension u49999"});
  cases.push_back({"many_lists_without_end_tags",
                   ChangedModel(Cube, "<resources>", [] {
                     std::string lists = "<resources>";
                     // White space before the '>' of an end tag is legal XML, but a search for the
                     // plain "</vertices>" misses it. 2000 such objects, with ids from 100, would
                     // each send that search through the megabytes of text that follow. Their
                     // lists are empty, which gives the expected message.
                     for (int i = 0; i < 2000; ++i) lists += "<object id=\"" + std::to_string(100 + i) + "\"><mesh><vertices></vertices ><triangles></triangles ></mesh></object>";
                     // Text that deflate cannot shrink much, for every failed search for an end tag to cross.
                     lists += "<!-- ";
                     uint32_t state = 1;
                     for (int i = 0; i < (4 << 20); ++i) {
                       // Unsigned arithmetic wraps at 2^32, so the sequence is the same in every
                       // run and the package does not vary.
                       state = state * 1664525u + 1013904223u;
                       // The top eight bits pick a letter from a to z; with no '-' among them the
                       // comment cannot end early.
                       lists += static_cast<char>('a' + (state >> 24) % 26);
                     }
                     return lists + " -->";
                   }()),
                   "has neither mesh nor components"});
  // The path climbs above the package root, so it is refused as a name before any part is looked
  // up.
  cases.push_back({"p_path_outside_the_package",
                   ChangedModel(SplitProduction, "p:path=\"/3D/Objects/object_1.model\"",
                                "p:path=\"/../../etc/object_1.model\""),
                   "does not name a part inside the package"});
  // The root model still refers to the part that has been removed.
  cases.push_back({"p_path_to_a_missing_part",
                   [] {
                     return Changed(samples::ProductionDocument(false),
                                    [](Parts& p) { Remove(p, "3D/Objects/object_2.model"); });
                   },
                   "names the part 3D/Objects/object_2.model, which the package does not hold"});
  cases.push_back({"object_part_naming_another_part",
                   [] {
                     return Changed(samples::ProductionDocument(false), [](Parts& p) {
                       // Adds the component to a part that is itself reached through p:path, a
                       // second step the reader does not follow.
                       std::string& part = TextOf(p, "3D/Objects/object_1.model");
                       ReplaceFirst(part, "<mesh>", "<components><component p:path=\"/3D/Objects/object_2.model\" objectid=\"3\"/></components><mesh>");
                     });
                   },
                   "only the root model may name objects of other parts"});
  cases.push_back({"damaged_part",
                   [] {
                     // Stored without compression, so the XML text stands in the package as it is
                     // and can be searched for.
                     Bytes package = WriteToBuffer(Cube(), With(C::Store, false));
                     const std::string needle = "<vertex";
                     auto at = std::search(package.begin(), package.end(), needle.begin(), needle.end());
                     // Turns "<vertex" into "<Vertex". One byte is replaced by one byte, so every
                     // offset and size in the archive still fits and only the checksum is wrong.
                     at[1] = 'V';
                     return package;
                   },
                   "CRC-32 does not match"});
  // The declared size is the true one, 2^30 or 1073741824 bytes, so the reader can refuse the part
  // by that number.
  cases.push_back({"inflation_bomb", [] { return ModelBomb(uint64_t{1} << 30, uint64_t{1} << 30); },
                   "would inflate to 1073741824 bytes"});
  // The same stream declares 1000 bytes, so the declared size alone looks harmless and inflating
  // has to stop once the output goes past it.
  cases.push_back({"bomb_that_declares_a_small_size", [] { return ModelBomb(uint64_t{1} << 30, 1000); },
                   "does not inflate to its declared size"});
  return cases;
}

class ReadInvalid : public ::testing::TestWithParam<Invalid> {};

// Checks three things for each package: it is refused with an InputError, the message holds the
// expected piece, and the refusal costs neither much time nor much memory.
TEST_P(ReadInvalid, IsAnInputErrorNamingTheProblem) {
  const Invalid& c = GetParam();
  // Built outside the try block and before the measurements, so an error in a fixture is not taken
  // for a refusal and the cost of building a package is not charged to the reader.
  const Bytes package = c.make();
  // VmHWM is Linux's peak resident memory of the process. It never falls on its own, so the
  // difference between two readings shows how far the call pushed the peak.
  const long before = testing::StatusKiB("VmHWM:");
  const auto start = std::chrono::steady_clock::now();
  try {
    ReadPackage(package);
    ADD_FAILURE() << c.name << ": read without error";
  } catch (const InputError& e) {
    // An exception of another type is not caught here and fails the test, as does an InputError
    // with a different message.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Generous for a refusal, but tight enough to catch work that grows with the square of the input
  // in the cases with many prefixes or many lists.
  EXPECT_LT(seconds, 5.0) << c.name;
  const long after = testing::StatusKiB("VmHWM:");
  // The peak may only grow by a small multiple of the package (and 64 MiB of slack).
  if (before > 0 && after > 0) {
    // The sum is in KiB: a package of 1 MiB may add 1024 * 8 + 65536 = 73728 KiB, or 72 MiB, far
    // below the 1 GiB that the bombs inflate to. The check is skipped where either reading is not
    // positive.
    EXPECT_LT(after - before, static_cast<long>(package.size() / 1024 * 8 + (64 << 10))) << c.name;
  }
}

// The names end up in the test names, so the rules given for RoundTrip::name hold for these as
// well.
INSTANTIATE_TEST_SUITE_P(Packages, ReadInvalid, ::testing::ValuesIn(InvalidPackages()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovelund_3mf
