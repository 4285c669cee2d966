// The model XML writer: streams the text of one 3MF model part to a chunk sink.
#include "serialize/model_xml.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "format/prusa_project.hpp"
#include "format/xml_names.hpp"
#include "serialize/mesh_lists.hpp"
#include "serialize/model_start_tag.hpp"
#include "serialize/model_vocabulary.hpp"
#include "serialize/text.hpp"

namespace ovelund_3mf::detail {
namespace {

// Nesting levels of the model part's lines.
enum Level { kModel = 0, kTop = 1, kResource = 2, kObjectBody = 3, kMeshList = 4, kMeshLine = 5 };

// WriteStartTag asks this before it adds a namespace of its own: the document's declarations are
// already in the tag, and a second one for the same prefix would be a duplicate attribute.
bool DeclaresPrefix(const std::vector<XmlNamespace>& namespaces, std::string_view prefix) {
  return std::any_of(namespaces.begin(), namespaces.end(),
                     [&](const XmlNamespace& ns) { return ns.prefix == prefix; });
}

// True when the part will carry a "p:UUID" attribute.
bool WritesUuid(const Document& doc, ModelPartKind kind) {
  const auto has_uuid = [](const auto& record) { return !record.uuid.empty(); };
  if (std::any_of(doc.objects.begin(), doc.objects.end(), has_uuid)) return true;
  // An external part gets an empty build element, so UUIDs of build items count for the root part
  // only.
  return kind == Root && std::any_of(doc.build_items.begin(), doc.build_items.end(), has_uuid);
}

// Only the value is escaped; `name` must already be a valid attribute name, which the literals
// passed here are.
void AppendAttribute(std::string& out, std::string_view name, const std::string& value) {
  out.append(" ").append(name).append("=\"").append(EscapeXml(value)).append("\"");
}

// Writes one model part into a staging buffer, element by element.
class ModelPartWriter {
 public:
  // Keeps references to the document, buffer and progress, which must outlive the writer. The
  // rotation is copied, because WriteMesh moves its base forward from mesh to mesh.
  ModelPartWriter(const Document& doc, const ModelPartOptions& options, ModelChunkBuffer& out,
                  LineProgress& progress)
      : doc_(doc),
        kind_(options.kind),
        compact_(options.compact_xml),
        precision_(options.vertex_precision),
        rotation_(options.rotation),
        slicer_(options.slicer),
        out_(out),
        progress_(progress) {}

  // Material and color groups come before the objects because 3MF wants a resource defined ahead
  // of its first use. Objects go out in document order; the rotation stream and the painting list
  // both rely on that order.
  void Write() {
    WriteStartTag();
    WriteMetadata();
    Line(kTop, "<resources>\n");
    for (const BaseMaterialGroup& group : doc_.base_material_groups) WriteBaseMaterials(group);
    for (const ColorGroup& group : doc_.color_groups) WriteColorGroup(group);
    for (size_t i = 0; i < doc_.objects.size(); ++i) WriteObject(doc_.objects[i], PaintingOf(i));
    Line(kTop, "</resources>\n");
    WriteBuild();
    out_.Append("</model>\n");
  }

 private:
  std::string_view Indent(Level level) const {
    // Ten spaces cover the deepest level, kMeshLine: 2 * 5 = 10, the same as kMaxLineIndent. A
    // deeper level would need both enlarged, since substr would cut the indent short and the line
    // buffers are sized by that constant.
    constexpr std::string_view kSpaces = "          ";
    return compact_ ? std::string_view() : kSpaces.substr(0, 2 * static_cast<size_t>(level));
  }

  void Line(Level level, std::string_view text) {
    out_.Append(Indent(level));
    out_.Append(text);
  }

