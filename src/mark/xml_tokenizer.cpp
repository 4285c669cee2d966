// Model text checked as well-formed XML while it passes through: tags, comments, CDATA, instructions.
#include "mark/xml_tokenizer.hpp"

#include <cstring>

#include "mark/source_package.hpp"
#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {
namespace {

// A start or end tag longer than this is refused, so that a text that never
// closes a tag costs no more memory than this.
constexpr size_t kLongestTag = size_t{1} << 20;
// Counts elements open at once: the 4096th is accepted and the 4097th refused, unless it is an
// empty-element tag, which is not put on the stack.
constexpr size_t kDeepestNesting = 4096;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kCDataOpen = "<![CDATA[";

bool EndsName(char c) { return IsTagSpace(c) || c == '>' || c == '/' || c == '='; }
bool BreaksName(char c) { return c == '<' || c == '"' || c == '\''; }

}  // namespace

void XmlTokenizer::Fail(const std::string& what) const { RefuseModelPart(part_name_, what); }

size_t XmlTokenizer::Step(std::string_view text, size_t pos, bool at_end, RewriteOutput& out,
                          StartTagHandler& handler) {
  // An opening delimiter and the text it opens are separate steps: for "<?x?>" the first call
  // emits "<?" and sets the mode, the next emits "x?>" and returns to Content.
  switch (mode_) {
    case Mode::Content: return StepContent(text, pos, at_end, out, handler);
    case Mode::Comment: return StepQuoted(text, pos, at_end, "-->", out, handler.element_names());
    case Mode::CData: return StepQuoted(text, pos, at_end, "]]>", out, handler.element_names());
    case Mode::Instruction: return StepQuoted(text, pos, at_end, "?>", out, handler.element_names());
  }
  return pos;
}

void XmlTokenizer::Finish() const {
  if (mode_ != Mode::Content) {
    Fail("is not well-formed XML: it ends inside a comment, CDATA section or processing instruction");
  }
  if (!open_.empty()) Fail("is not well-formed XML: element <" + open_.back() + "> is not closed");
  if (!root_seen_) Fail("is not well-formed XML: it has no root element");
}

size_t XmlTokenizer::StepContent(std::string_view text, size_t pos, bool at_end, RewriteOutput& out,
                                 StartTagHandler& handler) {
  const void* lt = std::memchr(text.data() + pos, '<', text.size() - pos);
  const size_t at = lt == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(lt) - text.data());
  // If the first two bytes of the mark went on to CheckText alone, they would be refused as text
  // outside the root. Waiting ends once a third byte arrives or at_end is set. An empty first
  // piece waits here too.
  if (lt == nullptr && !started_ && at < kByteOrderMark.size() && !at_end &&
      kByteOrderMark.starts_with(text.substr(0, at))) {
    return pos;  // a byte order mark may be cut between pieces
  }
  if (at > pos) {
    CheckText(text.substr(pos, at - pos));
    out.Emit(text.substr(pos, at - pos));
    return at;
  }
  const std::string_view rest = text.substr(pos);
  // What is left is empty or starts with '<', and one more byte is needed to tell the kind of
  // markup. With at_end both cases fail, so Step must then be called only while text remains.
  if (rest.size() < 2) {
    if (at_end) Fail("is not well-formed XML: it ends inside a tag");
    return pos;
  }
  started_ = true;
  if (rest[1] == '?') {
    out.Emit(rest.substr(0, 2));
    mode_ = Mode::Instruction;
    return pos + 2;
  }
  if (rest[1] != '!') {
    const size_t end = TakeTag(text, pos, at_end, out, handler);
    return end == 0 ? pos : end;
  }
  if (rest.starts_with("<!--")) {
    out.Emit(rest.substr(0, 4));
    mode_ = Mode::Comment;
    return pos + 4;
  }
  // Fewer than nine bytes, such as "<!-" or "<![CD", may still become a comment or CDATA section,
  // so the choice waits for more text.
  if (rest.size() < kCDataOpen.size() && !at_end) return pos;
  if (!rest.starts_with(kCDataOpen)) {
    Fail("holds a document type or other declaration, which is not accepted in a model part");
  }
  if (open_.empty()) Fail("is not well-formed XML: a CDATA section outside the root element");
  out.Emit(rest.substr(0, kCDataOpen.size()));
  mode_ = Mode::CData;
  return pos + kCDataOpen.size();
}

