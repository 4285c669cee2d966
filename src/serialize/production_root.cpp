// The root model part of a production package: one assembly of the object parts.
#include "serialize/production_root.hpp"

#include <algorithm>

#include "serialize/component_uuid.hpp"
#include "serialize/model_vocabulary.hpp"
#include "serialize/model_xml.hpp"
#include "serialize/opc.hpp"
#include "serialize/text.hpp"

namespace ovelund_3mf::detail {
namespace {

uint32_t AssemblyObjectId(const std::vector<Object>& objects) {
  uint32_t largest = 0;
  for (const Object& object : objects) largest = std::max(largest, object.id);
  return largest + 1;  // wraps to 0 past the largest uint32, like any uint32 sum
}

void AppendStartTag(std::string& out, const Document& doc) {
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"");
  out.append(UnitName(doc.unit));
  out.append("\" xml:lang=\"").append(EscapeXml(doc.language));
  out.append("\" xmlns=\"").append(kCoreNs);
  out.append("\" xmlns:p=\"").append(kProductionNs).append("\"");
  for (const XmlNamespace& ns : doc.custom_namespaces) {
    if (ns.prefix.empty() || ns.prefix == "p") continue;
    out.append(" xmlns:").append(EscapeXml(ns.prefix));
    out.append("=\"").append(EscapeXml(ns.uri)).append("\"");
  }
  out.append(" requiredextensions=\"p\">\n");
}

void AppendComponents(std::string& out, const Document& doc) {
  const bool merged = doc.production.merge_objects;
  for (size_t k = 1; k <= doc.objects.size(); ++k) {
    const Object& object = doc.objects[k - 1];
    out.append("        <component p:path=\"");
    out.append(EscapeXml(AbsolutePartName(ObjectPartPath(merged ? 1 : k))));
    out.append("\" objectid=\"");
    AppendUint32(out, object.id);
    out.append("\"");
    AppendTransformAttribute(out, object.component_transform);
    if (!object.uuid.empty()) {
      out.append(" p:UUID=\"").append(DeriveComponentUuid(object.uuid)).append("\"");
    }
    out.append("/>\n");
  }
}

}  // namespace

std::string BuildProductionRootModel(const Document& doc) {
  const uint32_t assembly_id = AssemblyObjectId(doc.objects);
  std::string out;
  out.reserve(4096);
  AppendStartTag(out, doc);
  AppendMetadataLines(out, "  ", doc.metadata);
  out.append("  <resources>\n    <object id=\"");
  AppendUint32(out, assembly_id);
  out.append("\" type=\"model\">\n      <components>\n");
  AppendComponents(out, doc);
  out.append("      </components>\n    </object>\n  </resources>\n  <build>\n    <item objectid=\"");
  AppendUint32(out, assembly_id);
  out.append("\"");
  AppendTransformAttribute(out, doc.production.assembly_build_transform);
  out.append(" printable=\"1\"/>\n  </build>\n</model>\n");
  return out;
}

}  // namespace ovelund_3mf::detail