  void WriteStartTag() {
    std::string tag;
    AppendModelTagStart(tag, doc_);
    AppendPrefixedNamespaces(tag, doc_);
    // The document's own namespaces are already in the tag, so each of these three blocks adds one
    // only when the part uses its prefix and the document has not declared it.
    if (WritesUuid(doc_, kind_) && !DeclaresPrefix(doc_.custom_namespaces, kProductionPrefix)) {
      AppendProductionNamespace(tag);
    }
    if (!doc_.color_groups.empty() && !DeclaresPrefix(doc_.custom_namespaces, kMaterialPrefix)) {
      AppendMaterialNamespace(tag);
    }
    if (slicer_ != nullptr && !DeclaresPrefix(doc_.custom_namespaces, kSlic3rPrefix)) {
      tag.append(" xmlns:").append(kSlic3rPrefix).append("=\"").append(kSlic3rNs).append("\"");
    }
    tag.append(">\n");
    out_.Append(tag);
  }

  void WriteMetadata() {
    // An external part carries its own metadata list in place of the document's.
    const auto& entries = kind_ == Root ? doc_.metadata : doc_.production.external_model_metadata;
    std::string lines;
    if (slicer_ != nullptr) AppendMetadataLines(lines, Indent(kTop), SlicerMetadata());
    AppendMetadataLines(lines, Indent(kTop), entries);
    out_.Append(lines);
  }

  void WriteBaseMaterials(const BaseMaterialGroup& group) {
    Line(kResource, "<basematerials id=\"");
    out_.AppendUint32(group.id);
    out_.Append("\">\n");
    for (const BaseMaterial& material : group.materials) {
      std::string line(Indent(kObjectBody));
      line.append("<base");
      AppendAttribute(line, "name", material.name);
      AppendAttribute(line, "displaycolor", material.display_color.ToHex());
      line.append("/>\n");
      out_.Append(line);
    }
    Line(kResource, "</basematerials>\n");
  }

  // The elements carry a literal "m:" prefix, which is bound by the materials namespace that
  // WriteStartTag adds as soon as the document has a color group.
  void WriteColorGroup(const ColorGroup& group) {
    Line(kResource, "<m:colorgroup id=\"");
    out_.AppendUint32(group.id);
    out_.Append("\">\n");
    std::string line;
    for (const Color& color : group.colors) {
      // Assigning rather than building a new string lets every color reuse the same storage.
      line.assign(Indent(kObjectBody));
      line.append("<m:color color=\"");
      AppendRgbaHex(line, color);
      line.append("\"/>\n");
      out_.Append(line);
    }
    Line(kResource, "</m:colorgroup>\n");
  }

  // The extruders object `index` is painted with; empty for none.
  std::span<const uint8_t> PaintingOf(size_t index) const {
    // The painting list may be shorter than the object list. Objects past its end get an empty
    // span, which WriteTriangleLines treats as extruder 0 for each triangle.
    if (slicer_ == nullptr || index >= slicer_->painting.size()) return {};
    return slicer_->painting[index];
  }

  // The project version, and the painting version when a triangle is painted.
  std::vector<Metadata> SlicerMetadata() const {
    // Needs a non-null `slicer_`; WriteMetadata checks that before calling.
    std::vector<Metadata> entries = {{std::string(kSlic3rVersionName), "1", ""}};
    const auto painted = [](const std::vector<uint8_t>& p) { return !p.empty(); };
    // A non-empty list counts as painted whatever extruder numbers it holds.
    if (std::any_of(slicer_->painting.begin(), slicer_->painting.end(), painted)) {
      entries.push_back({std::string(kSlic3rPaintingVersionName), "1", ""});
    }
    return entries;
  }

  void WriteObject(const Object& object, std::span<const uint8_t> painting) {
    WriteObjectStartTag(object);
    if (!object.metadata.empty()) {
      Line(kObjectBody, "<metadatagroup>\n");
      std::string lines;
      AppendMetadataLines(lines, Indent(kMeshList), object.metadata);
      out_.Append(lines);
      Line(kObjectBody, "</metadatagroup>\n");
    }
    // Vertices decide what an object is: with any present the mesh is written and components are
    // ignored. An object with neither gets only its tags and metadata.
    if (!object.mesh.vertices.empty()) {
      WriteMesh(object.mesh, painting);
    } else if (!object.components.empty()) {
      WriteComponents(object.components);
    }
    Line(kResource, "</object>\n");
  }

