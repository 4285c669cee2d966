// The slicer painting of a triangle being marked: read as detection reads it, checked against the tag, re-expressed for the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mark/xml_tokenizer.hpp"
#include "model_text/painting_text.hpp"

namespace ovelund_3mf::detail {

// A value's place in a tag, and the text written there instead.
struct TextSlot {
  std::string_view place;
  std::string_view text;
};

// The painting of one triangle tag at a time; its re-expressed values are
// kept in a buffer reused from tag to tag.
class TrianglePainting {
 public:
  // Reads the painting of the triangle tag whose body is `body`.
  void Read(std::string_view body) { painting_ = ReadTagPainting(body); }
  // Marking may turn the triangle (TagPainting::turnable).
  bool turnable() const { return painting_.turnable; }
  // Whether the values read are exactly the tag's painting attributes, so
  // that re-expressing them changes what detection and the slicers read alike.
  bool MatchesAttributes(const std::vector<XmlAttribute>& attributes) const;
  // Fills `slots` (room for every painting attribute) with the values
  // re-expressed for `row`, their texts valid until the next Read or Turn;
  // returns their number, nothing when one cannot be re-expressed.
  std::optional<size_t> Turn(uint8_t row, std::span<TextSlot> slots);

 private:
  TagPainting painting_;
  std::string turned_;
};

}  // namespace ovelund_3mf::detail
