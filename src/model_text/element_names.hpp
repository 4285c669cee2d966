// Which start tags are a model's triangles, vertices and meshes: unprefixed, or prefixed for the core namespace.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {

// The longest root start tag, from its '<' to its first '>', whose namespace
// declarations are read. A real one is under a few KiB.
inline constexpr size_t kLongestRootTag = size_t{64} << 10;

// What starts the name of an attribute that binds a namespace prefix.
inline constexpr std::string_view kPrefixDeclaration = "xmlns:";

enum class ModelElement { Triangle, Vertex, Mesh };

struct NamedElement {
  ModelElement element;
  size_t name_end;  // the first byte after the element's name
};

// The names under which a model part's triangles, vertices and meshes are
// read. "triangle", "vertex" and "mesh" unprefixed, whatever the default
// namespace; with a prefix, only one the root element binds to the core
// namespace ("m:triangle" after xmlns:m="…/core/2015/02" on the root), so
// that an element of another namespace ("x:triangle") is not read. A
// triangle's or vertex's name is followed by white space, a mesh's by white
// space, '>' or '/'. Declarations on other elements are not read (marking
// refuses a part whose other elements bind a prefix otherwise).
class ModelElementNames {
 public:
  // Reads the prefixes that `root_tag` (the root's start tag from '<' up to
  // its first '>') binds to the core namespace: each xmlns:P after white
  // space, then optional white space, '=', optional white space and a quoted
  // value that is the core namespace. A tag longer than kLongestRootTag binds
  // none.
  void ReadRootTag(std::string_view root_tag);

  // The element whose start tag begins at text[at] ('<'); nothing for
  // another tag, or when the text ends before the byte after the name.
  std::optional<NamedElement> ElementAt(std::string_view text, size_t at) const {
    // The common tags first, inline: most tags of a model part are these.
    if (const std::optional<NamedElement> common = CommonElementAt(text, at)) return common;
    return OtherElementAt(text, at);
  }

  // Whether `text` starts with '<' and the name of an element that is read,
  // the byte after it unseen: markup that must not hide in comments.
  bool MayStartElement(std::string_view text) const;

  // Bytes from '<' that tell any element name and the byte after it.
  size_t longest_start() const { return longest_start_; }

  // The prefixes bound to the core namespace, sorted.
  const std::vector<std::string>& core_prefixes() const { return core_prefixes_; }
  bool IsCorePrefix(std::string_view prefix) const;

 private:
  // An unprefixed triangle or vertex at text[at].
  static std::optional<NamedElement> CommonElementAt(std::string_view text, size_t at) {
    const char* const lt = text.data() + at;
    const size_t left = text.size() - at;
    if (left > kTriangleTagOpen.size() && std::memcmp(lt, kTriangleTagOpen.data(), kTriangleTagOpen.size()) == 0 &&
        IsTagSpace(lt[kTriangleTagOpen.size()])) {
      return NamedElement{ModelElement::Triangle, at + kTriangleTagOpen.size()};
    }
    if (left > kVertexTagOpen.size() && std::memcmp(lt, kVertexTagOpen.data(), kVertexTagOpen.size()) == 0 &&
        IsTagSpace(lt[kVertexTagOpen.size()])) {
      return NamedElement{ModelElement::Vertex, at + kVertexTagOpen.size()};
    }
    return std::nullopt;
  }
  std::optional<NamedElement> OtherElementAt(std::string_view text, size_t at) const;
  // The prefixed part of ElementAt and MayStartElement: the name after the
  // core prefix at text[1], or nothing.
  std::optional<size_t> LocalNameAfterPrefix(std::string_view text) const;

  std::vector<std::string> core_prefixes_;
  size_t longest_prefix_ = 0;
  size_t longest_start_ = 10;  // "<triangle" and the byte after it
};

}  // namespace ovelund_3mf::detail
