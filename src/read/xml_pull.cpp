// A pull reader of XML text: start tags with their attributes, end tags and text, nesting bounded.
#include "read/xml_pull.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model_text/tag_text.hpp"
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kDoctypeOpen = "<!DOCTYPE";

// '=' is included so that an attribute's name stops before its value, as in a="1".
bool IsNameEnd(char c) { return IsTagSpace(c) || c == '/' || c == '>' || c == '='; }

bool AllSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsTagSpace);
}

// Expects a code that CharacterReference has allowed; surrogates and values above 0x10FFFF are not
// checked here. The lead byte tells the length and each further byte carries six bits: 0x20AC
// becomes E2 82 AC.
void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The character a reference names ("#65", "#x41"); nothing when it is not
// a character XML allows.
std::optional<uint32_t> CharacterReference(std::string_view body) {
  const bool hex = body.size() > 1 && body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  // Eight digits fit 32 bits in either base (at most 0xFFFFFFFF), so the sum below cannot wrap
  // into an allowed code. A bare "#" or "#x" has no digits and is refused.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t code = 0;
  for (const char c : digits) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    code = code * (hex ? 16 : 10) + digit;
  }
  // Leaves out the other control characters, the surrogates 0xD800 to 0xDFFF, and 0xFFFE and
  // 0xFFFF, none of which XML 1.0 allows even as references.
  const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code < 0xD800) ||
                       (code >= 0xE000 && code < 0xFFFE) || (code >= 0x10000 && code <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return code;
}

}  // namespace

// Both arguments are kept as views, as are the names and attribute values handed out later, so the
// text and the part name must outlive the reader.
XmlPull::XmlPull(std::string_view text, std::string_view part) : text_(text), part_(part) {
  // A byte order mark may open UTF-8 text; UTF-16 text is another encoding.
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  if (text_.starts_with(kUtf8Mark)) pos_ = kUtf8Mark.size();
  if (text_.starts_with("\xFF\xFE") || text_.starts_with("\xFE\xFF")) {
    Fail("the text is UTF-16; the parts of a package are read as UTF-8");
  }
}

void XmlPull::Fail(std::string_view what) const {
  // ReadText can leave npos in fail_at_ when it finds no further '<'; the clamp then makes the
  // message name the last line. Lines are counted only here, so reading pays nothing for them.
  const size_t at = std::min(fail_at_, text_.size());
  const auto line = 1 + std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  throw InputError(std::string(part_) + ", line " + std::to_string(line) + ": " + std::string(what));
}

// Returns the first match if a name is repeated. The pointer goes into attributes_, which the next
// start tag clears, including that of a child passed over by ReadText or SkipElement.
const XmlAttribute* XmlPull::Find(std::string_view attribute_name) const {
  for (const XmlAttribute& attribute : attributes_) {
    if (attribute.name == attribute_name) return &attribute;
  }
  return nullptr;
}

size_t XmlPull::NameEnd(size_t at) const {
  while (at < text_.size() && !IsNameEnd(text_[at])) ++at;
  return at;
}

size_t XmlPull::PassMarkup(size_t lt, std::string* text) {
  const std::string_view rest = text_.substr(lt);
  const auto pass = [&](std::string_view open, std::string_view close, std::string_view what) {
    // The search starts behind the opening mark, so "<!-->" does not close itself. The result is
    // where the closing mark begins; the callers add its length.
    const size_t end = text_.find(close, lt + open.size());
    if (end == std::string_view::npos) Fail(std::string(what) + " is not closed");
    return end;
  };
  if (rest.starts_with(kCommentOpen)) return pass(kCommentOpen, "-->", "a comment") + 3;
  if (rest.starts_with("<?")) return pass("<?", "?>", "a processing instruction") + 2;
  if (rest.starts_with(kCdataOpen)) {
    // CDATA is character content, but the check in Next for text outside the root stops at '<' and
    // would not see it.
    if (open_.empty()) Fail("CDATA outside the root element");
    const size_t end = pass(kCdataOpen, "]]>", "a CDATA section");
    // Copied without replacing entities, since '&' is an ordinary character here. For
    // "<![CDATA[a&b]]>" at 0, the content starts at 9, the closing mark is at 12, and three bytes
    // are appended.
    if (text != nullptr) text->append(text_.substr(lt + kCdataOpen.size(), end - lt - kCdataOpen.size()));
    return end + 3;
  }
  if (rest.starts_with(kDoctypeOpen)) Fail("document type declarations are not read (3MF parts have none)");
  Fail("unknown markup \"<!\"");
}

