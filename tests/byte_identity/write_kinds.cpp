// Writes every kind of package from fixed documents, and marks packages of
// this library and of another style, into a directory, so that their bytes can
// be compared with the digests recorded in expected.sha256.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchor_meshes.hpp"
#include "readers/sample_documents.hpp"
#include "watermark_fixtures.hpp"

namespace {

using namespace ovelund_3mf;
using namespace ovelund_3mf::samples;

// Production, optionally merged: cube 1 and tetrahedron 2 placed by component
// object 3, which is built twice; a built mesh 4 beside it, with part numbers,
// a support object and a namespace of the caller's.
Document ProductionWithComponents(bool merge) {
  DocumentBuilder b;
  const uint32_t cube = b.AddMeshObject("Cube", Cube());
  const uint32_t tetra = b.AddMeshObject("Tetrahedron", Tetrahedron());
  const uint32_t pair = b.AddComponentObject(
      "Pair", {{cube, Transform{}}, {tetra, Transform::Translation(15, 0, 0)}});
  const uint32_t plate = b.AddMeshObject("Plate", Grid(5));
  b.SetObjectType(plate, ObjectType::Support);
  b.SetPartNumber(pair, "PAIR-7");
  b.SetObjectUUID(pair, "0b7e6a10-0000-4000-8000-0000000000aa");
  b.AddBuildItem(pair, Transform::Translation(0, 0, 1), "ITEM-1",
                 "0b7e6a10-0000-4000-8000-0000000000bb");
  b.AddBuildItem(pair, Transform::Translation(40, 0, 0));
  b.AddBuildItem(plate);
  b.SetUnit(Unit::Inch);
  b.SetLanguage("de-DE");
  b.AddNamespace("ex", "http://example.com/3mf/extra");
  b.AddMetadata("ex:Note", "caller namespace", "xs:string");
  b.EnableProduction();
  b.SetProductionMergeObjects(merge);
  return b.Build();
}

WriteOptions WatermarkedWith(int repetition) {
  WriteOptions options = Watermarked();
  options.watermark.repetition = repetition;
  return options;
}

WriteOptions Precision(int digits, bool compact) {
  WriteOptions options;
  options.vertex_precision = digits;
  options.compact_xml = compact;
  return options;
}

WriteOptions DeflateLevel(int level) {
  WriteOptions options;
  options.compression = WriteOptions::Compression::Deflate;
  options.deflate_level = level;
  return options;
}

// The readers' samples and further kinds: production with component objects
// and with a watermark, every repetition, precisions, another deflate level.
std::vector<Sample> AllKinds() {
  std::vector<Sample> kinds = ReaderSamples();
  kinds.push_back({"production_components_split.3mf", ProductionWithComponents(false), {}});
  kinds.push_back({"production_components_merged.3mf", ProductionWithComponents(true), {}});
  kinds.push_back({"production_watermarked.3mf", ProductionDocument(false), Watermarked()});
  kinds.push_back({"deflate_level_6.3mf", MaterialsDocument(), DeflateLevel(6)});
  kinds.push_back({"grid_precision_4_compact.3mf", GridDocument(40), Precision(4, true)});
  kinds.push_back({"grid_precision_17.3mf", GridDocument(40), Precision(17, false)});
  kinds.push_back({"grid_watermarked_r1.3mf", GridDocument(40), WatermarkedWith(1)});
  kinds.push_back({"grid_watermarked_r5.3mf", GridDocument(40), WatermarkedWith(5)});
  kinds.push_back({"large_parallel_watermarked.3mf", GridDocument(240), Watermarked()});
  return kinds;
}

WatermarkConfig MarkWith(const char* payload, WatermarkAnchor anchor) {
  WatermarkConfig config;
  config.payload = Bytes(payload);
  config.key = Bytes("marking key");
  config.anchor = anchor;
  return config;
}

// One triangle of the foreign model in the style `i` picks: attribute
// orders, quotes, line breaks, per-vertex properties, a slicer's attribute.
std::string ForeignTriangle(const IndexTriangle& t, size_t i) {
  const std::string v1 = std::to_string(t.v1), v2 = std::to_string(t.v2), v3 = std::to_string(t.v3);
  switch (i % 6) {
    case 0: return "<triangle v1=\"" + v1 + "\" v2=\"" + v2 + "\" v3=\"" + v3 + "\"/>\n";
    case 1: return "\t<triangle v3=\"" + v3 + "\" pid=\"1\" v1=\"" + v1 + "\" v2=\"" + v2 + "\"></triangle>\r\n";
    case 2:
      return "<triangle v1=\"" + v1 + "\" v2=\"" + v2 + "\" v3=\"" + v3 + "\" pid=\"1\" p1=\"0\" p2=\"1\" p3=\"2\" />\n";
    case 3: return "<triangle\n  v1=\"00" + v1 + "\"\n  v2=\"" + v2 + "\" v3=\"" + v3 + "\" slic3rpe:mmu_segmentation=\"4\"/>\n";
    case 4: return "<triangle p1=\"2\" v1=\"" + v1 + "\" v2=\"" + v2 + "\" v3=\"" + v3 + "\"/>";
    default: return "<triangle v1='" + v1 + "' v2='" + v2 + "' v3='" + v3 + "'/>\n";
  }
}

// Model text as another tool might write it: other namespaces, a comment,
// escaped text, vertices in another attribute order now and then.
std::string ForeignModel(const Mesh& mesh, const std::string& object_id) {
  std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made elsewhere -->\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
      "xmlns:slic3rpe=\"http://schemas.slic3r.org/3mf/2017/06\">\n"
      " <metadata name=\"Application\">Other &amp; tool</metadata>\n"
      " <resources>\n  <basematerials id=\"1\"><base name=\"a\" displaycolor=\"#FF0000\"/>"
      "<base name=\"b\" displaycolor=\"#00FF00\"/><base name=\"c\" displaycolor=\"#0000FF\"/></basematerials>\n"
      "  <object id=\"" + object_id + "\" type=\"model\">\n   <mesh>\n    <vertices>\n";
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    const Vec3f& v = mesh.vertices[i];
    const std::string x = std::to_string(v.x), y = std::to_string(v.y), z = std::to_string(v.z);
    xml += i % 7 == 3 ? "     <vertex z=\"" + z + "\" x=\"" + x + "\" y=\"" + y + "\"></vertex>\n"
                      : "     <vertex x=\"" + x + "\" y=\"" + y + "\" z=\"" + z + "\"/>\n";
  }
  xml += "    </vertices>\n    <triangles>\n";
  for (size_t i = 0; i < mesh.triangles.size(); ++i) xml += ForeignTriangle(mesh.triangles[i], i);
  xml += "    </triangles>\n   </mesh>\n  </object>\n </resources>\n"
         " <build><item objectid=\"" + object_id + "\"/></build>\n</model>\n";
  return xml;
}

