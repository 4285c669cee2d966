// The sample documents and write options shared by the sample writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "ovelund_3mf/ovelund_3mf.hpp"

namespace ovelund_3mf::samples {

// A 10 mm cube: 8 vertices, 12 outward-facing triangles.
inline Mesh Cube() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0},
                {0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
  m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                 {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return m;
}

// A tetrahedron: 4 vertices, 4 triangles.
inline Mesh Tetrahedron() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {0, 0, 8}};
  m.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  return m;
}

// A wavy surface of n x n quads: (n + 1)^2 vertices, 2 n^2 triangles.
inline Mesh Grid(uint32_t n) {
  Mesh m;
  for (uint32_t y = 0; y <= n; ++y) {
    for (uint32_t x = 0; x <= n; ++x) {
      const float z = static_cast<float>((x * 7 + y * 13) % 17) * 0.05f;
      m.vertices.push_back({static_cast<float>(x) * 0.5f, static_cast<float>(y) * 0.5f, z});
    }
  }
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const uint32_t a = y * (n + 1) + x;
      const uint32_t b = a + n + 1;
      m.triangles.push_back({a, a + 1, b + 1});
      m.triangles.push_back({a, b + 1, b});
    }
  }
  return m;
}

inline const std::vector<uint8_t> kThumbnail = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                         's',  'a', 'm', 'p', 'l',  'e'};

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline std::string RepeatedNotes() {
  std::string notes;
  for (int i = 0; i < 400; ++i) notes += "Printed with 0.2 mm layers at 210 C.\n";
  return notes;
}

// Cube "Cube" (id 1) with model metadata Title and Designer and one object
// metadata entry; one build item.
inline DocumentBuilder CubeBuilder() {
  DocumentBuilder b;
  const uint32_t id = b.AddMeshObject("Cube", Cube());
  b.AddObjectMetadata(id, "Finish", "matte");
  b.AddMetadata("Title", "Sample cube");
  b.AddMetadata("Designer", "ovelund_3mf samples");
  b.AddBuildItem(id, Transform::Translation(5, 5, 0));
  return b;
}

// The cube with a thumbnail, a custom part with its relationship and a content type.
inline Document CubeWithExtras(const std::string& notes) {
  DocumentBuilder b = CubeBuilder();
  b.SetThumbnail(kThumbnail, "image/png");
  b.AddCustomPart({"/Metadata/notes.txt", "", Bytes(notes)});
  b.AddCustomRelationship({"", "rel-notes", "http://example.com/3mf/notes", "/Metadata/notes.txt"});
  b.AddCustomContentType({".TXT", "text/plain"});
  return b.Build();
}

// Group 1 (three colours); cube 2 painted per triangle, tetrahedron 3 with an
// object-level material.
inline Document MaterialsDocument() {
  DocumentBuilder b;
  const uint32_t group = b.AddBaseMaterialGroup(
      {{"Red", Color::FromHex("#FF0000")}, {"Green", Color::FromHex("#00FF00")},
       {"Blue", Color::FromHex("#0000FF80")}});
  Mesh painted = Cube();
  for (uint32_t i = 0; i < painted.triangles.size(); ++i) {
    painted.triangle_properties.push_back({group, i % 3, (i + 1) % 3, (i + 2) % 3});
  }
  const uint32_t cube = b.AddMeshObject("Painted cube", std::move(painted));
  const uint32_t tetra = b.AddMeshObject("Green tetrahedron", Tetrahedron(), group, 1);
  b.AddBuildItem(cube);
  b.AddBuildItem(tetra, Transform::Translation(20, 0, 0), "TET-1");
  return b.Build();
}

// Cube 1 used twice by component object 2, which is built.
inline Document ComponentsDocument() {
  DocumentBuilder b;
  const uint32_t cube = b.AddMeshObject("Cube", Cube());
  const uint32_t pair = b.AddComponentObject(
      "Pair", {{cube, Transform{}}, {cube, Transform::Translation(15, 0, 0)}});
  b.AddBuildItem(pair);
  return b.Build();
}