size_t XmlTokenizer::StepQuoted(std::string_view text, size_t pos, bool at_end,
                                std::string_view close, RewriteOutput& out, const ModelElementNames& names) {
  // On the first call the search starts after the opening delimiter, so "<?>" is still an open
  // instruction: its '?' is not counted twice.
  const size_t found = text.find(close, pos);
  if (found != std::string_view::npos) {
    const std::string_view quoted = text.substr(pos, found + close.size() - pos);
    CheckQuotedMarkup(quoted, names);
    out.Emit(quoted);
    mode_ = Mode::Content;
    return pos + quoted.size();
  }
  if (at_end) return pos;  // Finish() reports the unclosed construct
  // Bytes kept back for the next step: enough to see an element's name whole.
  const size_t tail = names.longest_start() - 1;
  if (text.size() - pos <= tail) return pos;
  // With no core prefix longest_start() is 10 and tail is 9: of 100 bytes, all are checked, 91
  // emitted and 9 kept. A closing delimiter cut between pieces also lies within the kept bytes, so
  // the next search finds it.
  CheckQuotedMarkup(text.substr(pos), names);
  const size_t keep_from = text.size() - tail;
  out.Emit(text.substr(pos, keep_from - pos));
  return keep_from;
}

// The tag parsers pass this 0 on as "more text needed"; it cannot be mistaken for a tag's end,
// which lies past its '<'. No parsing position is kept, so the next try starts again at the '<'.
size_t XmlTokenizer::Incomplete(std::string_view text, size_t pos, bool at_end) const {
  if (at_end) Fail("is not well-formed XML: it ends inside a tag");
  if (text.size() - pos > kLongestTag) Fail("holds a tag longer than 1 MiB");
  return 0;
}

size_t XmlTokenizer::TakeTag(std::string_view text, size_t pos, bool at_end, RewriteOutput& out,
                             StartTagHandler& handler) {
  const size_t n = text.size();
  size_t i = pos + 1;
  const bool end_tag = text[i] == '/';
  if (end_tag) ++i;
  const size_t name_start = i;
  for (; i < n && !EndsName(text[i]); ++i) {
    if (BreaksName(text[i])) Fail("is not well-formed XML: a bad tag name");
  }
  if (i == n) return Incomplete(text, pos, at_end);
  const std::string_view name = text.substr(name_start, i - name_start);
  if (name.empty()) Fail("is not well-formed XML: a tag without a name");
  if (end_tag) return TakeEndTag(text, pos, i, at_end, out);
  const size_t end = TakeAttributes(text, pos, i, at_end);
  if (end == 0) return 0;
  // An attribute's value ends in a quote, even one like b="c/", so a '/' just before the '>' can
  // only be that of an empty element.
  const bool empty = text[end - 2] == '/';
  StartElement(text.substr(pos, end - pos), name, empty, handler);
  return end;
}

size_t XmlTokenizer::TakeEndTag(std::string_view text, size_t pos, size_t name_end, bool at_end,
                                RewriteOutput& out) {
  const std::string_view name = text.substr(pos + 2, name_end - pos - 2);
  size_t i = name_end;
  while (i < text.size() && IsTagSpace(text[i])) ++i;
  if (i == text.size()) return Incomplete(text, pos, at_end);
  if (text[i] != '>') Fail("is not well-formed XML: a bad end tag </" + std::string(name) + ">");
  EndElement(name);
  out.Emit(text.substr(pos, i + 1 - pos));
  return i + 1;
}

