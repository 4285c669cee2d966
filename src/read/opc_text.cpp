// The package's own XML parts read: content types and relationships.
#include "read/opc_text.hpp"

#include <optional>

#include "format/part_names.hpp"
#include "read/xml_pull.hpp"

namespace ovelund_3mf::detail {
namespace {

// The local part of a qualified name: "Default" of "ct:Default".
std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Fail must not return here, because `found` is dereferenced right after the null check.
std::string Required(XmlPull& xml, std::string_view attribute) {
  const XmlAttribute* found = xml.Find(attribute);
  if (found == nullptr) {
    xml.Fail("<" + std::string(xml.name()) + "> has no " + std::string(attribute) + " attribute");
  }
  return XmlUnescape(found->raw_value, xml);
}

// Calls on_child for each element directly inside the root, which must be named `root`.
template <class OnChild>
void ReadChildren(std::string_view text, std::string_view part, std::string_view root, OnChild on_child) {
  XmlPull xml(text, part);
  if (xml.Next() != XmlPull::Event::Start || LocalName(xml.name()) != root) {
    xml.Fail("the root element is not <" + std::string(root) + ">");
  }
  // The root is at depth 1, so its children start at depth 2. on_child runs before SkipElement
  // because it reads the attributes of the current start tag; the skip then passes over whatever
  // the child holds.
  while (true) {
    const XmlPull::Event event = xml.Next();
    if (event == XmlPull::Event::Eof) break;
    if (event == XmlPull::Event::End) continue;
    if (xml.depth() == 2) on_child(xml);
    xml.SkipElement();
  }
}

}  // namespace

std::string ContentTypes::OverrideOf(std::string_view name) const {
  const auto found = overrides.find(FoldedPartName(name));
  return found == overrides.end() ? std::string() : found->second;
}

std::string ContentTypes::Of(std::string_view name) const {
  std::string type = OverrideOf(name);
  if (!type.empty()) return type;
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  // The dot must lie in the last segment: "a.b/c" has its dot at 1 and its slash at 3, so no
  // extension, while "_rels/.rels" has them at 6 and 5 and gives "rels".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  const auto found = by_extension.find(FoldedPartName(name.substr(dot + 1)));
  return found == by_extension.end() ? std::string() : found->second;
}

ContentTypes ReadContentTypes(std::string_view text, std::string_view part) {
  ContentTypes types;
  ReadChildren(text, part, "Types", [&](XmlPull& xml) {
    const std::string_view local = LocalName(xml.name());
    if (local == "Default") {
      types.defaults.emplace_back(Required(xml, "Extension"), Required(xml, "ContentType"));
      // The first Default of an extension wins here. Repeats stay in `defaults`, where
      // AddCustomContentTypes of the package reader compares their types and refuses a conflict.
      types.by_extension.try_emplace(FoldedPartName(types.defaults.back().first), types.defaults.back().second);
    } else if (local == "Override") {
      std::string name = Required(xml, "PartName");
      // Leading slashes are cut so that the key of "/3D/a.model" matches the slash-free names that
      // OverrideOf is given.
      const size_t first = name.find_first_not_of('/');
      types.overrides.try_emplace(FoldedPartName(first == std::string::npos ? "" : name.substr(first)),
                                  Required(xml, "ContentType"));
    }
  });
  return types;
}

std::vector<PackageRelationship> ReadRelationships(std::string_view text, std::string_view part) {
  std::vector<PackageRelationship> relationships;
  ReadChildren(text, part, "Relationships", [&](XmlPull& xml) {
    if (LocalName(xml.name()) != "Relationship") return;
    PackageRelationship rel{Required(xml, "Id"), Required(xml, "Type"), Required(xml, "Target"), false};
    const XmlAttribute* mode = xml.Find("TargetMode");
    // A missing TargetMode, or one with another value, leaves the relationship internal.
    rel.external = mode != nullptr && mode->raw_value == "External";
    relationships.push_back(std::move(rel));
  });
  return relationships;
}

std::optional<std::string> RelationshipsSource(std::string_view rels_name) {
  constexpr std::string_view kFolder = "_rels/";
  constexpr std::string_view kSuffix = ".rels";
  if (!rels_name.ends_with(kSuffix)) return std::nullopt;
  const size_t folder = rels_name.rfind(kFolder);
  // "_rels" must be a whole segment: in "my_rels/x.rels" it is found at 2 after a 'y', so the name
  // is not taken.
  if (folder == std::string_view::npos || (folder != 0 && rels_name[folder - 1] != '/')) return std::nullopt;
  const std::string_view file = rels_name.substr(folder + kFolder.size());
  if (file.find('/') != std::string_view::npos) return std::nullopt;
  // The suffix holds no '/', so it lies wholly within `file` and the subtraction cannot wrap.
  // "3D/_rels/a.model.rels" gives "3D/" and "a.model", joined to "3D/a.model"; "_rels/.rels" gives
  // "" twice.
  const std::string_view source_file = file.substr(0, file.size() - kSuffix.size());
  return std::string(rels_name.substr(0, folder)).append(source_file);
}

}  // namespace ovelund_3mf::detail
