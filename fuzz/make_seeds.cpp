// Writes the fuzzer's seed corpus: small packages from the library's writer in
// every layout and compression mode, with and without a watermark, a package
// of other forms (parts found through relationships, prefixed elements,
// single quotes), a few bare model and relationships texts, painted triangles
// (as text and as a package), an OBJ mesh, and small hostile archives (zip bombs, a tag
// that never closes, repeated records, many tiny parts, overlapping entries,
// long relationships), and for the reader a package of every kind the
// writer makes (materials, colours, components, thumbnail and custom parts)
// with its root model text alone, and one of parts that repeat ids.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_zip.hpp"
#include "ovelund_3mf/ovelund_3mf.hpp"
#include "readers/sample_documents.hpp"
#include "zip_reader.hpp"
#include "watermark_fixtures.hpp"

namespace {

using namespace ovelund_3mf;

// Builds a repeatable mesh: the same count and salt give the same vertices and triangles on every
// run, so the seeds do not change between runs. The salt sets both the y pattern and the start of
// the triangle sequence.
Mesh SmallMesh(size_t triangles, uint32_t salt) {
  Mesh mesh;
  const uint32_t vertices = 64;
  for (uint32_t i = 0; i < vertices; ++i) {
    mesh.vertices.push_back({static_cast<float>(i), static_cast<float>((i * salt) % 7), 0.5f});
  }
  uint32_t state = salt;
  for (size_t t = 0; t < triangles; ++t) {
    state = state * 1664525u + 1013904223u;
    const uint32_t a = (state >> 10) % vertices;
    // The modulo binds before the additions, so b lies 1 to 62 places after a on the ring of 64
    // vertices and cannot equal it. With salt 3 the first state is 1018897798, giving a = 9, an
    // offset of 1 + 41, b = 51 and c = 52.
    const uint32_t b = (a + 1 + (state >> 20) % (vertices - 2)) % vertices;
    const uint32_t c = (b + 1) % vertices == a ? (b + 2) % vertices : (b + 1) % vertices;
    mesh.triangles.push_back({a, b, c});
  }
  return mesh;
}

// Root leaves the production split off; the other two turn it on and differ only in the merge
// flag.
enum class Layout { Root, Merged, PerObject };

Document MakeDocument(Layout layout, const std::vector<size_t>& counts) {
  DocumentBuilder builder;
  uint32_t salt = 3;
  // The salt grows by one per object, so objects with equal counts still get different meshes. The
  // id returned for the mesh feeds the build item directly.
  for (size_t count : counts) builder.AddBuildItem(builder.AddMeshObject("m", SmallMesh(count, salt++)));
  if (layout != Layout::Root) {
    builder.EnableProduction();
    builder.SetProductionMergeObjects(layout == Layout::Merged);
  }
  return builder.Build();
}

constexpr const char* kCore = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

// Model text under a core prefix, with single quotes and white space around
// '=', and an element of another namespace among the triangles.
std::string FormsModel(const Mesh& mesh) {
  // The comment ahead of the root holds a tag that looks like the root, so a reader that searches
  // for text instead of skipping comments starts in the wrong place.
  std::string text = "<?xml version=\"1.0\"?>\n<!-- <m:model> -->\n<m:model xmlns:m='" + std::string(kCore) +
                     "' xmlns:x=\"http://example.com/x\"><m:resources><m:object id=\"1\"><m:mesh><m:vertices>";
  for (const Vec3f& v : mesh.vertices) {
    text += "<m:vertex x='" + std::to_string(v.x) + "' y = \"" + std::to_string(v.y) + "\" z=\"" + std::to_string(v.z) + "\"/>";
  }
  text += "</m:vertices><m:triangles>";
  for (const IndexTriangle& t : mesh.triangles) {
    // Each real triangle is followed by one named "triangle" in another namespace. Only the prefix
    // binding tells them apart; matching local names alone would double the count.
    text += "<m:triangle v1='" + std::to_string(t.v1) + "'\tv2 =\"" + std::to_string(t.v2) + "\" v3=\"" +
            std::to_string(t.v3) + "\"/><x:triangle v1=\"0\" v2=\"1\" v3=\"2\"/>";
  }
  return text + "</m:triangles></m:mesh></m:object></m:resources><m:build/></m:model>";
}

// The target goes in unescaped, so it must hold no quote, ampersand or angle bracket.
std::string ModelRelationships(const std::string& target) {
  return "<Relationships><Relationship Id=\"r\" Target=\"" + target +
         "\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
}

// A root model under another name that "_rels/.rels" names, and an object
// part the root's relationships name.
std::vector<uint8_t> FormsPackage() {
  watermark_test::HandZip zip;
  zip.Stored("_rels/.rels", ModelRelationships("/Models/main.model"));
  // This target has no leading slash, so it resolves against the folder of the source part: from
  // /Models/main.model it gives /Models/Objects/a.model, the last entry added below.
  zip.Stored("Models/_rels/main.model.rels", ModelRelationships("Objects/a.model"));
  zip.Stored("Models/main.model", FormsModel(SmallMesh(60, 5)));
  zip.Deflated("Models/Objects/a.model", FormsModel(SmallMesh(70, 7)));
  return zip.Build();
}

// For the reader: a root model placing object 1 of two parts that each
// number their resources from 1, and namespaces declared below the model
// element.
std::vector<uint8_t> OwnIdsPackage() {
  const std::string production = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
  const std::string material = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";
  const std::string root = std::string("<model xmlns=\"") + kCore + "\" xmlns:p=\"" + production +
                           "\" requiredextensions=\"p\"><resources><object id=\"1\"><components>"
                           "<component p:path=\"/3D/a.model\" objectid=\"1\"/><component p:path=\"/3D/b.model\" "
                           "objectid=\"1\"/></components></object></resources><build><item objectid=\"1\"/></build></model>";
  const auto part = [&](const std::string& colour) {
    return std::string("<model xmlns=\"") + kCore + "\"><resources><m:colorgroup xmlns:m=\"" + material +
           "\" id=\"2\"><m:color color=\"" + colour + "\"/></m:colorgroup><object id=\"1\" pid=\"2\" pindex=\"0\">"
           "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" "
           "y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh>"
           "</object></resources><build/></model>";
  };
  watermark_test::HandZip zip;
  zip.Stored("[Content_Types].xml",
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
             "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>");
  zip.Stored("_rels/.rels", ModelRelationships("/3D/3dmodel.model"));
  zip.Stored("3D/3dmodel.model", root);
  zip.Stored("3D/a.model", part("#FF0000"));
  zip.Deflated("3D/b.model", part("#00FF00"));
  return zip.Build();
}

// A model of split painted triangles, in every painting attribute, some of
// them unreadable.
std::vector<uint8_t> PaintedPackage() {
  // Each entry starts with a space because it is appended right after the closing quote of v3. The
  // empty last entry leaves every sixth triangle unpainted.
  const std::vector<std::string> paintings = {
      " slic3rpe:mmu_segmentation=\"485\"", " slic3rpe:custom_supports=\"1C4803\"", " paint_color='4804853'",
      " paint_seam=\"40C8A\" paint_supports=\"8\"", " slic3rpe:custom_seam=\"48D\"", ""};
  std::string model = "<model xmlns:slic3rpe=\"http://schemas.slic3r.org/3mf/2017/06\"><mesh><vertices>";
  for (uint32_t i = 0; i < 40; ++i) {
    model += "<vertex x=\"" + std::to_string(i % 8) + "\" y=\"" + std::to_string(i / 8) + "\" z=\"" +
             std::to_string(i % 3) + "\"/>";
  }
  model += "</vertices><triangles>";
  for (uint32_t t = 0; t < 120; ++t) {
    // Keeping a at 37 or below keeps a + 2 within the 40 vertices. Even t gives a, a+1, a+2 and
    // odd t gives a, a+2, a+1, so the winding alternates. Corners repeat after 38 triangles, but
    // the painting has by then moved on by two entries.
    const uint32_t a = t % 38;
    model += "<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(a + 1 + t % 2) + "\" v3=\"" +
             std::to_string(a + 2 - t % 2) + "\"" + paintings[t % paintings.size()] + "/>";
  }
  model += "</triangles></mesh></model>";
  watermark_test::HandZip zip;
  zip.Deflated("3D/3dmodel.model", model);
  return zip.Build();
}

// Replaces a file of the same name. The directory must already exist, and binary mode keeps
// newline bytes in the archives from being translated on Windows.
void Save(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> key = {'f', 'u', 'z', 'z', ' ', 'k', 'e', 'y'};

  const Layout layouts[] = {Layout::Root, Layout::Merged, Layout::PerObject};
  const WriteOptions::Compression modes[] = {WriteOptions::Compression::Store,
                                             WriteOptions::Compression::Auto};
  int n = 0;
  for (Layout layout : layouts) {
    for (auto mode : modes) {
      for (int rep : {1, 3}) {
        WriteOptions options;
        options.compression = mode;
        options.watermark = {{'s', 'e', 'e', 'd'}, rep == 1 ? std::vector<uint8_t>{} : key, rep};
        Save(dir, "package_" + std::to_string(n++) + ".3mf",
             WriteToBuffer(MakeDocument(layout, {60, 70, 50}), options));
      }
    }
  }
  WriteOptions truncated;
  truncated.compression = WriteOptions::Compression::Store;
  truncated.watermark = {std::vector<uint8_t>(40, 'x'), key, 3};
  Save(dir, "truncated.3mf", WriteToBuffer(MakeDocument(Layout::Root, {120}), truncated));
  Save(dir, "plain.3mf", WriteToBuffer(MakeDocument(Layout::Root, {10})));
  // The reader's seeds: a package of every kind the writer makes, the large grids left out.
  for (const samples::Sample& sample : samples::ReaderSamples()) {
    if (std::string(sample.file).starts_with("grid") || std::string(sample.file).starts_with("large")) continue;
    const std::vector<uint8_t> package = WriteToBuffer(sample.doc, sample.options);
    Save(dir, std::string("read_") + sample.file, package);
    // The root model alone, for the read fuzzer's model-text mode.
    const std::string model = zip_test::EntryText(package, "3D/3dmodel.model");
    Save(dir, std::string("read_") + sample.file + ".model", std::vector<uint8_t>(model.begin(), model.end()));
  }

  const std::string text =
      "<triangles>\n<triangle v1=\"1\" v2=\"2\" v3=\"3\"/>\n<triangle\tv3=\"4\" v1=\"5\" v2=\"6\" "
      "pid=\"1\" p1=\"0\"/>\n<triangle v1=\"4294967299\" v2=\"\" v3=\"1\"/>\n</triangles>\n<triangle v1=\"7\"";
  Save(dir, "triangles.xml", std::vector<uint8_t>(text.begin(), text.end()));
  const std::string forms = FormsModel(SmallMesh(8, 9));
  Save(dir, "forms.xml", std::vector<uint8_t>(forms.begin(), forms.end()));
  const std::string relationships = ModelRelationships("../Parts/./a.model");
  Save(dir, "relationships.xml", std::vector<uint8_t>(relationships.begin(), relationships.end()));
  Save(dir, "forms.3mf", FormsPackage());
  Save(dir, "read_own_ids.3mf", OwnIdsPackage());

  const std::string painted =
      "<triangles>\n<triangle v1=\"1\" v2=\"2\" v3=\"3\" slic3rpe:mmu_segmentation=\"485\"/>\n"
      "<triangle v1=\"2\" v2=\"3\" v3=\"4\" slic3rpe:custom_supports=\"1C4803\" paint_seam='40C8A'/>\n"
      "<triangle v1=\"3\" v2=\"4\" v3=\"5\" paint_color = \"4804853\" slic3rpe:custom_seam=\"48D\"/>\n</triangles>\n";
  Save(dir, "painted.xml", std::vector<uint8_t>(painted.begin(), painted.end()));
  Save(dir, "painted.3mf", PaintedPackage());

  const std::string obj =
      "mtllib a.mtl\n# fans, relative corners, materials and comments\no part\nv 0 0 0 1 0 0\n"
      "v 1 0 0\nv 1 1 0\nv 0 1 0\t\r\nvt 0 0\nusemtl red\nusemtl blue\nf 1 2 3 4 # a quad\n"
      "g side\nusemtl\nf -1 -2/1 -3//1\nv 0 0 1\nusemtl red\nf\t1/1/1 2 3 4 5\r\n";
  Save(dir, "mesh.obj", std::vector<uint8_t>(obj.begin(), obj.end()));

  constexpr uint64_t kMiB = uint64_t{1} << 20;
  Save(dir, "hostile_bomb.3mf", hostile_zip::TriangleBomb(kMiB));
  Save(dir, "hostile_unclosed.3mf", hostile_zip::UnclosedTag(kMiB));
  Save(dir, "hostile_records.3mf", hostile_zip::RepeatedRecords(kMiB, 40));
  Save(dir, "hostile_many_records.3mf", hostile_zip::ManyRecordsOneEntry(2000));
  Save(dir, "hostile_tiny_parts.3mf", hostile_zip::ManyTinyParts(500));
  Save(dir, "hostile_overlap.3mf", hostile_zip::OverlappingEntries(kMiB, 64));
  Save(dir, "hostile_relationships.3mf", hostile_zip::LongRelationships(64 * 1024));
  return 0;
}