size_t XmlTokenizer::TakeAttributes(std::string_view text, size_t pos, size_t i, bool at_end) {
  const size_t n = text.size();
  // The entries are views into text, good only for the current step, and a tag that is tried again
  // must not find those of its cut-off first try.
  attributes_.clear();
  while (true) {
    const size_t space_start = i;
    while (i < n && IsTagSpace(text[i])) ++i;
    if (i == n) return Incomplete(text, pos, at_end);
    if (text[i] == '>' || text[i] == '/') {
      const bool empty = text[i] == '/';
      if (empty && i + 1 == n) return Incomplete(text, pos, at_end);
      if (empty && text[i + 1] != '>') Fail("is not well-formed XML: '/' inside a tag");
      // For "<v x="1"/>" at offset 0, the value's closing quote is at 7 and the '/' at 8, so this
      // returns 10, just past the '>'.
      return i + (empty ? 2 : 1);
    }
    if (i == space_start) Fail("is not well-formed XML: attributes without white space between them");
    const size_t attribute_start = i;
    for (; i < n && !EndsName(text[i]); ++i) {
      if (BreaksName(text[i])) Fail("is not well-formed XML: a bad attribute name");
    }
    const std::string_view attribute = text.substr(attribute_start, i - attribute_start);
    while (i < n && IsTagSpace(text[i])) ++i;
    if (i == n) return Incomplete(text, pos, at_end);
    if (attribute.empty() || text[i] != '=') Fail("is not well-formed XML: an attribute without a value");
    ++i;
    while (i < n && IsTagSpace(text[i])) ++i;
    if (i == n) return Incomplete(text, pos, at_end);
    const char quote = text[i];
    if (quote != '"' && quote != '\'') Fail("is not well-formed XML: an attribute value without quotes");
    const size_t value_start = i + 1;
    // Looking for the quote that opened the value lets it hold the other quote, '>' or '/' without
    // ending the tag early.
    const void* close = std::memchr(text.data() + value_start, quote, n - value_start);
    if (close == nullptr) return Incomplete(text, pos, at_end);
    i = static_cast<size_t>(static_cast<const char*>(close) - text.data());
    const std::string_view value = text.substr(value_start, i - value_start);
    if (value.find('<') != std::string_view::npos) Fail("is not well-formed XML: '<' in an attribute value");
    attributes_.push_back({attribute, value});
    ++i;
  }
}

void XmlTokenizer::StartElement(std::string_view tag, std::string_view name, bool empty,
                                StartTagHandler& handler) {
  if (open_.empty() && root_seen_) Fail("is not well-formed XML: content after the root element");
  root_seen_ = true;
  for (size_t a = 0; a < attributes_.size(); ++a) {
    // Each name is compared with at most the 63 after it, so the work grows in step with the
    // number of attributes and not with its square.
    for (size_t b = a + 1; b < attributes_.size() && b < a + 64; ++b) {
      if (attributes_[a].name == attributes_[b].name) {
        Fail("is not well-formed XML: attribute " + std::string(attributes_[a].name) + " given twice");
      }
    }
  }
  // The handler is called before the element is pushed, so inside_root() is still false while it
  // handles the root's own start tag.
  handler.OnStartTag(tag, name, attributes_);
  if (empty) return;
  if (open_.size() == kDeepestNesting) Fail("nests elements more than 4096 deep");
  open_.emplace_back(name);
}

void XmlTokenizer::EndElement(std::string_view name) {
  // Names are compared as written, prefix included: "m:mesh" is not closed by "mesh", even if both
  // are in the same namespace.
  if (open_.empty() || open_.back() != name) {
    Fail("is not well-formed XML: end tag </" + std::string(name) + "> does not match " +
         (open_.empty() ? std::string("any open element") : "<" + open_.back() + ">"));
  }
  open_.pop_back();
}

void XmlTokenizer::CheckText(std::string_view text) {
  if (!open_.empty()) return;
  // Only the very first text may start with the mark; a second one, or one after white space or
  // markup, is refused below as text.
  if (!started_ && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  started_ = true;
  for (const char c : text) {
    if (!IsTagSpace(c)) Fail("is not well-formed XML: text outside the root element");
  }
}

void XmlTokenizer::CheckQuotedMarkup(std::string_view text, const ModelElementNames& names) const {
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (names.MayStartElement(text.substr(at))) {
      Fail("has triangle, vertex or mesh markup inside a comment, CDATA section or processing "
           "instruction; it cannot be marked safely");
    }
  }
}

}  // namespace ovelund_3mf::detail
