// The root model part of a production package: one assembly of the object parts.
#include "serialize/production_root.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "format/xml_names.hpp"
#include "serialize/component_uuid.hpp"
#include "serialize/model_start_tag.hpp"
#include "serialize/model_vocabulary.hpp"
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
  AppendModelTagStart(out, doc);
  AppendProductionNamespace(out);
  AppendPrefixedNamespaces(out, doc, kProductionPrefix);
  out.append(" requiredextensions=\"").append(kProductionPrefix).append("\">\n");
}

// Part number of each object that has a part of its own, by object id.
using PartNumbers = std::unordered_map<uint32_t, size_t>;

PartNumbers OwnPartNumbers(const Document& doc) {
  PartNumbers numbers;
  for (size_t i = 0; i < doc.objects.size(); ++i) {
    if (const auto number = ObjectPartNumber(doc, i)) numbers.emplace(doc.objects[i].id, *number);
  }
  return numbers;
}

// Part number 0: the object is in the root model itself.
constexpr size_t kInRootModel = 0;

// `<component` and, for an object that lives in a part, its p:path; an
// object of the root model itself is named without a path.
void AppendComponentStart(std::string& out, std::string_view indent, size_t part_number,
                          uint32_t object_id) {
  out.append(indent).append("<component");
  if (part_number != kInRootModel) {
    out.append(" p:path=\"").append(EscapeXml(AbsolutePartName(ObjectPartPath(part_number))));
    out.append("\"");
  }
  out.append(" objectid=\"");
  AppendUint32(out, object_id);
  out.append("\"");
}

// A component object of the one-part-per-object layout, written in the root
// model: components that name a mesh object point into its part.
void AppendRootComponentObject(std::string& out, const Object& object,
                               const PartNumbers& part_numbers) {
  AppendObjectStartTag(out, "    ", object);
  if (!object.metadata.empty()) {
    out.append("      <metadatagroup>\n");
    AppendMetadataLines(out, "        ", object.metadata);
    out.append("      </metadatagroup>\n");
  }
  out.append("      <components>\n");
  for (const Component& component : object.components) {
    const auto part = part_numbers.find(component.object_id);
    AppendComponentStart(out, "        ", part == part_numbers.end() ? kInRootModel : part->second,
                         component.object_id);
    AppendTransformAttribute(out, component.transform);
    out.append("/>\n");
  }
  out.append("      </components>\n    </object>\n");
}

void AppendRootComponentObjects(std::string& out, const Document& doc) {
  if (!SplitsObjectsIntoParts(doc)) return;
  const auto in_root = [](const Object& object) { return !HasOwnObjectPart(object); };
  if (std::none_of(doc.objects.begin(), doc.objects.end(), in_root)) return;
  const PartNumbers part_numbers = OwnPartNumbers(doc);
  for (const Object& object : doc.objects) {
    if (in_root(object)) AppendRootComponentObject(out, object, part_numbers);
  }
}

// The assembly's components: one per object, pointing into the object's part
// unless the object is in the root model.
void AppendComponents(std::string& out, const Document& doc) {
  for (size_t i = 0; i < doc.objects.size(); ++i) {
    const Object& object = doc.objects[i];
    AppendComponentStart(out, "        ", ObjectPartNumber(doc, i).value_or(kInRootModel),
                         object.id);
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
  out.append("  <resources>\n");
  AppendRootComponentObjects(out, doc);
  out.append("    <object id=\"");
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
