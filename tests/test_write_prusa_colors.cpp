// Tests of PrusaSlicer's colours: extruders numbered by first use, per object or painted per triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "format/prusa_project.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/write.hpp"
#include "write/prusa_colors.hpp"
#include "zip_reader.hpp"

namespace ovelund_3mf {
namespace {

using testing::InputErrorOf;
using testing::Tetrahedron;

// Checks how the colours of a document become PrusaSlicer extruder numbers. The first two tests
// call the detail functions directly, for the paint code of an extruder and for the plan holding
// painting and settings. The later ones go through WriteToBuffer and look at the finished package,
// the texts of refusals and the bytes of a colourless document. Documents are built in memory with
// DocumentBuilder, and PrusaOptions switches the colours on.
const Color kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

TEST(PrusaColors, WholeTrianglePaintCodes) {
  // Extruders 1 and 2 give one digit, four times the number. From 3 on the cases show the extruder
  // minus 3 as a hex digit, followed by C, so 16 gives 13, written D. Both sides of the change
  // from one digit to two are covered.
  const std::pair<unsigned, const char*> cases[] = {{1, "4"}, {2, "8"}, {3, "0C"}, {4, "1C"}, {16, "DC"}};
  for (const auto& [extruder, code] : cases) EXPECT_EQ(detail::WholeTrianglePaintCode(extruder), code);
}

// Extruders are numbered by first use across the objects; an object of one
// colour gets it whole, an object of several is painted where it differs from
// its first colour; base materials are colour too; a corner-coloured triangle
// takes the colour of most corners.
TEST(PrusaColors, ExtrudersFollowFirstUse) {
  DocumentBuilder b;
  const uint32_t colors = b.AddColorGroup({kRed, kGreen, kBlue});
  // The same blue as in the colour group, reached through another property group. Both must share
  // extruder 3, so numbering goes by colour value and not by group or index.
  const uint32_t steel = b.AddBaseMaterialGroup({{"steel", kBlue}});
  const uint32_t green = b.AddMeshObject("green", Tetrahedron(), colors, 1);
  Mesh mixed = Tetrahedron();
  // Triangle 0 is red, the object's own colour; 1 has two blue corners against one red; 2 is blue
  // through the base material; 3 has three different corners, so no majority, and must come out
  // red. That gives 0, 3, 3, 0 below, where 0 leaves the triangle unpainted.
  mixed.triangle_properties = {{colors, 0, 0, 0}, {colors, 2, 2, 0}, {steel, 0, 0, 0}, {colors, 0, 1, 2}};
  const uint32_t painted = b.AddMeshObject("painted", std::move(mixed));
  const uint32_t bare = b.AddMeshObject("bare", Tetrahedron());
  // Green is placed twice, which must raise its instances_count to 2 and not add a second object
  // entry. The two property groups took ids 1 and 2, so the objects are 3, 4 and 5.
  b.AddBuildItem(green).AddBuildItem(green, Transform::Translation(10, 0, 0)).AddBuildItem(painted).AddBuildItem(bare);
  const std::optional<detail::PrusaColors> plan = detail::PlanPrusaColors(b.Build());
  // Fatal on failure, because the lines below dereference the optional.
  ASSERT_TRUE(plan);
  // green 1, red 2, blue 3: the painted object's own is red; blue corners win.
  EXPECT_EQ(plan->project.painting,
            (std::vector<std::vector<uint8_t>>{{}, {0, 3, 3, 0}, {}}));
  EXPECT_EQ(plan->settings_part.path_in_zip, "Metadata/Slic3r_PE_model.config");
  EXPECT_EQ(plan->settings_part.content_type, "application/xml");
  // The text is compared whole, so order and indentation count. The bare object has no colour and
  // therefore no extruder line; lastid 3 is the last of the tetrahedron's four triangles, counted
  // from 0.
  EXPECT_EQ(std::string(plan->settings_part.data.begin(), plan->settings_part.data.end()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
            " <object id=\"3\" instances_count=\"2\">\n"
            "  <metadata type=\"object\" key=\"name\" value=\"green\"/>\n"
            "  <metadata type=\"object\" key=\"extruder\" value=\"1\"/>\n"
            "  <volume firstid=\"0\" lastid=\"3\">\n"
            "   <metadata type=\"volume\" key=\"name\" value=\"green\"/>\n"
            "   <metadata type=\"volume\" key=\"volume_type\" value=\"ModelPart\"/>\n"
            "  </volume>\n </object>\n"
            " <object id=\"4\" instances_count=\"1\">\n"
            "  <metadata type=\"object\" key=\"name\" value=\"painted\"/>\n"
            "  <metadata type=\"object\" key=\"extruder\" value=\"2\"/>\n"
            "  <volume firstid=\"0\" lastid=\"3\">\n"
            "   <metadata type=\"volume\" key=\"name\" value=\"painted\"/>\n"
            "   <metadata type=\"volume\" key=\"volume_type\" value=\"ModelPart\"/>\n"
            "  </volume>\n </object>\n"
            " <object id=\"5\" instances_count=\"1\">\n"
            "  <metadata type=\"object\" key=\"name\" value=\"bare\"/>\n"
            "  <volume firstid=\"0\" lastid=\"3\">\n"
            "   <metadata type=\"volume\" key=\"name\" value=\"bare\"/>\n"
            "   <metadata type=\"volume\" key=\"volume_type\" value=\"ModelPart\"/>\n"
            "  </volume>\n </object>\n"
            "</config>\n");
}

WriteOptions PrusaOptions() {
  WriteOptions options;
  options.slicer_colors = SlicerColors::PrusaSlicer;
  return options;
}

// The package: the settings part among the whole entries, the namespace,
// the project metadata and the painting on the triangles.
TEST(PrusaColors, PackageCarriesTheProjectData) {
  DocumentBuilder b;
  const uint32_t colors = b.AddColorGroup({kRed, kBlue});
  Mesh mesh = Tetrahedron();
  // Red is used first and becomes extruder 1, the object's own. Triangles 1 and 3 are blue,
  // extruder 2, whose paint code is 8, hence the two matches expected below.
  mesh.triangle_properties = {{colors, 0, 0, 0}, {colors, 1, 1, 1}, {colors, 0, 0, 0}, {colors, 1, 1, 1}};
  b.AddBuildItem(b.AddMeshObject("two", std::move(mesh)));
  const std::vector<uint8_t> zip = WriteToBuffer(b.Build(), PrusaOptions());
  const std::vector<std::string> names = zip_test::Names(zip_test::ReadArchive(zip).entries);
  EXPECT_NE(std::find(names.begin(), names.end(), std::string(detail::kSlic3rModelConfigPath)), names.end());
  const std::string text = zip_test::EntryText(zip, "3D/3dmodel.model");
  // One search string spans the end of the opening tag and both metadata lines, so they must
  // follow each other directly and in this order.
  EXPECT_NE(text.find(" xmlns:slic3rpe=\"http://schemas.slic3r.org/3mf/2017/06\">\n"
                      "  <metadata name=\"slic3rpe:Version3mf\">1</metadata>\n"
                      "  <metadata name=\"slic3rpe:MmPaintingVersion\">1</metadata>\n"),
            std::string::npos);
  const std::regex painted("<triangle [^>]* slic3rpe:mmu_segmentation=\"8\"/>");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), painted), std::sregex_iterator()), 2);
}

