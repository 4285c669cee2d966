// Validation of what a document says in text: XML text, namespace prefixes, custom part paths.
#include "core/validate_content.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/part_layout.hpp"
#include "core/xml_text_check.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

std::string Numbered(std::string_view what, size_t k) {
  return std::string(what) + " " + std::to_string(k);
}

// `label` makes the text's description; it is called only for a failure, so
// that documents of many objects pay nothing for the messages.
template <typename Label>
void CheckText(const std::string& text, Label&& label) {
  if (const auto problem = XmlTextProblem(text)) throw InputError(label() + " " + *problem);
}

template <typename Label>
void CheckMetadataList(const std::vector<Metadata>& entries, Label&& label) {
  for (size_t k = 0; k < entries.size(); ++k) {
    const auto field = [&](const char* name) {
      return [&, name] { return label() + " " + std::to_string(k) + " " + name; };
    };
    CheckText(entries[k].name, field("name"));
    CheckText(entries[k].value, field("value"));
    CheckText(entries[k].type, field("type"));
  }
}

// The label of a plain field: `what` then the field name.
auto Field(std::string what, const char* name) {
  return [what = std::move(what), name] { return what + " " + name; };
}

// An empty prefix declares nothing; any other must be a name XML can declare.
void CheckNamespace(const XmlNamespace& ns, size_t k) {
  CheckText(ns.prefix, Field(Numbered("Namespace", k), "prefix"));
  CheckText(ns.uri, Field(Numbered("Namespace", k), "uri"));
  if (ns.prefix.empty()) return;
  const std::string quoted = "Namespace prefix \"" + ns.prefix + "\"";
  if (!IsNcName(ns.prefix)) throw InputError(quoted + " is not an XML name without a colon");
  if (ns.prefix == "xml" || ns.prefix == "xmlns") {
    throw InputError(quoted + " is reserved by XML and cannot be declared");
  }
  if (ns.uri.empty()) throw InputError(quoted + " has an empty URI");
}

void CheckObjectText(const Object& o) {
  const auto id = [&] { return "(id " + std::to_string(o.id) + ")"; };
  CheckText(o.name, [&] { return "Object " + id() + " name"; });
  // The name is valid text from here on, so messages can quote it.
  const auto field = [&](const char* name) {
    return [&, name] { return "Object \"" + o.name + "\" " + id() + " " + name; };
  };
  CheckText(o.partnumber, field("partnumber"));
  CheckText(o.uuid, field("uuid"));
  CheckMetadataList(o.metadata, field("metadata"));
}

void CheckPackageText(const Document& doc) {
  for (size_t k = 0; k < doc.custom_parts.size(); ++k) {
    const std::string label = Numbered("Custom part", k);
    CheckText(doc.custom_parts[k].path_in_zip, Field(label, "path"));
    CheckText(doc.custom_parts[k].content_type, Field(label, "content_type"));
  }
  for (size_t k = 0; k < doc.custom_relationships.size(); ++k) {
    const CustomRelationship& rel = doc.custom_relationships[k];
    const std::string label = Numbered("Custom relationship", k);
    CheckText(rel.source_part, Field(label, "source_part"));
    CheckText(rel.id, Field(label, "id"));
    CheckText(rel.type, Field(label, "type"));
    CheckText(rel.target, Field(label, "target"));
  }
  for (size_t k = 0; k < doc.custom_content_types.size(); ++k) {
    const std::string label = Numbered("Custom content type", k);
    CheckText(doc.custom_content_types[k].extension, Field(label, "extension"));
    CheckText(doc.custom_content_types[k].content_type, Field(label, "content_type"));
  }
}

// The key under which two paths name the same part: normalized, ASCII letters
// lower-cased. Nothing for a path the write refuses as empty.
std::optional<std::string> PartKey(const std::string& path) {
  if (path.find_first_not_of("/\\") == std::string::npos) return std::nullopt;
  std::string key = NormalizePartPath(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

void CheckDocumentText(const Document& doc) {
  CheckText(doc.language, [] { return std::string("Language"); });
  CheckMetadataList(doc.metadata, [] { return std::string("Metadata"); });
  for (size_t k = 0; k < doc.custom_namespaces.size(); ++k) {
    CheckNamespace(doc.custom_namespaces[k], k);
  }
  for (const BaseMaterialGroup& group : doc.base_material_groups) {
    for (size_t k = 0; k < group.materials.size(); ++k) {
      CheckText(group.materials[k].name, [&] {
        return "Base material group " + std::to_string(group.id) + " material " +
               std::to_string(k) + " name";
      });
    }
  }
  for (const Object& o : doc.objects) CheckObjectText(o);
  for (size_t k = 0; k < doc.build_items.size(); ++k) {
    const auto field = [&](const char* name) {
      return [&, name] { return Numbered("Build item", k) + " " + name; };
    };
    CheckText(doc.build_items[k].partnumber, field("partnumber"));
    CheckText(doc.build_items[k].uuid, field("uuid"));
  }
  CheckPackageText(doc);
  CheckMetadataList(doc.production.external_model_metadata,
                    [] { return std::string("External model metadata"); });
}

void CheckCustomPartPaths(const Document& doc) {
  if (doc.custom_parts.empty()) return;
  // Part key -> the generated path with that key.
  std::unordered_map<std::string, std::string> generated;
  for (const std::string& path : GeneratedPartPaths(doc)) {
    if (const auto key = PartKey(path)) generated.emplace(*key, path);
  }
  // Part key -> position of the first custom part with that key.
  std::unordered_map<std::string, size_t> custom;
  for (size_t k = 0; k < doc.custom_parts.size(); ++k) {
    const std::string& path = doc.custom_parts[k].path_in_zip;
    const auto key = PartKey(path);
    if (!key) continue;
    const std::string label = Numbered("Custom part", k) + " path \"" + path + "\"";
    if (const auto it = generated.find(*key); it != generated.end()) {
      throw InputError(label + " names the part \"" + it->second +
                       "\" that the writer generates");
    }
    const auto [it, inserted] = custom.emplace(*key, k);
    if (!inserted) {
      throw InputError(label + " names the same part as custom part " +
                       std::to_string(it->second));
    }
  }
}

}  // namespace ovelund_3mf::detail
