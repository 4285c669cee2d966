// Keywords, metadata lines and object start tags shared by the writers of model part text.
#include "serialize/model_vocabulary.hpp"

#include "serialize/text.hpp"

namespace ovelund_3mf::detail {

std::string_view UnitName(Unit unit) {
  switch (unit) {
    case Unit::Micron: return "micron";
    case Unit::Millimeter: return "millimeter";
    case Unit::Centimeter: return "centimeter";
    case Unit::Inch: return "inch";
    case Unit::Foot: return "foot";
    case Unit::Meter: return "meter";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so compilers
  // can warn when a new enumerator lacks a case.
  return "millimeter";
}

std::string_view ObjectTypeName(ObjectType type) {
  switch (type) {
    case ObjectType::Model: return "model";
    case ObjectType::SolidSupport: return "solidsupport";
    case ObjectType::Support: return "support";
    case ObjectType::Surface: return "surface";
    case ObjectType::Other: return "other";
  }
  return "model";
}

void AppendMetadataLines(std::string& out, std::string_view indent,
                         const std::vector<Metadata>& entries) {
  for (const Metadata& entry : entries) {
    if (entry.name.empty()) continue;
    out.append(indent);
    out.append("<metadata name=\"").append(EscapeXml(entry.name)).append("\"");
    if (!entry.type.empty()) out.append(" type=\"").append(EscapeXml(entry.type)).append("\"");
    out.append(">").append(EscapeXml(entry.value)).append("</metadata>\n");
  }
}

void AppendTransformAttribute(std::string& out, const Transform& transform) {
  // 3MF readers take a missing transform as the identity, so a matrix within the tolerance reads
  // back as the exact identity.
  if (transform.IsIdentity(kIdentityTolerance)) return;
  out.append(" transform=\"").append(SerializeTransform(transform)).append("\"");
}

void AppendObjectStartTag(std::string& out, std::string_view indent, const Object& object) {
  const auto attribute = [&out](std::string_view name, const std::string& value) {
    out.append(" ").append(name).append("=\"").append(EscapeXml(value)).append("\"");
  };
  // Digits need no escaping, so numbers bypass EscapeXml.
  const auto number = [&out](std::string_view name, uint32_t value) {
    out.append(" ").append(name).append("=\"");
    AppendUint32(out, value);
    out.append("\"");
  };
  out.append(indent).append("<object");
  number("id", object.id);
  if (!object.name.empty()) attribute("name", object.name);
  if (!object.partnumber.empty()) attribute("partnumber", object.partnumber);
  // Written for plain models too, although readers assume "model" when the attribute is missing.
  out.append(" type=\"").append(ObjectTypeName(object.type)).append("\"");
  // `pindex` selects an entry within the group that `pid` names, so an index without a pid is not
  // written.
  if (object.pid) {
    number("pid", *object.pid);
    if (object.pindex) number("pindex", *object.pindex);
  }
  // The fixed "p" prefix needs a declaration on the model element. WritesUuid in model_xml.cpp
  // tests the same non-empty condition to decide on it, so the two must change together.
  if (!object.uuid.empty()) attribute("p:UUID", object.uuid);
  out.append(">\n");
}

}  // namespace ovelund_3mf::detail
