// A pull reader of XML text: start tags with their attributes, end tags and text, nesting bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovelund_3mf::detail {

// The deepest element nesting that is read. Model parts nest about eight
// deep; a deeper text is refused before its stack of open names grows further.
inline constexpr size_t kDeepestNesting = 256;

// One attribute of a start tag: its qualified name and its value as written
// (entities not yet replaced; XmlUnescape does that).
struct XmlAttribute {
  std::string_view name;
  std::string_view raw_value;
};

// Whether an attribute of this name declares a namespace: "xmlns" (the
// default namespace) or "xmlns:" and a prefix.
inline bool DeclaresNamespace(std::string_view attribute_name) {
  return attribute_name == "xmlns" || (attribute_name.starts_with("xmlns:") && attribute_name.size() > 6);
}

// The syntax of one start tag.
struct StartTag {
  std::string_view name;
  size_t end = 0;  // the first byte after its '>'
  bool self_closing = false;
};

// Reads the start tag at text[lt] ('<' then a name) into `tag`, its
// attributes appended to `attributes`; returns what is wrong with it, or
// nothing. Attribute values hold no '<' and are quoted, attributes are
// separated by white space.
std::optional<std::string> ReadStartTagSyntax(std::string_view text, size_t lt, StartTag& tag,
                                              std::vector<XmlAttribute>& attributes);

// Reads the elements of one XML text in order. What lies between tags is
// handed out only by ReadText; comments, processing instructions and the
// XML declaration are passed over; a document type declaration is refused
// (its entities could expand without bound). Every problem is an InputError
// that names `part` and the line.
class XmlPull {
 public:
  enum class Event { Start, End, Eof };

  XmlPull(std::string_view text, std::string_view part);

  // The next start or end tag, or Eof after the root element has closed.
  // A self-closing tag gives Start, then End on the next call.
  Event Next();

  // The current tag's qualified name, attributes (Start only) and depth (the
  // root is at depth 1, both for its Start and its End).
  std::string_view name() const { return name_; }
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  size_t depth() const { return depth_; }
  // Whether the current start tag closes itself.
  bool self_closing() const { return pending_end_; }
  // The raw value of attribute `attribute_name` of the current start tag, or
  // nothing when it is absent.
  const XmlAttribute* Find(std::string_view attribute_name) const;

  // After a Start: the element's text (entities replaced, CDATA kept) up to
  // its end tag, which is consumed. Child elements are passed over whole.
  std::string ReadText();
  // After a Start: passes over the element, its end tag included.
  void SkipElement();

  // Throws InputError: "<part>, line N: <what>".
  [[noreturn]] void Fail(std::string_view what) const;

  std::string_view part() const { return part_; }
  std::string_view text() const { return text_; }
  // Where reading goes on: after the current tag.
  size_t position() const { return pos_; }
  // Goes on at `pos` instead, which must start content of the current
  // element that a reader of its own has read (the elements there are not
  // checked again).
  void Seek(size_t pos) { pos_ = pos; }

 private:
  void ReadStartTag(size_t lt);
  void ReadEndTag(size_t lt);
  // Passes over the comment, instruction, CDATA or declaration at `lt`;
  // appends CDATA content to `text` when it is not null.
  size_t PassMarkup(size_t lt, std::string* text);
  void AppendText(std::string_view raw, std::string& text) const;
  size_t NameEnd(size_t at) const;

  std::string_view text_;
  std::string_view part_;
  size_t pos_ = 0;
  size_t fail_at_ = 0;  // where the current tag starts, for messages
  std::string_view name_;
  std::vector<XmlAttribute> attributes_;
  std::vector<std::string_view> open_;
  bool pending_end_ = false;
  size_t depth_ = 0;  // of the current tag's element
  bool root_closed_ = false;
};

// `raw` with the five predefined entities and character references replaced;
// nullptr-free: throws through `reader.Fail` on an unknown or malformed one.
std::string XmlUnescape(std::string_view raw, const XmlPull& reader);

}  // namespace ovelund_3mf::detail
