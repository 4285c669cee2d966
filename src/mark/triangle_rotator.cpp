// The triangles of a model part numbered as detection reads them, each written in the rotation its row gives.
#include "mark/triangle_rotator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "format/triangle_rotation.hpp"
#include "format/xml_names.hpp"
#include "mark/source_package.hpp"
#include "model_text/tag_text.hpp"
#include "model_text/triangle_scan.hpp"
#include "model_text/vertex_text.hpp"

namespace ovelund_3mf::detail {
namespace {

// What comes before each value of a simple tag; the second and third start
// with the quote that closed the value before.
constexpr std::string_view kTriangleLead = "<triangle v1=\"";
constexpr std::array<std::string_view, 2> kIndexLead = {"\" v2=\"", "\" v3=\""};
constexpr std::string_view kVertexLead = "<vertex x=\"";
constexpr std::array<std::string_view, 2> kCoordinateLead = {"\" y=\"", "\" z=\""};
// Whether `lead` is `head`, a space, attribute `name`, '=' and a double
// quote: the common form of an attribute as detection reads it.
constexpr bool IsLeadOf(std::string_view lead, std::string_view head, std::string_view name) {
  return lead.size() == head.size() + name.size() + 3 && lead.starts_with(head) && lead[head.size()] == ' ' &&
         lead.substr(head.size() + 1, name.size()) == name && lead.ends_with("=\"");
}
static_assert(IsLeadOf(kTriangleLead, kTriangleTagOpen, kIndexNames[0]) &&
              IsLeadOf(kIndexLead[0], "\"", kIndexNames[1]) && IsLeadOf(kIndexLead[1], "\"", kIndexNames[2]));
static_assert(IsLeadOf(kVertexLead, kVertexTagOpen, kCoordinateNames[0]) &&
              IsLeadOf(kCoordinateLead[0], "\"", kCoordinateNames[1]) &&
              IsLeadOf(kCoordinateLead[1], "\"", kCoordinateNames[2]));
constexpr std::array<std::string_view, 3> kPropertyNames = {"p1", "p2", "p3"};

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
  while (p < end && IsTagSpace(*p)) ++p;
  return end - p >= 2 && p[0] == '/' && p[1] == '>' ? p + 2 : nullptr;
}

const XmlAttribute* Find(const std::vector<XmlAttribute>& attributes, std::string_view name) {
  for (const XmlAttribute& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

}  // namespace

TriangleRotator::TriangleRotator(std::string part_name, bool follow_geometry, size_t vertex_budget,
                                 TriangleRowSource& rows)
    : part_name_(std::move(part_name)),
      follow_geometry_(follow_geometry),
      vertex_budget_(vertex_budget),
      rows_(&rows) {}

TriangleRotator TriangleRotator::WithRows(TriangleRowSource& rows) const {
  TriangleRotator copy = *this;
  copy.rows_ = &rows;
  return copy;
}

void TriangleRotator::Fail(const std::string& what) const { RefuseModelPart(part_name_, what); }

// <triangle v1="D" v2="D" v3="D"/>, digits only, white space before "/>".
// Detection reads exactly these three values from such a tag.
size_t TriangleRotator::TakeSimpleTriangle(std::string_view text, size_t at, RewriteOutput& out) {
  const char* const begin = text.data() + at;
  const char* const end = text.data() + text.size();
  std::array<std::string_view, 3> values;
  std::array<uint32_t, 3> index{};
  const char* p = begin;
  for (size_t k = 0; k < 3; ++k) {
    p = AfterLead<kTriangleLead.size(), kIndexLead[0].size()>(p, end, k, kTriangleLead, kIndexLead);
    if (p == nullptr) return 0;
    const char* const digits = p;
    p = ReadIndexDigits(p, end, index[k]);
    if (p == digits || p == end || *p != '"') return 0;
    values[k] = {digits, static_cast<size_t>(p - digits)};
  }
  p = AfterEmptyTagEnd(p + 1, end);
  if (p == nullptr) return 0;
  const std::string_view tag(begin, static_cast<size_t>(p - begin));
  if (tag.size() > kLongestTriangleTag) return 0;
  const uint8_t row = NextRow({index[0], index[1], index[2]});
  if (row == 0 || out.dropping()) {
    out.Emit(tag);
  } else if (!WriteRotatedInPlace(tag, values, static_cast<size_t>(end - begin), row, out)) {
    WriteRotated(tag, {values[0], values[1], values[2]}, 3, row, out);
  }
  return static_cast<size_t>(p - text.data());
}

// The rotated tag has the length of the source's: it is assembled in place,
// values of up to 16 bytes copied whole where text and room have 16 to spare.
bool TriangleRotator::WriteRotatedInPlace(std::string_view tag, const std::array<std::string_view, 3>& values,
                                          size_t text_left, uint8_t row, RewriteOutput& out) {
  const std::span<char> room = out.RoomFor(tag.size());
  if (room.size() < tag.size()) return false;
  const auto& order = kTriRotation[row];
  constexpr size_t kWide = 16;
  const bool wide = text_left >= tag.size() + kWide && room.size() >= tag.size() + kWide &&
                    std::max({values[0].size(), values[1].size(), values[2].size()}) <= kWide;
  char* o = room.data();
  const auto put_value = [&](size_t k) {
    const std::string_view value = values[order[k]];
    if (wide) {
      std::memcpy(o, value.data(), kWide);
    } else {
      for (size_t b = 0; b < value.size(); ++b) o[b] = value[b];
    }
    o += value.size();
  };
  std::memcpy(o, kTriangleLead.data(), kTriangleLead.size());
  o += kTriangleLead.size();
  put_value(0);
  for (size_t k = 1; k < 3; ++k) {
    std::memcpy(o, kIndexLead[k - 1].data(), kIndexLead[0].size());
    o += kIndexLead[0].size();
    put_value(k);
  }
  const char* const closing = values[2].data() + values[2].size();  // the quote after v3's value
  for (const char* c = closing; c < tag.data() + tag.size(); ++c) *o++ = *c;
  out.Advance(static_cast<size_t>(o - room.data()));
  return true;
}

// <vertex x="…" y="…" z="…"/>, white space before "/>".
size_t TriangleRotator::TakeSimpleVertex(std::string_view text, size_t at, RewriteOutput& out) {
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
  const std::string_view tag(begin, static_cast<size_t>(p - begin));
  if (tag.size() > kLongestTriangleTag) return 0;
  KeepVertex(tag.substr(kVertexTagOpen.size(), tag.size() - 1 - kVertexTagOpen.size()), true);
  out.Emit(tag);
  return static_cast<size_t>(p - text.data());
}

void TriangleRotator::OnStartTag(std::string_view tag, std::string_view name,
                                 const std::vector<XmlAttribute>& attributes, RewriteOutput& out) {
  if (root_read_) {
    CheckPrefixBindings(attributes);
  } else {
    ReadRootNames(tag, attributes);
  }
  const std::optional<NamedElement> named = names_.ElementAt(tag, 0);
  // Detection reads these tags up to their first '>', with byte searches.
  if (named) {
    for (const XmlAttribute& a : attributes) {
      if (a.value.find('>') != std::string_view::npos) {
        Fail("has a <" + std::string(name) + "> attribute holding '>', which cannot be marked safely");
      }
    }
  }
  const bool readable = tag.size() <= kLongestTriangleTag;
  if (named && named->element == ModelElement::Triangle && readable) {
    RewriteTriangle(tag, named->name_end, attributes, out);
  } else {
    out.Emit(tag);
  }
  if (!named) return;
  if (named->element == ModelElement::Vertex) {
    KeepVertex(tag.substr(named->name_end, tag.size() - 1 - named->name_end), readable);
  }
  if (named->element == ModelElement::Mesh) vertices_.clear();
}

// The prefixes detection reads from the root's start tag must be those the
// XML binds there to the core namespace.
void TriangleRotator::ReadRootNames(std::string_view tag, const std::vector<XmlAttribute>& attributes) {
  root_read_ = true;
  names_.ReadRootTag(tag.substr(0, tag.find('>') + 1));
  std::vector<std::string> bound;
  for (const XmlAttribute& a : attributes) {
    if (a.name.starts_with(kPrefixDeclaration) && a.value == kCoreNs) {
      bound.emplace_back(a.name.substr(kPrefixDeclaration.size()));
    }
  }
  std::sort(bound.begin(), bound.end());
  if (bound != names_.core_prefixes()) {
    Fail("binds a prefix to the core namespace on its root element where it cannot be read safely "
         "(in another attribute's value, after a '>' in a value, or in a start tag longer than 64 KiB)");
  }
}

// Below the root, a prefix keeps the binding to the core namespace, or not,
// that the root gave it: detection reads the root's bindings alone.
void TriangleRotator::CheckPrefixBindings(const std::vector<XmlAttribute>& attributes) const {
  for (const XmlAttribute& a : attributes) {
    if (!a.name.starts_with(kPrefixDeclaration)) continue;
    const std::string_view prefix = a.name.substr(kPrefixDeclaration.size());
    if ((a.value == kCoreNs) != names_.IsCorePrefix(prefix)) {
      Fail("binds prefix \"" + std::string(prefix) + "\" below the root element " +
           (a.value == kCoreNs ? "to" : "away from") +
           " the core namespace; only the root element's bindings are read, so it cannot be marked safely");
    }
  }
}

void TriangleRotator::KeepVertex(std::string_view body, bool readable) {
  if (!follow_geometry_ || vertices_.size() >= vertex_budget_) return;
  vertices_.push_back(readable ? ParseVertexTag(body) : Vec3f{NAN, NAN, NAN});
}

void TriangleRotator::RewriteTriangle(std::string_view tag, size_t name_end,
                                      const std::vector<XmlAttribute>& attributes, RewriteOutput& out) {
  const std::string_view body = tag.substr(name_end, tag.size() - name_end - 1);
  std::array<TagIndex, 3> detected;
  for (size_t k = 0; k < 3; ++k) {
    const std::optional<TagIndex> found = ReadTagIndex(body, kIndexNames[k]);
    if (!found) {  // detection passes over this triangle; so does the numbering
      out.Emit(tag);
      return;
    }
    detected[k] = *found;
  }
  std::array<const XmlAttribute*, 3> index{}, property{};
  for (size_t k = 0; k < 3; ++k) {
    index[k] = Find(attributes, kIndexNames[k]);
    property[k] = Find(attributes, kPropertyNames[k]);
    if (index[k] == nullptr || index[k]->value.data() != body.data() + detected[k].digits_at) {
      Fail("has a <triangle> whose " + std::string(kIndexNames[k]) +
           " detection would read from another place than its attribute; it cannot be marked safely");
    }
  }
  const bool all_properties = property[0] && property[1] && property[2];
  if (!all_properties && (property[1] || property[2])) {
    Fail("has a <triangle> with p2 or p3 but not all of p1, p2 and p3; it cannot be rotated faithfully");
  }
  const IndexTriangle indices{detected[0].value, detected[1].value, detected[2].value};
  painting_.Read(body);
  if (!painting_.turnable()) {  // detection passes over it too
    PassPinned(indices);
    out.Emit(tag);
    return;
  }
  if (!painting_.MatchesAttributes(attributes)) {
    Fail("has a <triangle> whose painting detection would read from another place than its attributes; "
         "it cannot be marked safely");
  }
  const uint8_t row = NextRow(indices);
  if (row == 0 || out.dropping()) {
    out.Emit(tag);
    return;
  }
  std::array<std::string_view, 6> values;
  for (size_t k = 0; k < 3; ++k) {
    values[k] = index[k]->value;
    if (all_properties) values[3 + k] = property[k]->value;
  }
  std::array<TextSlot, 6 + kPaintingAttributeNames.size()> slots;
  const size_t rotated = RotatedSlots(values, all_properties ? 6 : 3, row, slots);
  const std::optional<size_t> painted = painting_.Turn(row, std::span(slots).subspan(rotated));
  if (!painted) Fail("has a <triangle> whose painting cannot be re-expressed for its turned corners");
  WriteReplaced(tag, std::span(slots).first(rotated + *painted), out);
}

uint8_t TriangleRotator::NextRow(const IndexTriangle& indices) {
  ++triangles_;
  return rows_->NextRow(indices, ShapeOf(indices));
}

void TriangleRotator::PassPinned(const IndexTriangle& indices) {
  ++triangles_;
  rows_->PassPinned(indices, ShapeOf(indices));
}

TriangleShape TriangleRotator::ShapeOf(const IndexTriangle& indices) const {
  return follow_geometry_ ? ShapeAt(vertices_, indices) : TriangleShape{};
}

size_t TriangleRotator::RotatedSlots(const std::array<std::string_view, 6>& values, size_t count, uint8_t row,
                                     std::span<TextSlot> slots) {
  // Each value's place receives the value of the corner the row puts there.
  const auto& order = kTriRotation[row];
  for (size_t s = 0; s < count; ++s) slots[s] = {values[s], values[s - s % 3 + order[s % 3]]};
  return count;
}

void TriangleRotator::WriteRotated(std::string_view tag, const std::array<std::string_view, 6>& values,
                                   size_t count, uint8_t row, RewriteOutput& out) {
  std::array<TextSlot, 6> slots;
  WriteReplaced(tag, std::span(slots).first(RotatedSlots(values, count, row, slots)), out);
}

void TriangleRotator::WriteReplaced(std::string_view tag, std::span<TextSlot> slots, RewriteOutput& out) {
  for (size_t s = 1; s < slots.size(); ++s) {  // insertion sort by place: a dozen slots at most
    for (size_t t = s; t > 0 && slots[t].place.data() < slots[t - 1].place.data(); --t) {
      std::swap(slots[t], slots[t - 1]);
    }
  }
  const char* copied = tag.data();
  out.EmitPending();
  for (const TextSlot& slot : slots) {
    out.Write(copied, static_cast<size_t>(slot.place.data() - copied));
    out.Write(slot.text);
    copied = slot.place.data() + slot.place.size();
  }
  out.Write(copied, static_cast<size_t>(tag.data() + tag.size() - copied));
}

}  // namespace ovelund_3mf::detail
