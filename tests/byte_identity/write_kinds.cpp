// Writes every kind of package from fixed documents into a directory, so that
// their bytes can be compared with the digests recorded in expected.sha256.
#include <vector>

#include "readers/sample_documents.hpp"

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

}  // namespace

int main(int argc, char** argv) { return WriteSamplesMain(argc, argv, AllKinds, false); }