// Group 1; cube 2 (material 0), tetrahedron 3 and grid 4 (painted per
// triangle), with UUIDs, external metadata and transforms, split for production.
inline Document ProductionDocument(bool merge) {
  DocumentBuilder b;
  const uint32_t group =
      b.AddBaseMaterialGroup({{"Steel", Color::FromHex("#808080")}, {"Brass", Color::FromHex("#B5A642")}});
  Mesh grid = Grid(6);
  for (uint32_t i = 0; i < grid.triangles.size(); ++i) {
    grid.triangle_properties.push_back({group, i % 2, i % 2, i % 2});
  }
  const uint32_t cube = b.AddMeshObject("Cube", Cube(), group, 0);
  const uint32_t tetra = b.AddMeshObject("Tetrahedron", Tetrahedron());
  const uint32_t plate = b.AddMeshObject("Plate", std::move(grid));
  b.SetComponentTransform(tetra, Transform::Translation(20, 0, 0));
  b.SetComponentTransform(plate, Transform::Translation(0, 20, 0));
  b.SetObjectUUID(cube, "0b7e6a10-0000-4000-8000-000000000001");
  b.SetObjectUUID(tetra, "0b7e6a10-0000-4000-8000-000000000002");
  b.SetObjectUUID(plate, "0b7e6a10-0000-4000-8000-000000000003");
  for (uint32_t id : {cube, tetra, plate}) b.AddBuildItem(id);
  b.AddMetadata("Title", "Production sample");
  b.EnableProduction(Transform::Translation(1, 2, 3));
  b.SetProductionMergeObjects(merge);
  b.AddExternalModelMetadata("Designer", "ovelund_3mf samples");
  return b.Build();
}

// Colour: cube "Faces" (id 1) one colour per face (group 5: two colours),
// tetrahedron "Corners" (id 2) one per vertex (group 6: three), tetrahedron
// "Red" (id 4) coloured whole by group 3 of three colours.
inline Document ColorsDocument() {
  const Color red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 128};
  DocumentBuilder b;
  const uint32_t faces = b.AddMeshObject("Faces", Cube());
  const uint32_t corners = b.AddMeshObject("Corners", Tetrahedron());
  const uint32_t group = b.AddColorGroup({red, green, blue});
  const uint32_t whole = b.AddMeshObject("Red", Tetrahedron(), group, 0);
  std::vector<Color> face_colors;
  for (int i = 0; i < 12; ++i) face_colors.push_back(i < 6 ? red : green);
  b.SetFaceColors(faces, face_colors);
  b.SetVertexColors(corners, std::vector<Color>{red, green, blue, red});
  b.AddBuildItem(faces);
  b.AddBuildItem(corners, Transform::Translation(20, 0, 0));
  b.AddBuildItem(whole, Transform::Translation(40, 0, 0));
  return b.Build();
}

inline WriteOptions PrusaSlicerColors() {
  WriteOptions options;
  options.slicer_colors = SlicerColors::PrusaSlicer;
  return options;
}

// Grid "Grid" (id 1) of n x n quads, one build item.
inline Document GridDocument(uint32_t n) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Grid", Grid(n)));
  b.AddMetadata("Title", "Grid");
  return b.Build();
}

inline WriteOptions Options(WriteOptions::Compression compression, bool compact) {
  WriteOptions options;
  options.compression = compression;
  options.compact_xml = compact;
  return options;
}

inline WriteOptions Watermarked() {
  WriteOptions options;
  options.watermark.payload = Bytes("ovelund sample");
  options.watermark.key = Bytes("sample key");
  return options;
}

struct Sample {
  const char* file;
  Document doc;
  WriteOptions options;
};

// One package of every kind that the independent readers check.
inline std::vector<Sample> ReaderSamples() {
  using C = WriteOptions::Compression;
  std::vector<Sample> samples;
  samples.push_back({"plain.3mf", CubeBuilder().Build(), {}});
  samples.push_back({"thumbnail_custom.3mf", CubeWithExtras("Sample notes.\n"), {}});
  samples.push_back({"materials.3mf", MaterialsDocument(), {}});
  samples.push_back({"components.3mf", ComponentsDocument(), {}});
  samples.push_back({"production_split.3mf", ProductionDocument(false), {}});
  samples.push_back({"production_merged.3mf", ProductionDocument(true), {}});
  samples.push_back(
      {"compact_stored.3mf", CubeWithExtras("Sample notes.\n"), Options(C::Store, true)});
  samples.push_back(
      {"pretty_deflated.3mf", CubeWithExtras(RepeatedNotes()), Options(C::Deflate, false)});
  samples.push_back({"grid.3mf", GridDocument(40), {}});
  samples.push_back({"grid_watermarked.3mf", GridDocument(40), Watermarked()});
  samples.push_back({"large_parallel.3mf", GridDocument(240), {}});
  samples.push_back({"colors.3mf", ColorsDocument(), {}});
  samples.push_back({"prusa_colors.3mf", ColorsDocument(), PrusaSlicerColors()});
  return samples;
}

// The whole of a sample writer's main: writes the samples that `make` gives
// into the directory argv[1], naming each written file on stdout when
// `list_paths`. Returns the exit status.
inline int WriteSamplesMain(int argc, char** argv, std::vector<Sample> (*make)(),
                            bool list_paths) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    for (const Sample& sample : make()) {
      WriteToFile(dir / sample.file, sample.doc, sample.options);
      if (list_paths) std::printf("%s\n", (dir / sample.file).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}

}  // namespace ovelund_3mf::samples
