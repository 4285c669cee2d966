// Rewriting the text of a model part: triangles' index values rotated, every other byte kept.
#include "mark/model_text_rewriter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "format/triangle_rotation.hpp"
#include "mark/source_package.hpp"
#include "model_text/vertex_text.hpp"
#include "model_text/triangle_scan.hpp"

namespace ovelund_3mf::detail {
namespace {

// A start or end tag longer than this is refused, so that a text that never
// closes a tag costs no more memory than this.
constexpr size_t kLongestTag = size_t{1} << 20;
constexpr size_t kDeepestNesting = 4096;
// What comes before each value of a simple tag; the second and third start
// with the quote that closed the value before.
constexpr std::string_view kTriangleLead = "<triangle v1=\"";
constexpr std::array<std::string_view, 2> kIndexLead = {"\" v2=\"", "\" v3=\""};
constexpr std::string_view kVertexLead = "<vertex x=\"";
constexpr std::array<std::string_view, 2> kCoordinateLead = {"\" y=\"", "\" z=\""};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the decimal digits at `p` (text ends at `end`) as detection reads an
// index: their value, wrapping past 2^32. Returns the end of the digits. The
// first eight are read in one word where the text allows.
const char* ReadDigits(const char* p, const char* end, uint32_t& value) {
  value = 0;
  if (std::endian::native == std::endian::little && end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t x = word ^ 0x3030303030303030ull;  // a digit's byte becomes its value
    // The top bit of each byte that is not a digit (no carry crosses bytes).
    const uint64_t other = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    const int count = other == 0 ? 8 : std::countr_zero(other) / 8;
    if (count > 0) {
      // The digits to the high bytes (the first most significant), zeros below.
      uint64_t d = x << (8 * (8 - count));
      d = ((d & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
      d = ((d & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
      d = ((d & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
      value = static_cast<uint32_t>(d);
      p += count;
    }
    if (count < 8) return p;
  }
  while (p < end && static_cast<unsigned char>(*p - '0') < 10) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  return p;
}

// Whether `lead` (of `Size` bytes, fixed so that the compare is inlined)
// starts at `p`, with `end` after the text.
template <size_t Size>
bool LeadAt(const char* p, const char* end, std::string_view lead) {
  return static_cast<size_t>(end - p) >= Size && std::memcmp(p, lead.data(), Size) == 0;
}
// Where the value numbered `k` of a simple tag starts, after its lead at
// `p` (`first` before the first value, `later[k - 1]` before the others);
// null when the lead is not there.
template <size_t FirstSize, size_t LaterSize>
const char* AfterLead(const char* p, const char* end, size_t k, std::string_view first,
                      const std::array<std::string_view, 2>& later) {
  if (k == 0) return LeadAt<FirstSize>(p, end, first) ? p + FirstSize : nullptr;
  return LeadAt<LaterSize>(p, end, later[k - 1]) ? p + LaterSize : nullptr;
}

// After the white space and "/>" that end an empty element's tag at `p`;
// null when they do not.
const char* AfterEmptyTagEnd(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  return end - p >= 2 && p[0] == '/' && p[1] == '>' ? p + 2 : nullptr;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Bytes of a new piece joined at a time to a tail held back from the last.
constexpr size_t kJoinedBytes = 64 * 1024;
// Bytes kept back at the end of a comment, CDATA section or processing
// instruction that has not ended yet: enough to see "<triangle" whole.
constexpr size_t kQuotedTail = 9;


bool EndsName(char c) { return IsSpace(c) || c == '>' || c == '/' || c == '='; }

}  // namespace

ModelTextRewriter::ModelTextRewriter(std::string part_name, bool follow_geometry,
                                     size_t vertex_budget, TriangleRowSource& rows, TextSink* sink)
    : part_name_(std::move(part_name)),
      follow_geometry_(follow_geometry),
      vertex_budget_(vertex_budget),
      rows_(rows),
      sink_(sink) {}

void ModelTextRewriter::Fail(const std::string& what) const {
  RefusePackage("model part \"" + part_name_ + "\" " + what);
}

void ModelTextRewriter::Feed(std::string_view piece) {
  // A tail held back from the last piece is completed with the start of this
  // one; the rest of the piece is read where it lies.
  while (!buffer_.empty() && !piece.empty()) {
    const size_t held = buffer_.size();
    const size_t take = std::min(piece.size(), kJoinedBytes);
    buffer_.append(piece.substr(0, take));
    const size_t done = Process(buffer_, false);
    if (done >= held) {
      piece.remove_prefix(done - held);
      buffer_.clear();
      break;
    }
    buffer_.erase(0, done);
    piece.remove_prefix(take);
  }
  if (!buffer_.empty() || piece.empty()) return;
  const size_t done = Process(piece, false);
  buffer_.assign(piece.substr(done));
}

void ModelTextRewriter::Finish() {
  Process(buffer_, true);
  buffer_.clear();
  if (mode_ != Mode::Content) Fail("is not well-formed XML: it ends inside a comment, CDATA section or processing instruction");
  if (!open_.empty()) Fail("is not well-formed XML: element <" + open_.back() + "> is not closed");
  if (!root_seen_) Fail("is not well-formed XML: it has no root element");
  Flush();
}

size_t ModelTextRewriter::Process(std::string_view text, bool at_end) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    switch (mode_) {
      case Mode::Content: next = ProcessContent(text, pos, at_end); break;
      case Mode::Comment: next = ProcessUntil(text, pos, at_end, "-->"); break;
      case Mode::CData: next = ProcessUntil(text, pos, at_end, "]]>"); break;
      case Mode::Instruction: next = ProcessUntil(text, pos, at_end, "?>"); break;
    }
    if (next == pos) break;  // waiting for more text
    pos = next;
  }
  EmitPending();  // the caller may move or drop `text` now
  return pos;
}

ModelTextRewriter ModelTextRewriter::ForkReader(TriangleRowSource& rows) const {
  ModelTextRewriter fork(part_name_, follow_geometry_, vertex_budget_, rows, nullptr);
  fork.buffer_ = buffer_;
  fork.mode_ = mode_;
  fork.open_ = open_;
  fork.root_seen_ = root_seen_;
  fork.started_ = started_;
  fork.vertices_ = vertices_;
  fork.triangles_ = triangles_;
  return fork;
}

bool ModelTextRewriter::HoldsAt(std::string_view text, size_t at) {
  constexpr std::string_view kTriangle = "<triangle";
  if (!hold_triangles_ || text.size() - at <= kTriangle.size()) return false;
  held_ = text.compare(at, kTriangle.size(), kTriangle) == 0 && IsSpace(text[at + kTriangle.size()]);
  return held_;
}

size_t ModelTextRewriter::ProcessContent(std::string_view text, size_t pos, bool at_end) {
  if (held_) return pos;
  if (!open_.empty()) {
    pos = TakeSimpleTags(text, pos);
    if (pos == text.size()) return pos;
  }
  const void* lt = std::memchr(text.data() + pos, '<', text.size() - pos);
  const size_t at = lt == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(lt) - text.data());
  if (lt == nullptr && !started_ && at < kByteOrderMark.size() && !at_end &&
      kByteOrderMark.starts_with(text.substr(0, at))) {
    return pos;  // a byte order mark may be cut between pieces
  }
  if (at > pos) {
    CheckText(text.substr(pos, at - pos));
    Emit(text.substr(pos, at - pos));
    return at;
  }
  const std::string_view rest = text.substr(pos);
  if (rest.size() < 2) {
    if (at_end) Fail("is not well-formed XML: it ends inside a tag");
    return pos;
  }
  started_ = true;
  if (rest[1] == '?') {
    Emit(rest.substr(0, 2));
    mode_ = Mode::Instruction;
    return pos + 2;
  }
  if (rest[1] != '!') {
    if (HoldsAt(text, pos)) return pos;
    const size_t end = TakeTag(text, pos, at_end);
    return end == 0 ? pos : end;
  }
  if (rest.starts_with("<!--")) {
    Emit(rest.substr(0, 4));
    mode_ = Mode::Comment;
    return pos + 4;
  }
  constexpr std::string_view kCDataOpen = "<![CDATA[";
  if (rest.size() < kCDataOpen.size() && !at_end) return pos;
  if (!rest.starts_with(kCDataOpen)) {
    Fail("holds a document type or other declaration, which is not accepted in a model part");
  }
  if (open_.empty()) Fail("is not well-formed XML: a CDATA section outside the root element");
  Emit(rest.substr(0, kCDataOpen.size()));
  mode_ = Mode::CData;
  return pos + kCDataOpen.size();
}

size_t ModelTextRewriter::ProcessUntil(std::string_view text, size_t pos, bool at_end,
                                       std::string_view close) {
  const size_t found = text.find(close, pos);
  if (found != std::string_view::npos) {
    const std::string_view quoted = text.substr(pos, found + close.size() - pos);
    CheckQuotedMarkup(quoted);
    Emit(quoted);
    mode_ = Mode::Content;
    return pos + quoted.size();
  }
  if (at_end) return pos;  // Finish() reports the unclosed construct
  if (text.size() - pos <= kQuotedTail) return pos;
  CheckQuotedMarkup(text.substr(pos));
  const size_t keep_from = text.size() - kQuotedTail;
  Emit(text.substr(pos, keep_from - pos));
  return keep_from;
}

size_t ModelTextRewriter::TakeTag(std::string_view text, size_t pos, bool at_end) {
  const size_t n = text.size();
  const auto incomplete = [&]() -> size_t {
    if (at_end) Fail("is not well-formed XML: it ends inside a tag");
    if (n - pos > kLongestTag) Fail("holds a tag longer than 1 MiB");
    return 0;
  };
  size_t i = pos + 1;
  const bool end_tag = text[i] == '/';
  if (end_tag) ++i;
  const size_t name_start = i;
  while (i < n && !EndsName(text[i])) {
    if (text[i] == '<' || text[i] == '"' || text[i] == '\'') Fail("is not well-formed XML: a bad tag name");
    ++i;
  }
  if (i == n) return incomplete();
  const std::string_view name = text.substr(name_start, i - name_start);
  if (name.empty()) Fail("is not well-formed XML: a tag without a name");
  if (end_tag) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i == n) return incomplete();
    if (text[i] != '>') Fail("is not well-formed XML: a bad end tag </" + std::string(name) + ">");
    HandleEndTag(name);
    Emit(text.substr(pos, i + 1 - pos));
    return i + 1;
  }
  attributes_.clear();
  while (true) {
    const size_t space_start = i;
    while (i < n && IsSpace(text[i])) ++i;
    if (i == n) return incomplete();
    if (text[i] == '>' || text[i] == '/') {
      const bool empty = text[i] == '/';
      if (empty && i + 1 == n) return incomplete();
      if (empty && text[i + 1] != '>') Fail("is not well-formed XML: '/' inside a tag");
      const size_t end = i + (empty ? 2 : 1);
      HandleStartTag(text.substr(pos, end - pos), name, attributes_, empty);
      return end;
    }
    if (i == space_start) Fail("is not well-formed XML: attributes without white space between them");
    const size_t attribute_start = i;
    while (i < n && !EndsName(text[i])) {
      if (text[i] == '<' || text[i] == '"' || text[i] == '\'') Fail("is not well-formed XML: a bad attribute name");
      ++i;
    }
    const std::string_view attribute = text.substr(attribute_start, i - attribute_start);
    while (i < n && IsSpace(text[i])) ++i;
    if (i == n) return incomplete();
    if (attribute.empty() || text[i] != '=') Fail("is not well-formed XML: an attribute without a value");
    ++i;
    while (i < n && IsSpace(text[i])) ++i;
    if (i == n) return incomplete();
    const char quote = text[i];
    if (quote != '"' && quote != '\'') Fail("is not well-formed XML: an attribute value without quotes");
    const size_t value_start = i + 1;
    const void* close = std::memchr(text.data() + value_start, quote, n - value_start);
    if (close == nullptr) return incomplete();
    i = static_cast<size_t>(static_cast<const char*>(close) - text.data());
    const std::string_view value = text.substr(value_start, i - value_start);
    if (value.find('<') != std::string_view::npos) Fail("is not well-formed XML: '<' in an attribute value");
    attributes_.push_back({attribute, value});
    ++i;
  }
}

size_t ModelTextRewriter::TakeSimpleTags(std::string_view text, size_t pos) {
  while (true) {
    const void* lt = std::memchr(text.data() + pos, '<', text.size() - pos);
    if (lt == nullptr) {
      Emit(text.substr(pos));
      return text.size();
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
    Emit(text.substr(pos, at - pos));
    if (HoldsAt(text, at)) return at;
    size_t end = TakeSimpleTriangle(text, at);
    if (end == 0) end = TakeSimpleVertex(text, at);
    if (end == 0) return at;
    pos = end;
  }
}

// <triangle v1="D" v2="D" v3="D"/>, digits only, white space before "/>".
// Detection reads exactly these three values from such a tag.
size_t ModelTextRewriter::TakeSimpleTriangle(std::string_view text, size_t at) {
  const char* const begin = text.data() + at;
  const char* const end = text.data() + text.size();
  std::array<const char*, 3> value_at{};
  std::array<size_t, 3> length{};
  std::array<uint32_t, 3> index{};
  const char* p = begin;
  for (size_t k = 0; k < 3; ++k) {
    p = AfterLead<kTriangleLead.size(), kIndexLead[0].size()>(p, end, k, kTriangleLead, kIndexLead);
    if (p == nullptr) return 0;
    const char* const digits = p;
    uint32_t value = 0;
    p = ReadDigits(p, end, value);
    if (p == digits || p == end || *p != '"') return 0;
    value_at[k] = digits;
    length[k] = static_cast<size_t>(p - digits);
    index[k] = value;
  }
  const char* const closing = p;  // the quote after v3's value
  p = AfterEmptyTagEnd(p + 1, end);
  if (p == nullptr) return 0;
  const size_t tag_length = static_cast<size_t>(p - begin);
  if (tag_length > kLongestTriangleTag) return 0;
  const uint8_t row = NextRow({index[0], index[1], index[2]});
  if (row == 0 || sink_ == nullptr) {
    Emit({begin, tag_length});
    return static_cast<size_t>(p - text.data());
  }
  EmitPending();
  if (static_cast<size_t>(room_end_ - room_) < tag_length) NextRoom();
  if (static_cast<size_t>(room_end_ - room_) < tag_length) {
    const std::array<std::string_view, 6> values = {std::string_view(value_at[0], length[0]),
                                                    std::string_view(value_at[1], length[1]),
                                                    std::string_view(value_at[2], length[2])};
    EmitRotated({begin, tag_length}, values, 3, row);
    return static_cast<size_t>(p - text.data());
  }
  // The rotated tag has the length of the source's: it is assembled in place,
  // values of up to 16 bytes copied whole where text and room have 16 to spare.
  const auto& order = kTriRotation[row];
  constexpr size_t kWide = 16;
  const bool wide = static_cast<size_t>(end - begin) >= tag_length + kWide &&
                    static_cast<size_t>(room_end_ - room_) >= tag_length + kWide &&
                    std::max({length[0], length[1], length[2]}) <= kWide;
  char* out = room_;
  const auto put_value = [&](size_t k) {
    const char* value = value_at[order[k]];
    if (wide) {
      std::memcpy(out, value, kWide);
    } else {
      for (size_t b = 0; b < length[order[k]]; ++b) out[b] = value[b];
    }
    out += length[order[k]];
  };
  std::memcpy(out, kTriangleLead.data(), kTriangleLead.size());
  out += kTriangleLead.size();
  put_value(0);
  for (size_t k = 1; k < 3; ++k) {
    std::memcpy(out, kIndexLead[k - 1].data(), kIndexLead[0].size());
    out += kIndexLead[0].size();
    put_value(k);
  }
  for (const char* c = closing; c < p; ++c) *out++ = *c;
  room_ = out;
  return static_cast<size_t>(p - text.data());
}

// <vertex x="…" y="…" z="…"/>, white space before "/>".
size_t ModelTextRewriter::TakeSimpleVertex(std::string_view text, size_t at) {
  const char* const begin = text.data() + at;
  const char* const end = text.data() + text.size();
  const char* p = begin;
  for (size_t k = 0; k < 3; ++k) {
    p = AfterLead<kVertexLead.size(), kCoordinateLead[0].size()>(p, end, k, kVertexLead, kCoordinateLead);
    if (p == nullptr) return 0;
    while (p < end && *p != '"') {
      if (*p == '<' || *p == '>') return 0;
      ++p;
    }
    if (p == end) return 0;
  }
  p = AfterEmptyTagEnd(p + 1, end);
  if (p == nullptr) return 0;
  const size_t tag_length = static_cast<size_t>(p - begin);
  if (tag_length > kLongestTriangleTag) return 0;
  constexpr size_t kNameEnd = 7;  // "<vertex"
  if (follow_geometry_ && vertices_.size() < vertex_budget_) {
    vertices_.push_back(ParseVertexTag({begin + kNameEnd, tag_length - 1 - kNameEnd}));
  }
  Emit({begin, tag_length});
  return static_cast<size_t>(p - text.data());
}

void ModelTextRewriter::HandleStartTag(std::string_view tag, std::string_view name,
                                       const std::vector<Attribute>& attributes, bool empty) {
  if (open_.empty() && root_seen_) Fail("is not well-formed XML: content after the root element");
  root_seen_ = true;
  for (size_t a = 0; a < attributes.size(); ++a) {
    for (size_t b = a + 1; b < attributes.size() && b < a + 64; ++b) {
      if (attributes[a].name == attributes[b].name) {
        Fail("is not well-formed XML: attribute " + std::string(attributes[a].name) + " given twice");
      }
    }
  }
  // Detection reads these tags up to their first '>', with byte searches.
  const char after_name = tag[1 + name.size()];
  const bool triangle = name == "triangle" && IsSpace(after_name);
  const bool vertex = name == "vertex" && IsSpace(after_name);
  const bool mesh = name == "mesh";
  if (triangle || vertex || mesh) {
    for (const Attribute& a : attributes) {
      if (a.value.find('>') != std::string_view::npos) {
        Fail("has a <" + std::string(name) + "> attribute holding '>', which cannot be marked safely");
      }
    }
  }
  const std::string_view body = tag.substr(1 + name.size(), tag.size() - 2 - name.size());
  if (triangle && tag.size() <= kLongestTriangleTag) {
    RewriteTriangle(tag, attributes);
  } else {
    Emit(tag);
  }
  if (vertex && follow_geometry_ && vertices_.size() < vertex_budget_) {
    vertices_.push_back(tag.size() <= kLongestTriangleTag ? ParseVertexTag(body) : Vec3f{NAN, NAN, NAN});
  }
  if (mesh) vertices_.clear();
  if (empty) return;
  if (open_.size() == kDeepestNesting) Fail("nests elements more than 4096 deep");
  open_.emplace_back(name);
}

void ModelTextRewriter::HandleEndTag(std::string_view name) {
  if (open_.empty() || open_.back() != name) {
    Fail("is not well-formed XML: end tag </" + std::string(name) + "> does not match " +
         (open_.empty() ? std::string("any open element") : "<" + open_.back() + ">"));
  }
  open_.pop_back();
}

void ModelTextRewriter::RewriteTriangle(std::string_view tag, const std::vector<Attribute>& attributes) {
  constexpr std::array<std::string_view, 3> kDetected = {" v1=\"", " v2=\"", " v3=\""};
  constexpr std::array<std::string_view, 3> kIndexNames = {"v1", "v2", "v3"};
  constexpr std::array<std::string_view, 3> kPropertyNames = {"p1", "p2", "p3"};
  const std::string_view body = tag.substr(9, tag.size() - 10);
  std::array<TagIndex, 3> detected;
  for (size_t k = 0; k < 3; ++k) {
    const std::optional<TagIndex> found = ReadTagIndex(body, kDetected[k]);
    if (!found) {  // detection passes over this triangle; so does the numbering
      Emit(tag);
      return;
    }
    detected[k] = *found;
  }
  const auto find = [&](std::string_view wanted) -> const Attribute* {
    for (const Attribute& a : attributes) {
      if (a.name == wanted) return &a;
    }
    return nullptr;
  };
  std::array<const Attribute*, 3> index{}, property{};
  for (size_t k = 0; k < 3; ++k) {
    index[k] = find(kIndexNames[k]);
    property[k] = find(kPropertyNames[k]);
    if (index[k] == nullptr || index[k]->value.data() != body.data() + detected[k].digits_at) {
      Fail("has a <triangle> whose " + std::string(kIndexNames[k]) +
           " detection would read from another place than its attribute; it cannot be marked safely");
    }
  }
  const bool all_properties = property[0] && property[1] && property[2];
  if (!all_properties && (property[1] || property[2])) {
    Fail("has a <triangle> with p2 or p3 but not all of p1, p2 and p3; it cannot be rotated faithfully");
  }
  const uint8_t row = NextRow({detected[0].value, detected[1].value, detected[2].value});
  if (row == 0 || !sink_) {
    Emit(tag);
    return;
  }
  std::array<std::string_view, 6> values;
  for (size_t k = 0; k < 3; ++k) {
    values[k] = index[k]->value;
    if (all_properties) values[3 + k] = property[k]->value;
  }
  EmitRotated(tag, values, all_properties ? 6 : 3, row);
}

uint8_t ModelTextRewriter::NextRow(const IndexTriangle& indices) {
  ++triangles_;
  return rows_.NextRow(indices, follow_geometry_ ? ShapeAt(vertices_, indices) : TriangleShape{});
}

void ModelTextRewriter::EmitRotated(std::string_view tag, const std::array<std::string_view, 6>& values,
                                    size_t count, uint8_t row) {
  // Each slot (a value's place in the tag) receives the value of the corner
  // the row puts there.
  std::array<std::pair<std::string_view, std::string_view>, 6> slots;  // place, new value
  const auto& order = kTriRotation[row];
  for (size_t s = 0; s < count; ++s) slots[s] = {values[s], values[s - s % 3 + order[s % 3]]};
  for (size_t s = 1; s < count; ++s) {  // insertion sort by place: at most six slots
    for (size_t t = s; t > 0 && slots[t].first.data() < slots[t - 1].first.data(); --t) {
      std::swap(slots[t], slots[t - 1]);
    }
  }
  const char* copied = tag.data();
  EmitPending();
  for (size_t s = 0; s < count; ++s) {
    Write(copied, static_cast<size_t>(slots[s].first.data() - copied));
    Write(slots[s].second);
    copied = slots[s].first.data() + slots[s].first.size();
  }
  Write(copied, static_cast<size_t>(tag.data() + tag.size() - copied));
}

void ModelTextRewriter::CheckText(std::string_view text) {
  if (!open_.empty()) return;
  if (!started_ && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  started_ = true;
  for (const char c : text) {
    if (!IsSpace(c)) Fail("is not well-formed XML: text outside the root element");
  }
}

void ModelTextRewriter::CheckQuotedMarkup(std::string_view text) {
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at + 1);
    if (rest.starts_with("triangle") || rest.starts_with("vertex") || rest.starts_with("mesh")) {
      Fail("has triangle, vertex or mesh markup inside a comment, CDATA section or processing "
           "instruction; it cannot be marked safely");
    }
  }
}

void ModelTextRewriter::EmitPending() {
  if (pending_begin_ == pending_end_) return;
  const std::string_view run(pending_begin_, static_cast<size_t>(pending_end_ - pending_begin_));
  pending_begin_ = pending_end_ = nullptr;
  if (sink_ != nullptr) Write(run);
}

void ModelTextRewriter::NextRoom() {
  CommitRoom();
  const std::span<char> room = sink_->Room();
  room_start_ = room_ = room.data();
  room_end_ = room.data() + room.size();
}

void ModelTextRewriter::Flush() {
  EmitPending();
  CommitRoom();
}

void ModelTextRewriter::CommitRoom() {
  if (room_ != room_start_) sink_->Commit(static_cast<size_t>(room_ - room_start_));
  room_start_ = room_ = room_end_ = nullptr;
}

}  // namespace ovelund_3mf::detail
