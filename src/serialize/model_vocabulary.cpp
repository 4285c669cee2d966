// Keywords, metadata lines and object start tags shared by the writers of model part text.
#include "serialize/model_vocabulary.hpp"

#include "format/model_keywords.hpp"
#include "serialize/text.hpp"

namespace ovelund_3mf::detail {

std::string_view UnitName(Unit unit) {
  // A negative value would turn huge in this cast, so the one comparison below covers both ends of
  // the table.
  const auto value = static_cast<size_t>(unit);
  // The enumerator's value is the table index, so the keywords must stay in enumeration order; the
  // fallback sits at index 1 here, but at 0 in ObjectTypeName.
  return value < kUnitKeywords.size() ? kUnitKeywords[value] : kUnitKeywords[1];
}

std::string_view ObjectTypeName(ObjectType type) {
  const auto value = static_cast<size_t>(type);
  return value < kObjectTypeKeywords.size() ? kObjectTypeKeywords[value] : kObjectTypeKeywords[0];
}

void AppendMetadataLines(std::string& out, std::string_view indent,
                         const std::vector<Metadata>& entries) {
  for (const Metadata& entry : entries) {
    // Only the name decides: an entry with an empty value still gets its line.
    if (entry.name.empty()) continue;
    out.append(indent);
    out.append("<metadata name=\"").append(EscapeXml(entry.name)).append("\"");
    if (!entry.type.empty()) out.append(" type=\"").append(EscapeXml(entry.type)).append("\"");
    out.append(">").append(EscapeXml(entry.value)).append("</metadata>\n");
  }
}

void AppendTransformAttribute(std::string& out, const Transform& transform) {
  // Deviations within the tolerance are dropped from the text, not rounded into it.
  if (transform.IsIdentity(kIdentityTolerance)) return;
  out.append(" transform=\"").append(SerializeTransform(transform)).append("\"");
}

void AppendObjectStartTag(std::string& out, std::string_view indent, const Object& object) {
  // Escapes the value only, so `name` must be a literal that is already valid XML.
  const auto attribute = [&out](std::string_view name, const std::string& value) {
    out.append(" ").append(name).append("=\"").append(EscapeXml(value)).append("\"");
  };
  const auto number = [&out](std::string_view name, uint32_t value) {
    out.append(" ").append(name).append("=\"");
    AppendUint32(out, value);
    out.append("\"");
  };
  out.append(indent).append("<object");
  number("id", object.id);
  if (!object.name.empty()) attribute("name", object.name);
  if (!object.partnumber.empty()) attribute("partnumber", object.partnumber);
  out.append(" type=\"").append(ObjectTypeName(object.type)).append("\"");
  // Tests presence, not value: pid 5 with pindex 0 gives ` pid="5" pindex="0"`, while a pindex
  // without a pid is left out.
  if (object.pid) {
    number("pid", *object.pid);
    if (object.pindex) number("pindex", *object.pindex);
  }
  // The p prefix must be declared on an enclosing element, or the part is not
  // namespace-well-formed XML.
  if (!object.uuid.empty()) attribute("p:UUID", object.uuid);
  out.append(">\n");
}

}  // namespace ovelund_3mf::detail
