// Tests of RenderThumbnail: a PNG of the requested size, the model where the
// view puts it, in its colours, the same bytes on any thread count, and the
// options it refuses.
#include <gtest/gtest.h>
#include <omp.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "anchor_meshes.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/thumbnail.hpp"

namespace ovelund_3mf {
namespace {

// Renders small documents with RenderThumbnail, decodes the PNG with libpng's simplified API and
// judges the pixels: alpha tells where something was drawn, the other channels in which colour.
// Decode turns the bytes into an Image and DrawnBox reduces that to a bounding box. CubeDocument
// builds the model shared by the size, silhouette, colour and refusal tests. The thread test
// compares the PNG bytes directly, without decoding them.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  // Four bytes per pixel, rows packed without padding: in an image 10 wide, pixel (1, 2) starts at
  // byte (2 * 10 + 1) * 4 = 84.
  std::vector<uint8_t> rgba;

  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Image Decode(const std::vector<uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  // Must be set between the two reads: begin_read fills in the file's own format, while
  // PNG_IMAGE_SIZE and finish_read go by the one set here. RGBA gives the four bytes per pixel
  // that Image::At counts on.
  image.format = PNG_FORMAT_RGBA;
  Image out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) << image.message;
  return out;
}

// The pixels drawn (alpha above 0): their bounding box, as [x0, x1] x [y0, y1].
struct Box {
  // Starts inverted, so an image with nothing drawn keeps x0 > x1 and the first drawn pixel
  // replaces all four bounds.
  int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
};

Box DrawnBox(const Image& image) {
  Box box;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      if (image.At(x, y)[3] == 0) continue;
      box.x0 = std::min(box.x0, int(x)), box.x1 = std::max(box.x1, int(x));
      box.y0 = std::min(box.y0, int(y)), box.y1 = std::max(box.y1, int(y));
    }
  }
  return box;
}

