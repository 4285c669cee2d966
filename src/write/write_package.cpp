// The write driver: whole entries first, then the streamed model parts, then the directory.
#include "write/write_package.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "format/part_names.hpp"
#include "serialize/line_progress.hpp"
#include "serialize/model_xml.hpp"
#include "serialize/opc.hpp"
#include "watermark/embed.hpp"
#include "write/model_entry.hpp"
#include "write/package_thumbnail.hpp"
#include "write/prusa_colors.hpp"
#include "zip/zip_writer.hpp"

namespace ovelund_3mf::detail {

namespace {

// Everything a model part needs besides its document: the ZIP writer, the
// layout options, the rotation stream of the whole document and the progress
// count of the whole package.
struct ModelPartSink {
  StreamingZipWriter& writer;
  const WriteOptions& options;
  const std::vector<uint8_t>& rotation;
  LineProgress& progress;
  const SlicerProject* slicer;  // for the root model part

  // Streams one model part of `doc`, whose first triangle is triangle
  // `rotation_base` of the whole document.
  void Write(const std::string& name, const Document& doc, ModelPartKind kind,
             size_t rotation_base) const {
    ModelPartOptions part;
    part.kind = kind;
    part.compact_xml = options.compact_xml;
    part.vertex_precision = options.vertex_precision;
    part.rotation = {rotation.empty() ? nullptr : rotation.data(), rotation.size(), rotation_base,
                     options.watermark.anchor == WatermarkAnchor::Geometry};
    part.progress = &progress;
    if (kind == Root) part.slicer = slicer;
    WriteModelEntry(writer, name, doc, part);
  }
};

// The vertex and triangle lines of every model part: each object's are written once.
uint64_t ModelLineCount(const Document& doc) {
  uint64_t lines = 0;
  for (const Object& object : doc.objects) {
    lines += object.mesh.vertices.size() + object.mesh.triangles.size();
  }
  return lines;
}

// Adds the ids of the material groups that `object` names, at object level or
// per triangle.
void CollectGroupIds(const Object& object, std::unordered_set<uint32_t>& ids) {
  if (object.pid) ids.insert(*object.pid);
  bool have_last = false;
  uint32_t last = 0;
  for (const TriangleProperty& property : object.mesh.triangle_properties) {
    // Neighbouring triangles mostly share their group; skip the repeats cheaply.
    if (have_last && property.pid == last) continue;
    ids.insert(property.pid);
    last = property.pid;
    have_last = true;
  }
}

// The document that one external model part is written from: the settings of
// `doc`, the chosen objects, and the material and colour groups those objects
// name (in the order of `doc`), so that every reference resolves inside the part.
Document ReducedDocument(const Document& doc, const Object* first, size_t count) {
  Document reduced;
  reduced.unit = doc.unit;
  reduced.language = doc.language;
  reduced.custom_namespaces = doc.custom_namespaces;
  reduced.production = doc.production;
  reduced.objects.assign(first, first + count);
  if (doc.base_material_groups.empty() && doc.color_groups.empty()) return reduced;

  std::unordered_set<uint32_t> used;
  for (const Object& object : reduced.objects) CollectGroupIds(object, used);
  for (const BaseMaterialGroup& group : doc.base_material_groups) {
    if (used.contains(group.id)) reduced.base_material_groups.push_back(group);
  }
  for (const ColorGroup& group : doc.color_groups) {
    if (used.contains(group.id)) reduced.color_groups.push_back(group);
  }
  return reduced;
}

// Production split: every object in "3D/Objects/object_1.model".
void WriteMergedObjectPart(const ModelPartSink& sink, const Document& doc) {
  const Document reduced = ReducedDocument(doc, doc.objects.data(), doc.objects.size());
  sink.Write(ObjectPartPath(1), reduced, External, 0);
}

// Production split: mesh object n in "3D/Objects/object_<n>.model", keeping
// one triangle numbering across the parts. Component objects are in the root
// model and have no triangles of their own.
void WriteObjectParts(const ModelPartSink& sink, const Document& doc) {
  size_t rotation_base = 0;
  for (size_t i = 0; i < doc.objects.size(); ++i) {
    const std::optional<size_t> number = ObjectPartNumber(doc, i);
    if (!number) continue;
    const Document reduced = ReducedDocument(doc, &doc.objects[i], 1);
    sink.Write(ObjectPartPath(*number), reduced, External, rotation_base);
    rotation_base += doc.objects[i].mesh.triangles.size();
  }
}

}  // namespace

WatermarkFit WritePackage(StreamingZipWriter& writer, const Document& doc, const WriteOptions& options) {
  std::optional<PrusaColors> prusa;
  if (options.slicer_colors == SlicerColors::PrusaSlicer) prusa = PlanPrusaColors(doc);
  std::vector<OpcPart> generated;
  if (prusa) generated.push_back(prusa->settings_part);
  const std::optional<Thumbnail> rendered = RenderedPackageThumbnail(doc, options);
  for (const OpcPart& part : BuildOpcParts(doc, generated, rendered ? &*rendered : nullptr)) {
    writer.WriteWholeEntry(part.path_in_zip, part.data);
  }

  const watermark_impl::EmbeddedFrame frame = watermark_impl::EmbedFrame(doc, options.watermark);
  const std::vector<uint8_t>& rotation = frame.rows;

  LineProgress progress(options.progress, ModelLineCount(doc));
  const ModelPartSink sink{writer, options, rotation, progress, prusa ? &prusa->project : nullptr};
  if (!doc.production.enabled) {
    sink.Write(std::string(kRootModelPath), doc, Root, 0);
  } else if (doc.production.merge_objects) {
    WriteMergedObjectPart(sink, doc);
  } else {
    WriteObjectParts(sink, doc);
  }
  writer.Finalize();
  progress.Finish();
  return watermark_impl::FitOf(frame.plan, options.watermark);
}

}  // namespace ovelund_3mf::detail
