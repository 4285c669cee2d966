// The slicer painting of a triangle being marked: read as detection reads it, checked against the tag, re-expressed for the row.
#include "mark/triangle_painting.hpp"

#include <algorithm>
#include <array>

namespace ovelund_3mf::detail {

bool TrianglePainting::MatchesAttributes(const std::vector<XmlAttribute>& attributes) const {
  const auto read_begin = painting_.values.begin();
  const auto read_end = read_begin + static_cast<std::ptrdiff_t>(painting_.count);
  size_t named = 0;
  for (const XmlAttribute& a : attributes) {
    if (a.name.find('_') == std::string_view::npos) continue;  // every painting name holds one
    const auto name = std::find(kPaintingAttributeNames.begin(), kPaintingAttributeNames.end(), a.name);
    if (name == kPaintingAttributeNames.end()) continue;
    ++named;
    // Compares addresses, not text: two attributes may hold equal text, and the value must be the
    // one lying at this attribute's place in the tag.
    const auto read = std::find_if(read_begin, read_end, [&](const PaintingValue& v) {
      return v.value.data() == a.value.data() && v.value.size() == a.value.size();
    });
    if (read == read_end || read->name != static_cast<size_t>(name - kPaintingAttributeNames.begin())) {
      return false;
    }
  }
  // Each named attribute has matched by now, so a differing count means a value was read from
  // somewhere that is no painting attribute: 2 read but 1 named gives false.
  return named == painting_.count;
}

std::optional<size_t> TrianglePainting::Turn(uint8_t row, std::span<TextSlot> slots) {
  turned_.clear();
  // Text k spans starts[k] to starts[k + 1]: texts of 3 and 5 bytes give 0, 3, 8.
  std::array<size_t, kPaintingAttributeNames.size() + 1> starts{};
  for (size_t k = 0; k < painting_.count; ++k) {
    if (!TurnPainting(painting_.values[k].value, row, turned_)) return std::nullopt;
    starts[k + 1] = turned_.size();
  }
  // Views are taken only once every text is appended, since growing the buffer may move it.
  const std::string_view turned = turned_;
  for (size_t k = 0; k < painting_.count; ++k) {
    slots[k] = {painting_.values[k].value, turned.substr(starts[k], starts[k + 1] - starts[k])};
  }
  return painting_.count;
}

}  // namespace ovelund_3mf::detail
