// Which start tags are a model's triangles, vertices and meshes: unprefixed, or prefixed for the core namespace.
#include "model_text/element_names.hpp"

#include <algorithm>
#include <array>

#include "format/xml_names.hpp"
#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {
namespace {

// Tells whether a start tag opens a triangle, vertex or mesh, going by the bytes from its '<'.
// ReadRootTag must come first for prefixed names to be known: it replaces the prefix list and the
// two lengths derived from it, which the lookups then use. OtherElementAt tries the plain names,
// then steps over a core prefix and tries the same names again, and it needs the byte after the
// name. MayStartElement takes the same two paths but accepts a name without seeing what follows
// it.
struct ElementName {
  std::string_view name;
  ModelElement element;
};
constexpr std::array<ElementName, 3> kElementNames = {{
    {kTriangleName, ModelElement::Triangle},
    {kVertexName, ModelElement::Vertex},
    {kMeshName, ModelElement::Mesh},
}};

// An 's' ends no name, so "<triangles" is not read as a triangle.
bool EndsName(ModelElement element, char c) {
  return IsTagSpace(c) || (element == ModelElement::Mesh && (c == '>' || c == '/'));
}

// The element whose local name starts at text[at], with the byte after it.
std::optional<NamedElement> LocalElementAt(std::string_view text, size_t at) {
  for (const ElementName& e : kElementNames) {
    const size_t end = at + e.name.size();
    if (end < text.size() && text.compare(at, e.name.size(), e.name) == 0 && EndsName(e.element, text[end])) {
      return NamedElement{e.element, end};
    }
  }
  return std::nullopt;
}

bool StartsWithLocalName(std::string_view text, size_t at) {
  return std::any_of(kElementNames.begin(), kElementNames.end(), [&](const ElementName& e) {
    return at <= text.size() && text.substr(at).starts_with(e.name);
  });
}

// A byte a declared prefix may hold: none that ends a name or a tag.
bool IsPrefixByte(char c) {
  return !IsTagSpace(c) && c != '=' && c != ':' && c != '>' && c != '/' && c != '<' && c != '"' &&
         c != '\'';
}

}  // namespace

void ModelElementNames::ReadRootTag(std::string_view root_tag) {
  core_prefixes_.clear();
  if (root_tag.size() <= kLongestRootTag) {
    for (size_t at = root_tag.find(kPrefixDeclaration, 1); at != std::string_view::npos;
         at = root_tag.find(kPrefixDeclaration, at + 1)) {
      if (!IsTagSpace(root_tag[at - 1])) continue;
      const size_t prefix_at = at + kPrefixDeclaration.size();
      size_t prefix_end = prefix_at;
      while (prefix_end < root_tag.size() && IsPrefixByte(root_tag[prefix_end])) ++prefix_end;
      const std::optional<AttributeValue> value = ValueAfterName(root_tag, prefix_end);
      if (prefix_end == prefix_at || !value) continue;
      const size_t value_end = root_tag.find(value->quote, value->at);
      // Without a closing quote the rest of the tag belongs to this value, so no further
      // declaration is looked for.
      if (value_end == std::string_view::npos) break;
      if (root_tag.substr(value->at, value_end - value->at) == kCoreNs) {
        core_prefixes_.emplace_back(root_tag.substr(prefix_at, prefix_end - prefix_at));
      }
    }
  }
  // IsCorePrefix uses a binary search, so the list must be sorted before it is used.
  std::sort(core_prefixes_.begin(), core_prefixes_.end());
  core_prefixes_.erase(std::unique(core_prefixes_.begin(), core_prefixes_.end()), core_prefixes_.end());
  longest_prefix_ = 0;
  for (const std::string& prefix : core_prefixes_) longest_prefix_ = std::max(longest_prefix_, prefix.size());
  const size_t longest_name = kTriangleName.size();
  // With no prefix this is 1 + 0 + 8 + 1 = 10; with "m" it is 1 + 2 + 8 + 1 = 12, for
  // "<m:triangle" and the byte after it.
  longest_start_ = 1 + (core_prefixes_.empty() ? 0 : longest_prefix_ + 1) + longest_name + 1;
}

bool ModelElementNames::IsCorePrefix(std::string_view prefix) const {
  return std::binary_search(core_prefixes_.begin(), core_prefixes_.end(), prefix);
}

std::optional<size_t> ModelElementNames::LocalNameAfterPrefix(std::string_view text) const {
  if (core_prefixes_.empty()) return std::nullopt;
  // The length covers '<', the longest prefix and its colon. For "<m:mesh" the colon is at 2 and
  // the result is 3, where "mesh" starts.
  const size_t colon = text.substr(0, longest_prefix_ + 2).find(':', 1);
  if (colon == std::string_view::npos || !IsCorePrefix(text.substr(1, colon - 1))) return std::nullopt;
  return colon + 1;
}

std::optional<NamedElement> ModelElementNames::OtherElementAt(std::string_view text, size_t at) const {
  if (const std::optional<NamedElement> plain = LocalElementAt(text, at + 1)) return plain;
  const std::optional<size_t> local = LocalNameAfterPrefix(text.substr(at));
  if (!local) return std::nullopt;
  // The local offset counts from the '<', so adding at makes name_end an offset into the whole
  // text.
  return LocalElementAt(text, at + *local);
}

bool ModelElementNames::MayStartElement(std::string_view text) const {
  if (StartsWithLocalName(text, 1)) return true;
  const std::optional<size_t> local = LocalNameAfterPrefix(text);
  return local && StartsWithLocalName(text, *local);
}

}  // namespace ovelund_3mf::detail
