// The start of every model part: XML declaration and the model element's attributes.
#include "serialize/model_start_tag.hpp"

#include "format/xml_names.hpp"
#include "serialize/model_vocabulary.hpp"
#include "serialize/text.hpp"

namespace ovelund_3mf::detail {

void AppendModelTagStart(std::string& out, const Document& doc) {
  out.append(kXmlDeclaration).append("<model unit=\"").append(UnitName(doc.unit));
  // The language comes from the document and is escaped; the unit keyword and the core namespace
  // are fixed strings and go in as they are.
  out.append("\" xml:lang=\"").append(EscapeXml(doc.language));
  out.append("\" xmlns=\"").append(kCoreNs).append("\"");
}

void AppendPrefixedNamespaces(std::string& out, const Document& doc,
                              std::string_view skipped_prefix) {
  for (const XmlNamespace& ns : doc.custom_namespaces) {
    // An empty prefix would give "xmlns:=", which is not well-formed XML. With the default empty
    // `skipped_prefix` the second test drops nothing more.
    if (ns.prefix.empty() || ns.prefix == skipped_prefix) continue;
    out.append(" xmlns:").append(EscapeXml(ns.prefix));
    out.append("=\"").append(EscapeXml(ns.uri)).append("\"");
  }
}

// The caller must first check that the document does not declare this prefix itself, as
// WriteStartTag does: a repeated attribute makes the XML malformed.
void AppendProductionNamespace(std::string& out) {
  out.append(" xmlns:").append(kProductionPrefix);
  out.append("=\"").append(kProductionNs).append("\"");
}

void AppendMaterialNamespace(std::string& out) {
  out.append(" xmlns:").append(kMaterialPrefix);
  out.append("=\"").append(kMaterialNs).append("\"");
}

}  // namespace ovelund_3mf::detail
