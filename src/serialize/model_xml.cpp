// The model XML writer: streams one 3MF model part into an open ZIP entry.
#include "serialize/model_xml.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "package/zip_writer.hpp"
#include "serialize/mesh_lists.hpp"
#include "serialize/model_vocabulary.hpp"
#include "serialize/opc.hpp"
#include "serialize/text.hpp"

namespace ovelund_3mf::detail {
namespace {

// Nesting levels of the model part's lines.
enum Level { kModel = 0, kTop = 1, kResource = 2, kObjectBody = 3, kMeshList = 4, kMeshLine = 5 };

bool HasPrefixP(const std::vector<XmlNamespace>& namespaces) {
  return std::any_of(namespaces.begin(), namespaces.end(),
                     [](const XmlNamespace& ns) { return ns.prefix == "p"; });
}

// True when the part will carry a "p:UUID" attribute.
bool WritesUuid(const Document& doc, ModelPartKind kind) {
  const auto has_uuid = [](const auto& record) { return !record.uuid.empty(); };
  if (std::any_of(doc.objects.begin(), doc.objects.end(), has_uuid)) return true;
  return kind == Root && std::any_of(doc.build_items.begin(), doc.build_items.end(), has_uuid);
}

void AppendAttribute(std::string& out, std::string_view name, const std::string& value) {
  out.append(" ").append(name).append("=\"").append(EscapeXml(value)).append("\"");
}

void AppendUintAttribute(std::string& out, std::string_view name, uint32_t value) {
  out.append(" ").append(name).append("=\"");
  AppendUint32(out, value);
  out.append("\"");
}

// Writes one model part into a staging buffer, element by element.
class ModelPartWriter {
 public:
  ModelPartWriter(const Document& doc, ModelPartKind kind, bool compact_xml,
                  int vertex_precision, TriangleRotation rotation, ModelChunkBuffer& out,
                  LineProgress& progress)
      : doc_(doc),
        kind_(kind),
        compact_(compact_xml),
        precision_(vertex_precision),
        rotation_(rotation),
        out_(out),
        progress_(progress) {}

  void Write() {
    WriteStartTag();
    WriteMetadata();
    Line(kTop, "<resources>\n");
    for (const BaseMaterialGroup& group : doc_.base_material_groups) WriteBaseMaterials(group);
    for (const Object& object : doc_.objects) WriteObject(object);
    Line(kTop, "</resources>\n");
    WriteBuild();
    out_.Append("</model>\n");
  }

 private:
  std::string_view Indent(Level level) const {
    constexpr std::string_view kSpaces = "          ";
    return compact_ ? std::string_view() : kSpaces.substr(0, 2 * static_cast<size_t>(level));
  }

  void Line(Level level, std::string_view text) {
    out_.Append(Indent(level));
    out_.Append(text);
  }

  void WriteStartTag() {
    std::string tag = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"";
    tag.append(UnitName(doc_.unit));
    tag.append("\" xml:lang=\"").append(EscapeXml(doc_.language));
    tag.append("\" xmlns=\"").append(kCoreNs).append("\"");
    for (const XmlNamespace& ns : doc_.custom_namespaces) {
      if (ns.prefix.empty()) continue;
      AppendAttribute(tag, "xmlns:" + EscapeXml(ns.prefix), ns.uri);
    }
    if (WritesUuid(doc_, kind_) && !HasPrefixP(doc_.custom_namespaces)) {
      tag.append(" xmlns:p=\"").append(kProductionNs).append("\"");
    }
    tag.append(">\n");
    out_.Append(tag);
  }

  void WriteMetadata() {
    const auto& entries = kind_ == Root ? doc_.metadata : doc_.production.external_model_metadata;
    std::string lines;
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

  void WriteObject(const Object& object) {
    WriteObjectStartTag(object);
    if (!object.metadata.empty()) {
      Line(kObjectBody, "<metadatagroup>\n");
      std::string lines;
      AppendMetadataLines(lines, Indent(kMeshList), object.metadata);
      out_.Append(lines);
      Line(kObjectBody, "</metadatagroup>\n");
    }
    if (!object.mesh.vertices.empty()) {
      WriteMesh(object.mesh);
    } else if (!object.components.empty()) {
      WriteComponents(object.components);
    }
    Line(kResource, "</object>\n");
  }

  void WriteObjectStartTag(const Object& object) {
    std::string tag(Indent(kResource));
    tag.append("<object id=\"");
    AppendUint32(tag, object.id);
    tag.append("\"");
    if (!object.name.empty()) AppendAttribute(tag, "name", object.name);
    if (!object.partnumber.empty()) AppendAttribute(tag, "partnumber", object.partnumber);
    tag.append(" type=\"").append(ObjectTypeName(object.type)).append("\"");
    if (object.pid) {
      AppendUintAttribute(tag, "pid", *object.pid);
      if (object.pindex) AppendUintAttribute(tag, "pindex", *object.pindex);
    }
    if (!object.uuid.empty()) AppendAttribute(tag, "p:UUID", object.uuid);
    tag.append(">\n");
    out_.Append(tag);
  }

  void WriteMesh(const MeshView& mesh) {
    Line(kObjectBody, "<mesh>\n");
    Line(kMeshList, "<vertices>\n");
    WriteVertexLines(out_, mesh.vertices, Indent(kMeshLine), precision_, progress_);
    Line(kMeshList, "</vertices>\n");
    Line(kMeshList, "<triangles>\n");
    WriteTriangleLines(out_, mesh, Indent(kMeshLine), rotation_, progress_);
    Line(kMeshList, "</triangles>\n");
    Line(kObjectBody, "</mesh>\n");
    rotation_.base += mesh.triangles.size();
  }

  void WriteComponents(const std::vector<Component>& components) {
    Line(kObjectBody, "<components>\n");
    for (const Component& component : components) {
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
  TriangleRotation rotation_;
  ModelChunkBuffer& out_;
  LineProgress& progress_;
};

}  // namespace

void WriteModelXml(const Document& doc, ModelPartKind kind, bool compact_xml,
                   int vertex_precision, const uint8_t* rotation, size_t rotation_len,
                   size_t rotation_base, const ModelChunkSink& sink, LineProgress* progress) {
  ModelChunkBuffer buffer(sink);
  const TriangleRotation stream{rotation, rotation_len, rotation_base};
  LineProgress silent;
  LineProgress& lines = progress != nullptr ? *progress : silent;
  try {
    ModelPartWriter(doc, kind, compact_xml, vertex_precision, stream, buffer, lines).Write();
    buffer.Flush();
  } catch (...) {
    buffer.FlushQuietly();
    throw;
  }
}

void WriteModelXml(const Document& doc, ModelPartKind kind, bool compact_xml,
                   int vertex_precision, const uint8_t* rotation, size_t rotation_len,
                   size_t rotation_base, StreamingZipWriter& writer, LineProgress* progress) {
  const ModelChunkSink sink = [&writer](const char* data, size_t size) {
    writer.WriteChunk(data, size);
  };
  WriteModelXml(doc, kind, compact_xml, vertex_precision, rotation, rotation_len, rotation_base,
                sink, progress);
}

}  // namespace ovelund_3mf::detail
