// Marking painted triangles: painting re-expressed with each rotation, unreadable painting left alone, both read back by detection.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "format/triangle_rotation.hpp"
#include "grid_mesh.hpp"
#include "model_text/painting_text.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "watermark_fixtures.hpp"
#include "zip_reader.hpp"

namespace ovelund_3mf {
namespace {

using watermark_test::Bytes;
using watermark_test::HandZip;
using zip_test::EntryText;

// One painting attribute of a triangle as the source writes it.
struct Paint {
  std::string name;
  std::string value;
  char quote = '"';
};
using Painting = std::vector<Paint>;

// The painting of triangle i: none, whole-triangle codes, split triangles
// (one-, two- and three-sided, nested) in every attribute, an empty value, or
// a value no slicer reads alike (every seventh triangle: its triangle stays as it is).
Painting VariedPainting(size_t i) {
  switch (i % 7) {
    case 0: return {};
    case 1: return {{"slic3rpe:mmu_segmentation", "485"}};
    case 2: return {{"slic3rpe:mmu_segmentation", "1C4803"}, {"slic3rpe:custom_supports", "40C8A"}};
    case 3: return {{"paint_color", "4804853", '\''}, {"paint_seam", "8"}};
    case 4: return {{"slic3rpe:custom_seam", ""}, {"paint_supports", "0C"}};
    case 5: return {{"slic3rpe:mmu_segmentation", "484D"}};  // special side 3
    default: return {{"slic3rpe:mmu_segmentation", "8"}, {"paint_color", "48"}};  // a leaf and a digit after it
  }
}

bool Turnable(const Painting& painting) {
  for (const Paint& p : painting) {
    if (!detail::PaintingTurns(p.value)) return false;
  }
  return true;
}

// A triangle's attributes after its own, with the painting re-expressed for `row`.
std::string PaintingText(const Painting& painting, uint8_t row) {
  std::string text;
  for (const Paint& p : painting) {
    std::string value;
    if (!detail::TurnPainting(p.value, row, value)) value = p.value;
    text += " " + p.name + "=" + p.quote + value + p.quote;
  }
  return text;
}

std::string TriangleLine(const IndexTriangle& t, const Painting& painting, uint8_t row) {
  const auto& order = detail::kTriRotation[row];
  const std::array<uint32_t, 3> v = {t.v1, t.v2, t.v3};
  return "<triangle v1=\"" + std::to_string(v[order[0]]) + "\" v2=\"" + std::to_string(v[order[1]]) +
         "\" v3=\"" + std::to_string(v[order[2]]) + "\"" + PaintingText(painting, row) + "/>\n";
}

// A PrusaSlicer-style model of `mesh`, triangle i painted with `painting(i)`
// and written in row rows[i] (none: as stored).
std::string PaintedModel(const Mesh& mesh, const std::function<Painting(size_t)>& painting,
                         const std::vector<uint8_t>& rows) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:slic3rpe=\"http://schemas.slic3r.org/3mf/2017/06\">\n"
      " <metadata name=\"slic3rpe:Version3mf\">1</metadata>\n"
      " <resources>\n  <object id=\"1\" type=\"model\">\n   <mesh>\n    <vertices>\n";
  for (const Vec3f& v : mesh.vertices) {
    xml += "<vertex x=\"" + std::to_string(v.x) + "\" y=\"" + std::to_string(v.y) + "\" z=\"" +
           std::to_string(v.z) + "\"/>\n";
  }
  xml += "    </vertices>\n    <triangles>\n";
  for (size_t i = 0; i < mesh.triangles.size(); ++i) {
    xml += TriangleLine(mesh.triangles[i], painting(i), rows.empty() ? 0 : rows[i]);
  }
  return xml + "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build><item objectid=\"1\"/></build>\n</model>\n";
}

std::vector<uint8_t> Package(const std::string& model) {
  HandZip zip;
  zip.Stored("[Content_Types].xml", "<Types/>");
  zip.Deflated("3D/3dmodel.model", model);
  return zip.Build();
}

WatermarkConfig Config(WatermarkAnchor anchor, int repetition = 3) {
  WatermarkConfig c;
  c.payload = Bytes("lot 4");
  c.key = Bytes("k3y");
  c.anchor = anchor;
  c.repetition = repetition;
  return c;
}

// The row each triangle of the marked text was written in, its painting
// re-expressed for it; fails the test when a line is not such a rotation.
std::vector<uint8_t> RowsOf(const std::string& marked, const Mesh& mesh,
                            const std::function<Painting(size_t)>& painting) {
  std::vector<uint8_t> rows;
  size_t at = marked.find("<triangles>\n");
  EXPECT_NE(at, std::string::npos);
  at += std::string_view("<triangles>\n").size();
  for (size_t i = 0; i < mesh.triangles.size(); ++i) {
    int found = -1;
    for (uint8_t row = 0; row < 3 && found < 0; ++row) {
      const std::string line = TriangleLine(mesh.triangles[i], painting(i), row);
      if (marked.compare(at, line.size(), line) == 0) {
        found = row;
        at += line.size();
      }
    }
    if (found < 0) {
      ADD_FAILURE() << "triangle " << i << " is not a rotation with its painting re-expressed: "
                    << marked.substr(at, 120);
      return rows;
    }
    rows.push_back(static_cast<uint8_t>(found));
  }
  return rows;
}

class MarkPainting : public ::testing::TestWithParam<WatermarkAnchor> {};

// Every painted triangle that is turned has its painting re-expressed for
// its new corner order; one whose painting cannot be re-expressed keeps its
// order and its painting; every other byte stays; detection finds the payload.
TEST_P(MarkPainting, PaintingTurnsWithItsTriangle) {
  const Mesh mesh = ovelund_3mf::testing::GridMesh(24, 16);
  const WatermarkConfig config = Config(GetParam());
  const std::vector<uint8_t> marked = WatermarkPackage(Package(PaintedModel(mesh, VariedPainting, {})), config);
  const std::string text = EntryText(marked, "3D/3dmodel.model");
  const std::vector<uint8_t> rows = RowsOf(text, mesh, VariedPainting);
  ASSERT_EQ(rows.size(), mesh.triangles.size());
  EXPECT_EQ(text, PaintedModel(mesh, VariedPainting, rows));
  size_t turned_splits = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!Turnable(VariedPainting(i))) {
      EXPECT_EQ(rows[i], 0) << "triangle " << i;
    } else if (rows[i] != 0 && i % 7 >= 1 && i % 7 <= 3) {
      ++turned_splits;
    }
  }
  EXPECT_GT(turned_splits, mesh.triangles.size() / 10);
  EXPECT_EQ(DetectWatermark(marked, config.key).payload, config.payload);
}