Mesh Cube(float side) {
  Mesh m;
  // The bits of the index give the corner: bit 0 is x, bit 1 is y, bit 2 is z. Vertex 5 is (side,
  // 0, side).
  for (int i = 0; i < 8; ++i) m.vertices.push_back({side * (i & 1), side * (i >> 1 & 1), side * (i >> 2 & 1)});
  // Two triangles per face, counterclockwise seen from outside, in the order z = 0, z = side, y =
  // 0, y = side, x = 0, x = side. Per-face colours depend on this order.
  m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

Document CubeDocument(const std::vector<Color>& face_colors = {}) {
  DocumentBuilder b;
  const uint32_t id = b.AddMeshObject("cube", Cube(20));
  // Without colours the call is left out, which gives the uncoloured cube that the colour test
  // expects in grey.
  if (!face_colors.empty()) b.SetFaceColors(id, face_colors);
  b.AddBuildItem(id, Transform::Translation(5, -3, 1));
  return b.Build();
}

TEST(RenderThumbnail, IsAPngOfTheRequestedSizeAndNotBlank) {
  const Document doc = CubeDocument();
  const struct {
    uint32_t width, height;
    ThumbnailView view;
  } cases[] = {{256, 256, ThumbnailView::ThreeQuarter}, {300, 120, ThumbnailView::Top},
               {1, 1, ThumbnailView::Front}, {64, 200, ThumbnailView::ThreeQuarter}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Image image = Decode(RenderThumbnail(doc, {c.width, c.height, c.view}));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    const Box box = DrawnBox(image);
    EXPECT_LE(box.x0, box.x1) << "nothing drawn";
    // In the 1 x 1 picture the corner pixel is the cube itself, so there it must not be
    // transparent.
    EXPECT_EQ(image.At(0, 0)[3] == 0, c.width > 1) << "the background is transparent";
  }
}

// A cube seen from the top or the front is a square: fitted to the picture
// with the margin, centred, whatever its place in the build.
TEST(RenderThumbnail, SilhouetteFillsTheFittedSquare) {
  const Document doc = CubeDocument();
  for (const ThumbnailView view : {ThumbnailView::Top, ThumbnailView::Front}) {
    SCOPED_TRACE(static_cast<int>(view));
    const Image image = Decode(RenderThumbnail(doc, {200, 100, view}));
    const Box box = DrawnBox(image);
    // 4 % of the height each side: a square of 92 pixels in the middle.
    EXPECT_NEAR(box.y0, 4, 1);
    EXPECT_NEAR(box.y1, 95, 1);
    // The 92 columns are centred in 200: (200 - 92) / 2 = 54 is the first and 54 + 91 = 145 the
    // last, both inclusive.
    EXPECT_NEAR(box.x0, 54, 1);
    EXPECT_NEAR(box.x1, 145, 1);
    EXPECT_EQ(image.At(100, 50)[3], 255);
  }
}

// The pixel box the fit gives a model: its vertices seen along the
// three-quarter view (from (1, -1, 1), z up), scaled to fill the picture
// but a 4 % margin, centred.
struct ExpectedBox {
  double x0, x1, y0, y1;
};

ExpectedBox ProjectedBox(const Mesh& mesh, uint32_t width, uint32_t height) {
  const double s = 1 / std::sqrt(2.0), t = 1 / std::sqrt(6.0);
  double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  for (const Vec3f& v : mesh.vertices) {
    const double right = s * (v.x + v.y), up = t * (-v.x + v.y + 2 * v.z);
    min_x = std::min(min_x, right), max_x = std::max(max_x, right);
    min_y = std::min(min_y, up), max_y = std::max(max_y, up);
  }
  const double scale = std::min(width * 0.92 / (max_x - min_x), height * 0.92 / (max_y - min_y));
  const double half_x = (max_x - min_x) * scale / 2, half_y = (max_y - min_y) * scale / 2;
  return {width / 2.0 - half_x, width / 2.0 + half_x, height / 2.0 - half_y, height / 2.0 + half_y};
}

// From the three-quarter view, a cube's and a torus's silhouettes reach the
// box their vertices project to, and no further; the torus shows its hole.
TEST(RenderThumbnail, SilhouetteCoversTheProjectedBoundingBox) {
  const struct {
    const char* name;
    Mesh mesh;
    uint32_t width, height;
    bool centre_drawn;
  } cases[] = {{"cube", Cube(20), 256, 256, true},
               {"torus", testing::TorusMesh(96, 48, 30, 10), 256, 256, false},
               {"wide torus", testing::TorusMesh(96, 48, 30, 10), 320, 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentBuilder b;
    b.AddBuildItem(b.AddMeshObject(c.name, Mesh(c.mesh)), Transform::Translation(-7, 12, 3));
    const Image image = Decode(RenderThumbnail(b.Build(), {c.width, c.height, ThumbnailView::ThreeQuarter}));
    const Box drawn = DrawnBox(image);
    const ExpectedBox expected = ProjectedBox(c.mesh, c.width, c.height);
    // Pixel k spans [k, k + 1): the box's edges fall in its first and last pixels.
    EXPECT_NEAR(drawn.x0, std::floor(expected.x0), 1);
    EXPECT_NEAR(drawn.x1, std::ceil(expected.x1) - 1, 1);
    EXPECT_NEAR(drawn.y0, std::floor(expected.y0), 1);
    EXPECT_NEAR(drawn.y1, std::ceil(expected.y1) - 1, 1);
    EXPECT_EQ(image.At(c.width / 2, c.height / 2)[3] == 255, c.centre_drawn);
    EXPECT_EQ(image.At(c.width / 2, c.height / 2)[3] == 0, !c.centre_drawn);
  }
}

// The model's colours, shaded: a two-colour cube shows both, a red one only red.
TEST(RenderThumbnail, ShowsTheModelsColours) {
  const Color red{220, 30, 30, 255}, blue{30, 60, 220, 255};
  std::vector<Color> two(12, red);
  // Triangles 6 to 11 are the faces y = side, x = 0 and x = side, so the view must show at least
  // one face from each half of the list.
  std::fill(two.begin() + 6, two.end(), blue);
  const struct {
    std::vector<Color> faces;
    bool red, blue, grey;
  } cases[] = {{two, true, true, false}, {std::vector<Color>(12, red), true, false, false}, {{}, false, false, true}};
  for (const auto& c : cases) {
    const Image image = Decode(RenderThumbnail(CubeDocument(c.faces), {128, 128, ThumbnailView::ThreeQuarter}));
    bool reddish = false, bluish = false, greyish = false;
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint8_t* p = image.At(x, y);
        if (p[3] != 255) continue;
        // Ratios survive shading that scales the channels together: red at half brightness is
        // (110, 15, 15), and 110 is still above 2 * 15.
        reddish |= p[0] > 2 * p[1] && p[0] > 2 * p[2];
        bluish |= p[2] > 2 * p[0] && p[2] > p[1];
        greyish |= std::abs(p[0] - p[1]) < 8 && std::abs(p[1] - p[2]) < 8;
      }
    }
    EXPECT_EQ(reddish, c.red);
    EXPECT_EQ(bluish, c.blue);
    EXPECT_EQ(greyish, c.grey);
  }
}

// A large picture is drawn band by band, each band skipping the runs of
// triangles that do not reach it: a flat square grid seen from the top must
// still cover its whole square, with no row left out.
TEST(RenderThumbnail, LargePictureHasNoGapsBetweenBands) {
  Mesh grid;
  constexpr uint32_t n = 300;  // 180,000 triangles in rows: runs reach a few bands each
  for (uint32_t i = 0; i <= n; ++i) {
    for (uint32_t j = 0; j <= n; ++j) grid.vertices.push_back({float(j), float(i), 0});
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t a = i * (n + 1) + j;
      grid.triangles.push_back({a, a + 1, a + n + 2});
      grid.triangles.push_back({a, a + n + 2, a + n + 1});
    }
  }
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("grid", std::move(grid)));
  const Image image = Decode(RenderThumbnail(b.Build(), {1500, 1500, ThumbnailView::Top}));
  // The square spans pixels 60 to 1439 (a 4 % margin of 1500 each side).
  for (uint32_t y = 62; y < 1438; ++y) {
    for (uint32_t x = 62; x < 1438; ++x) {
      ASSERT_EQ(image.At(x, y)[3], 255) << "a gap at pixel " << x << ", " << y;
    }
  }
  const Box box = DrawnBox(image);
  EXPECT_NEAR(box.y0, 60, 1);
  EXPECT_NEAR(box.y1, 1439, 1);
}