// A package of another tool: a root model and an object part, stored and
// deflated entries, a ZIP64 directory record and an archive comment.
std::vector<uint8_t> ForeignPackage() {
  using watermark_test::HandZip;
  HandZip zip;
  zip.Stored("[Content_Types].xml",
             "<?xml version=\"1.0\"?><Types><Default Extension=\"model\" "
             "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>");
  zip.Deflated("Metadata/Slic3r_PE.config", "; layer_height = 0.2\n; nozzle_diameter = 0.4\n");
  zip.Deflated("3D/Objects/object_2.model", ForeignModel(Grid(12), "2"));
  zip.Deflated("3D/3dmodel.model", ForeignModel(Grid(20), "1"));
  zip.Stored("Metadata/thumbnail.png", "\x89PNG\r\n\x1A\nnot really a picture").zip64 = true;
  zip.Stored("_rels/.rels", "<Relationships/>");
  return zip.Build({std::nullopt, false, "written elsewhere"});
}

// Two grids, each in an object part of its own, with enough triangles for a payload.
Document GridsForProduction() {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Grid 12", Grid(12)));
  b.AddBuildItem(b.AddMeshObject("Grid 10", Grid(10)), Transform::Translation(10, 0, 0));
  b.EnableProduction();
  return b.Build();
}

std::vector<uint8_t> Written(const Document& doc, const WriteOptions& options = {}) {
  return WriteToBuffer(doc, options);
}

void Save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Packages marked after they were written: this library's (both anchors, a
// production package, a marked one marked again, an empty payload, a part
// large enough to be inflated ahead) and another tool's.
void WriteMarkedKinds(const std::filesystem::path& dir) {
  const auto index = WatermarkAnchor::Index;
  const auto geometry = WatermarkAnchor::Geometry;
  const std::vector<uint8_t> grid = Written(GridDocument(40));
  Save(dir / "marked_index.3mf", WatermarkPackage(grid, MarkWith("mark 1", index)));
  Save(dir / "marked_geometry.3mf", WatermarkPackage(grid, MarkWith("mark 2", geometry)));
  Save(dir / "marked_empty_payload.3mf", WatermarkPackage(grid, MarkWith("", index)));
  Save(dir / "marked_again.3mf",
       WatermarkPackage(Written(GridDocument(40), Watermarked()), MarkWith("mark 3", index)));
  Save(dir / "marked_production.3mf",
       WatermarkPackage(Written(GridsForProduction()), MarkWith("mark 4", index)));
  Save(dir / "marked_large.3mf",
       WatermarkPackage(Written(GridDocument(300)), MarkWith("mark 5", geometry)));
  const std::vector<uint8_t> foreign = ForeignPackage();
  Save(dir / "marked_foreign_index.3mf", WatermarkPackage(foreign, MarkWith("mark 6", index)));
  Save(dir / "marked_foreign_geometry.3mf", WatermarkPackage(foreign, MarkWith("mark 7", geometry)));
  Save(dir / "foreign_source.3mf", foreign);
  // A scan-like sphere, whose carriers do not lie in a row: the geometry
  // anchor spreads its frame, written and marked.
  DocumentBuilder builder;
  builder.AddBuildItem(builder.AddMeshObject("Scan", ovelund_3mf::testing::ScanSphere(4, 0.04)));
  const Document sphere = builder.Build();
  WriteOptions spread;
  spread.watermark = MarkWith("mark 9, spread over a scan", geometry);
  Save(dir / "spread_written.3mf", Written(sphere, spread));
  Save(dir / "spread_marked.3mf", WatermarkPackage(Written(sphere), MarkWith("mark 10", geometry)));
  // Through the file function, in place.
  Save(dir / "marked_in_place.3mf", grid);
  WatermarkFile(dir / "marked_in_place.3mf", dir / "marked_in_place.3mf", MarkWith("mark 8", geometry));
}

}  // namespace

int main(int argc, char** argv) {
  const int status = WriteSamplesMain(argc, argv, AllKinds, false);
  if (status != 0) return status;
  try {
    WriteMarkedKinds(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