TEST(PrusaColors, RefusalsBeforeAnythingIsWritten) {
  // Makes one object per colour, each with its own palette entry differing in the red channel, so
  // the colour count is also the number of extruders needed.
  const auto coloured = [](size_t colours, bool production, bool custom_part) {
    DocumentBuilder b;
    std::vector<Color> palette;
    for (size_t i = 0; i < colours; ++i) palette.push_back({static_cast<uint8_t>(i), 0, 0, 255});
    const uint32_t group = b.AddColorGroup(palette);
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < colours; ++i) ids.push_back(b.AddMeshObject("o", Tetrahedron(), group, static_cast<uint32_t>(i)));
    for (uint32_t id : ids) b.AddBuildItem(id);
    if (production) b.EnableProduction();
    // Differs from the settings path in letter case and by a leading slash, yet has to be
    // recognised as the same part; the message quotes it as passed.
    if (custom_part) b.AddCustomPart({"/metadata/SLIC3R_PE_MODEL.config", "", {1}});
    return b.Build();
  };
  // 16 colours are the last accepted count and 17 the first refused.
  EXPECT_NO_THROW(WriteToBuffer(coloured(16, false, false), PrusaOptions()));
  EXPECT_EQ(InputErrorOf([&] { WriteToBuffer(coloured(17, false, false), PrusaOptions()); }),
            "slicer_colors PrusaSlicer: the document has more than 16 colours, and PrusaSlicer prints "
            "with at most 16 extruders; reduce the colours");
  EXPECT_EQ(InputErrorOf([&] { WriteToBuffer(coloured(2, true, false), PrusaOptions()); }),
            "slicer_colors PrusaSlicer needs the whole model in one part; it cannot be combined with "
            "the Production Extension split");
  EXPECT_EQ(InputErrorOf([&] { WriteToBuffer(coloured(2, false, true), PrusaOptions()); }),
            "Custom part \"/metadata/SLIC3R_PE_MODEL.config\" is where slicer_colors PrusaSlicer writes "
            "its settings; remove it or turn slicer_colors off");
  WriteOptions bad;
  bad.slicer_colors = static_cast<SlicerColors>(7);
  EXPECT_EQ(InputErrorOf([&] { WriteToBuffer(coloured(1, false, false), bad); }),
            "slicer_colors must be Off or PrusaSlicer, got 7");
}

// Without colour the option writes the same bytes as without it.
TEST(PrusaColors, NoColourNoChange) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("plain", Tetrahedron()));
  const Document doc = b.Build();
  EXPECT_EQ(WriteToBuffer(doc, PrusaOptions()), WriteToBuffer(doc));
}

}  // namespace
}  // namespace ovelund_3mf