// Reports a problem by returning it and keeps no state, so it works without an XmlPull. On failure
// `attributes` may already hold those read before the problem.
std::optional<std::string> ReadStartTagSyntax(std::string_view text, size_t lt, StartTag& tag,
                                              std::vector<XmlAttribute>& attributes) {
  const auto name_end_at = [&](size_t at) {
    while (at < text.size() && !IsNameEnd(text[at])) ++at;
    return at;
  };
  const size_t name_end = name_end_at(lt + 1);
  if (name_end == lt + 1) return "a '<' that starts no tag";
  tag.name = text.substr(lt + 1, name_end - lt - 1);
  tag.self_closing = false;
  const auto in_tag = [&](std::string_view what) {
    return std::string(what).append(" in the tag <").append(tag.name).append(">");
  };
  size_t p = name_end;
  const size_t n = text.size();
  while (true) {
    // If p has not moved past this, no white space came before the next character. That is fine
    // before '>' or '/', which are handled first, but not before an attribute, as in <a
    // b="1"c="2">.
    const size_t before = p;
    while (p < n && IsTagSpace(text[p])) ++p;
    if (p >= n) return in_tag("the text ends");
    if (text[p] == '>') {
      tag.end = p + 1;
      return std::nullopt;
    }
    if (text[p] == '/') {
      if (p + 1 >= n || text[p + 1] != '>') return in_tag("a '/' out of place");
      tag.end = p + 2;
      tag.self_closing = true;
      return std::nullopt;
    }
    if (p == before) return in_tag("attributes not separated by white space");
    const size_t attribute_end = name_end_at(p);
    if (attribute_end == p) return in_tag("an attribute without a name");
    const std::string_view attribute_name = text.substr(p, attribute_end - p);
    const std::optional<AttributeValue> value = ValueAfterName(text, attribute_end);
    if (!value) return in_tag(std::string("attribute ").append(attribute_name).append(" without a quoted value"));
    // Only the quote that opened the value closes it, so the other kind may stand inside. So may
    // '>', which is why the tag's end cannot be found by a plain search for '>'.
    const void* close = std::memchr(text.data() + value->at, value->quote, n - value->at);
    if (close == nullptr) return in_tag("a value that is not closed");
    const size_t close_at = static_cast<size_t>(static_cast<const char*>(close) - text.data());
    const std::string_view raw = text.substr(value->at, close_at - value->at);
    if (std::memchr(raw.data(), '<', raw.size()) != nullptr) return in_tag("a '<' inside a value");
    attributes.push_back({attribute_name, raw});
    p = close_at + 1;
  }
}

void XmlPull::ReadStartTag(size_t lt) {
  if (root_closed_) Fail("a second root element");
  // ReadStartTagSyntax only appends, so the previous tag's attributes must go first.
  attributes_.clear();
  StartTag tag;
  if (const std::optional<std::string> problem = ReadStartTagSyntax(text_, lt, tag, attributes_)) Fail(*problem);
  name_ = tag.name;
  const size_t p = tag.end;
  const bool self_closing = tag.self_closing;
  pos_ = p;
  // A self-closing element counts as a level too, though it is never pushed: level 256 is read,
  // level 257 is refused.
  if (open_.size() + 1 > kDeepestNesting) {
    Fail("elements nest deeper than " + std::to_string(kDeepestNesting) + " levels");
  }
  depth_ = open_.size() + 1;
  // The element stays off open_, and the flag makes the next call of Next report its End. name_
  // and depth_ are left as they are and serve for that End as well.
  if (self_closing) {
    pending_end_ = true;
  } else {
    open_.push_back(name_);
  }
}

void XmlPull::ReadEndTag(size_t lt) {
  const size_t name_end = NameEnd(lt + 2);
  name_ = text_.substr(lt + 2, name_end - lt - 2);
  size_t p = name_end;
  while (p < text_.size() && IsTagSpace(text_[p])) ++p;
  if (p >= text_.size() || text_[p] != '>') Fail("the end tag </" + std::string(name_) + "> is not closed");
  if (open_.empty()) Fail("the end tag </" + std::string(name_) + "> closes nothing");
  if (open_.back() != name_) {
    Fail("the end tag </" + std::string(name_) + "> closes <" + std::string(open_.back()) + ">");
  }
  // Taken before the pop, so that End reports the same depth as the element's Start did.
  depth_ = open_.size();
  open_.pop_back();
  if (open_.empty()) root_closed_ = true;
  pos_ = p + 1;
}