// Triangles are shared out in runs to whichever thread is free: the picture
// must not depend on which thread drew what.
TEST(RenderThumbnail, SameBytesOnAnyThreadCount) {
  DocumentBuilder b;
  Mesh grid;
  constexpr uint32_t n = 300;  // 180,000 triangles: several runs
  for (uint32_t i = 0; i <= n; ++i) {
    for (uint32_t j = 0; j <= n; ++j) grid.vertices.push_back({float(i), float(j), float(std::sin(i * 0.1) * 5)});
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t a = i * (n + 1) + j;
      grid.triangles.push_back({a, a + n + 1, a + 1});
      grid.triangles.push_back({a + 1, a + n + 1, a + n + 2});
    }
  }
  // Two cubes in one place, one drawn before the grid and one after it,
  // in different runs: every sample of them a tie between two colours,
  // which the first cube must win.
  const auto add_cube = [&b](Color color) {
    const uint32_t cube = b.AddMeshObject("cube", Cube(40));
    b.SetFaceColors(cube, std::vector<Color>(12, color));
    b.AddBuildItem(cube);
  };
  add_cube({220, 30, 30, 255});
  b.AddBuildItem(b.AddMeshObject("grid", std::move(grid)));
  add_cube({30, 60, 220, 255});
  const Document doc = b.Build();
  const int before = omp_get_max_threads();
  omp_set_num_threads(1);
  const std::vector<uint8_t> one = RenderThumbnail(doc);
  for (const int threads : {2, 3}) {
    omp_set_num_threads(threads);
    EXPECT_EQ(RenderThumbnail(doc), one) << threads << " threads";
  }
  omp_set_num_threads(before);
  const Image image = Decode(one);
  bool red = false, blue = false;
  for (size_t at = 0; at < image.rgba.size(); at += 4) {
    red |= image.rgba[at] > 2 * image.rgba[at + 2];
    blue |= image.rgba[at + 2] > 2 * image.rgba[at];
  }
  EXPECT_TRUE(red);
  EXPECT_FALSE(blue) << "the second cube won a tie";
}

// Components are drawn where the build puts them: two cubes, one through
// nested components, drawn as when build items place them directly. The
// document need not validate: a build item or component naming no object is
// passed over.
TEST(RenderThumbnail, DrawsComponentsWherePlacedAndPassesOverMissingObjects) {
  const Transform where = Transform::Translation(5, -3, 1);
  DocumentBuilder direct;
  const uint32_t small = direct.AddMeshObject("cube", Cube(20));
  direct.AddBuildItem(small, where);
  direct.AddBuildItem(small);
  const std::vector<uint8_t> expected = RenderThumbnail(direct.Build());

  Transform half;
  half.m[0] = half.m[4] = half.m[8] = 0.5f;
  DocumentBuilder b;
  const uint32_t large = b.AddMeshObject("cube", Cube(40));
  const uint32_t inner = b.AddComponentObject("inner", {{large, half}});
  const uint32_t outer = b.AddComponentObject("outer", {{inner, Transform::Translation(5, 0, 0)}});
  b.AddBuildItem(outer, Transform::Translation(0, -3, 1));
  b.AddBuildItem(inner);
  Document nested = b.Build();
  EXPECT_EQ(RenderThumbnail(nested), expected);
  nested.build_items.push_back({99, where, "", ""});
  nested.objects[1].components.push_back({98, where});
  EXPECT_EQ(RenderThumbnail(nested), expected);
}

// Nested components that place a cube 2^40 times are refused before any
// place is drawn.
TEST(RenderThumbnail, RefusesABuildThatPlacesMoreVerticesThanIndicesReach) {
  DocumentBuilder b;
  uint32_t id = b.AddMeshObject("cube", Cube(10));
  for (int level = 0; level < 40; ++level) id = b.AddComponentObject("twice", {{id, {}}, {id, Transform::Translation(1, 0, 0)}});
  b.AddBuildItem(id);
  try {
    RenderThumbnail(b.Build());
    ADD_FAILURE() << "drawn";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "the build places 8796093022208 vertices, more than uint32 indices reach (4294967296)");
  }
}

TEST(RenderThumbnail, RefusesSizesAndViewsOutOfRange) {
  const Document doc = CubeDocument();
  const struct {
    ThumbnailOptions options;
    std::string message;
  } cases[] = {
      {{0, 256, ThumbnailView::Top}, "thumbnail width must be from 1 to 4096, got 0"},
      {{256, 4097, ThumbnailView::Top}, "thumbnail height must be from 1 to 4096, got 4097"},
      {{256, 256, static_cast<ThumbnailView>(7)}, "thumbnail view must be ThreeQuarter, Top or Front, got 7"},
  };
  for (const auto& c : cases) {
    try {
      RenderThumbnail(doc, c.options);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "no InputError for " << c.message;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace ovelund_3mf