// The capacity census counts a pinned triangle as carrying no bit: with
// every third triangle pinned (the first among them) a frame of repetition 1
// cannot start, so the frame takes a repetition whose every group holds a
// triangle that is turned, and detection, passing over the pinned ones,
// finds the whole payload.
TEST_P(MarkPainting, PinnedTrianglesCarryNoBit) {
  const Mesh mesh = ovelund_3mf::testing::GridMesh(24, 16);
  const auto painting = [](size_t i) -> Painting {
    return {{"slic3rpe:mmu_segmentation", i % 3 == 0 ? "C" : "485"}};
  };
  const WatermarkConfig config = Config(GetParam(), 1);
  const std::vector<uint8_t> marked = WatermarkPackage(Package(PaintedModel(mesh, painting, {})), config);
  const std::vector<uint8_t> rows = RowsOf(EntryText(marked, "3D/3dmodel.model"), mesh, painting);
  ASSERT_EQ(rows.size(), mesh.triangles.size());
  for (size_t i = 0; i < rows.size(); i += 3) EXPECT_EQ(rows[i], 0) << "triangle " << i;
  const WatermarkResult result = DetectWatermark(marked, config.key);
  EXPECT_EQ(result.payload, config.payload);
  EXPECT_FALSE(result.payload_truncated);
}

INSTANTIATE_TEST_SUITE_P(Anchors, MarkPainting,
                         ::testing::Values(WatermarkAnchor::Index, WatermarkAnchor::Geometry),
                         [](const auto& info) {
                           return std::string(info.param == WatermarkAnchor::Index ? "index" : "geometry");
                         });

// Painting that detection would read from inside another attribute's value
// is refused: rewriting it would change that value, and leaving it would
// leave the real painting unexpressed.
TEST(MarkPainting, PaintingReadFromAnotherValueIsRefused) {
  const std::string model =
      "<model><triangle note=\" paint_color='485'\" v1=\"1\" v2=\"2\" v3=\"3\"/></model>";
  try {
    WatermarkPackage(Package(model), Config(WatermarkAnchor::Index));
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("painting detection would read from another place"), std::string::npos)
        << e.what();
  }
}

// The writer's own painting is whole-triangle codes: a watermarked write
// keeps each code on its triangle whatever the row, and detection reads
// every painted triangle.
TEST(MarkPainting, WrittenPaintingNeedsNothing) {
  const Mesh mesh = ovelund_3mf::testing::GridMesh(24, 16);
  std::vector<Color> colors;
  for (size_t i = 0; i < mesh.triangles.size(); ++i) {
    colors.push_back(i % 3 == 0 ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255});
  }
  DocumentBuilder builder;
  const uint32_t id = builder.AddMeshObject("grid", Mesh(mesh));
  builder.SetFaceColors(id, colors);
  builder.AddBuildItem(id);
  const Document doc = builder.Build();
  WriteOptions options;
  options.slicer_colors = SlicerColors::PrusaSlicer;
  const std::string plain = EntryText(WriteToBuffer(doc, options), "3D/3dmodel.model");
  options.watermark = Config(WatermarkAnchor::Index);
  const std::vector<uint8_t> marked = WriteToBuffer(doc, options);
  const std::string text = EntryText(marked, "3D/3dmodel.model");
  const std::regex painted(R"re(<triangle v1="\d+" v2="\d+" v3="\d+"[^/>]*?( slic3rpe:mmu_segmentation="[0-9A-F]+")?/>)re");
  std::vector<std::string> plain_painting, marked_painting;
  for (auto m = std::sregex_iterator(plain.begin(), plain.end(), painted); m != std::sregex_iterator(); ++m) {
    plain_painting.push_back((*m)[1]);
  }
  for (auto m = std::sregex_iterator(text.begin(), text.end(), painted); m != std::sregex_iterator(); ++m) {
    marked_painting.push_back((*m)[1]);
  }
  ASSERT_EQ(plain_painting.size(), mesh.triangles.size());
  EXPECT_EQ(marked_painting, plain_painting);
  EXPECT_NE(text, plain);
  EXPECT_EQ(DetectWatermark(marked, options.watermark.key).payload, options.watermark.payload);
}

}  // namespace
}  // namespace ovelund_3mf