XmlPull::Event XmlPull::Next() {
  if (pending_end_) {
    pending_end_ = false;
    // A self-closing root such as <a/> never reaches ReadEndTag, so the root is marked closed
    // here.
    if (open_.empty()) root_closed_ = true;
    return Event::End;
  }
  while (true) {
    const char* const base = text_.data();
    const void* found = pos_ < text_.size() ? std::memchr(base + pos_, '<', text_.size() - pos_) : nullptr;
    const size_t lt = found == nullptr ? text_.size() : static_cast<size_t>(static_cast<const char*>(found) - base);
    fail_at_ = lt;
    // Inside an element the text is skipped without a check; callers that want it use ReadText.
    if (open_.empty() && !AllSpace(text_.substr(pos_, lt - pos_))) {
      // Points the message at the stretch of text instead of the tag after it, which may be many
      // lines further on.
      fail_at_ = pos_;
      Fail("text outside the root element");
    }
    if (found == nullptr) {
      if (!open_.empty()) Fail("the text ends inside <" + std::string(open_.back()) + ">");
      if (!root_closed_) Fail("no root element");
      // With the position at the end, further calls give Eof again.
      pos_ = text_.size();
      return Event::Eof;
    }
    // A '<' as the last byte has no following character to decide by.
    if (lt + 1 >= text_.size()) Fail("the text ends inside a tag");
    const char after = text_[lt + 1];
    if (after == '!' || after == '?') {
      pos_ = PassMarkup(lt, nullptr);
      continue;
    }
    if (after == '/') {
      ReadEndTag(lt);
      return Event::End;
    }
    ReadStartTag(lt);
    return Event::Start;
  }
}

void XmlPull::AppendText(std::string_view raw, std::string& text) const {
  if (raw.find('&') == std::string_view::npos) {
    text.append(raw);
  } else {
    text.append(XmlUnescape(raw, *this));
  }
}

std::string XmlPull::ReadText() {
  std::string text;
  // A self-closing element has no text, but its End is still waiting; Next consumes it so that
  // reading goes on after the element.
  if (pending_end_) {
    Next();
    return text;
  }
  // Counts the element itself, so the loop ends when its own end tag is popped, not a child's.
  const size_t depth = open_.size();
  while (open_.size() >= depth) {
    const size_t lt = text_.find('<', pos_);
    fail_at_ = lt;
    if (lt == std::string_view::npos || lt + 1 >= text_.size()) {
      Fail("the text ends inside <" + std::string(open_.back()) + ">");
    }
    // Text of children is left out: <a>x<b>y</b>z</a> gives "xz".
    if (open_.size() == depth) AppendText(text_.substr(pos_, lt - pos_), text);
    const char after = text_[lt + 1];
    if (after == '!' || after == '?') {
      pos_ = PassMarkup(lt, open_.size() == depth ? &text : nullptr);
    } else if (after == '/') {
      ReadEndTag(lt);
    } else {
      ReadStartTag(lt);
      // If the flag stayed set, the next call of Next would report an End for a child already
      // passed over.
      pending_end_ = false;  // a self-closing child ends at once
    }
  }
  return text;
}

void XmlPull::SkipElement() {
  if (pending_end_) {
    Next();
    return;
  }
  const size_t depth = open_.size();
  // The End of a self-closing child leaves the size of open_ unchanged, so it does not end the
  // loop early.
  while (open_.size() >= depth) {
    if (Next() == Event::Eof) Fail("the text ends inside an element");
  }
}

std::string XmlUnescape(std::string_view raw, const XmlPull& reader) {
  std::string out;
  // Every replacement is shorter than its reference, so the result never outgrows this.
  out.reserve(raw.size());
  size_t p = 0;
  while (p < raw.size()) {
    const size_t amp = raw.find('&', p);
    out.append(raw.substr(p, amp == std::string_view::npos ? std::string_view::npos : amp - p));
    if (amp == std::string_view::npos) break;
    const size_t semicolon = raw.find(';', amp);
    // The longest reference accepted, "#x" with eight digits, lies within this limit, while a
    // stray '&' is not paired with a distant ';'.
    if (semicolon == std::string_view::npos || semicolon - amp > 12) reader.Fail("an '&' that starts no entity");
    const std::string_view entity = raw.substr(amp + 1, semicolon - amp - 1);
    if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "quot") {
      out.push_back('"');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else if (const std::optional<uint32_t> code = entity.starts_with('#') ? CharacterReference(entity) : std::nullopt) {
      AppendUtf8(*code, out);
    } else {
      reader.Fail("unknown entity &" + std::string(entity) + ";");
    }
    // Goes on behind the reference, so replaced text is not read again: "&amp;lt;" gives "&lt;",
    // not '<'.
    p = semicolon + 1;
  }
  return out;
}

}  // namespace ovelund_3mf::detail