  void WriteObjectStartTag(const Object& object) {
    std::string tag;
    AppendObjectStartTag(tag, Indent(kResource), object);
    out_.Append(tag);
  }

  void WriteMesh(const MeshView& mesh, std::span<const uint8_t> painting) {
    Line(kObjectBody, "<mesh>\n");
    Line(kMeshList, "<vertices>\n");
    WriteVertexLines(out_, mesh.vertices, Indent(kMeshLine), precision_, progress_);
    Line(kMeshList, "</vertices>\n");
    Line(kMeshList, "<triangles>\n");
    WriteTriangleLines(out_, mesh, Indent(kMeshLine), rotation_, progress_, painting);
    Line(kMeshList, "</triangles>\n");
    Line(kObjectBody, "</mesh>\n");
    // Moves on to the next mesh's bytes in the document-wide stream, so it must follow
    // WriteTriangleLines. Starting from base 0, meshes of 12 and 20 triangles leave the third mesh
    // at base 32.
    rotation_.base += mesh.triangles.size();
  }

  void WriteComponents(const std::vector<Component>& components) {
    Line(kObjectBody, "<components>\n");
    for (const Component& component : components) {
      // Component lines sit one level below "<components>", which is the depth that mesh lists
      // have, hence the level's name.
      std::string line(Indent(kMeshList));
      line.append("<component objectid=\"");
      AppendUint32(line, component.object_id);
      line.append("\"");
      AppendTransformAttribute(line, component.transform);
      line.append("/>\n");
      out_.Append(line);
    }
    Line(kObjectBody, "</components>\n");
  }

  void WriteBuild() {
    // The items to print belong to the root part, but the 3MF core still requires a build element
    // in each model part, so an external one gets it empty.
    if (kind_ == External) {
      Line(kTop, "<build/>\n");
      return;
    }
    Line(kTop, "<build>\n");
    for (const BuildItem& item : doc_.build_items) {
      std::string line(Indent(kResource));
      line.append("<item objectid=\"");
      AppendUint32(line, item.object_id);
      line.append("\"");
      if (!item.partnumber.empty()) AppendAttribute(line, "partnumber", item.partnumber);
      AppendTransformAttribute(line, item.transform);
      // This attribute is the reason WritesUuid looks at the build items of a root part.
      if (!item.uuid.empty()) AppendAttribute(line, "p:UUID", item.uuid);
      line.append("/>\n");
      out_.Append(line);
    }
    Line(kTop, "</build>\n");
  }

  const Document& doc_;
  const ModelPartKind kind_;
  const bool compact_;
  const int precision_;
  // The one option that changes during the write: its base is the stream index of the next mesh's
  // first triangle.
  TriangleRotation rotation_;
  // Not owned, and null when no PrusaSlicer data is to be written.
  const SlicerProject* slicer_;
  ModelChunkBuffer& out_;
  LineProgress& progress_;
};

}  // namespace

void WriteModelXml(const Document& doc, const ModelPartOptions& options,
                   const ModelChunkSink& sink) {
  ModelChunkBuffer buffer(sink);
  LineProgress silent;
  // A local counter takes the place of a missing one, so the writer and the line functions need no
  // null checks.
  LineProgress& lines = options.progress != nullptr ? *options.progress : silent;
  try {
    ModelPartWriter(doc, options, buffer, lines).Write();
    // Sends what is still staged after the closing tag. It is inside the try block so that a
    // failure here takes the same path as one during writing.
    buffer.Flush();
  } catch (...) {
    buffer.FlushQuietly();
    // A bare throw passes on the original exception with its type intact.
    throw;
  }
}

}  // namespace ovelund_3mf::detail
