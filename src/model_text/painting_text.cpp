// Slicer painting in triangle tags, as marking and detection read it: found, and re-expressed for turned corners.
#include "model_text/painting_text.hpp"

#include <algorithm>

#include "model_text/tag_text.hpp"
#include "model_text/triangle_scan.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr size_t kNoNode = std::string_view::npos;
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A painting value's node codes in reading order (from its last digit),
// every digit already known to be upper-case hex.
class PaintCodes {
 public:
  explicit PaintCodes(std::string_view value) : value_(value) {}

  size_t size() const { return value_.size(); }
  unsigned Code(size_t k) const { return static_cast<unsigned>(DigitValue(value_[value_.size() - 1 - k])); }

  // Where the node starting at code `at` ends; kNoNode when it runs past the
  // value or is not read alike by every slicer.
  size_t NodeEnd(size_t at, size_t depth) const {
    if (at >= size()) return kNoNode;
    const unsigned code = Code(at);
    const unsigned splits = code & kPaintSplitMask;
    if (splits == 0) {
      if ((code & kPaintExtendedState) != kPaintExtendedState) return at + 1;
      return at + 1 < size() && Code(at + 1) <= kPaintLastPlainStateDigit ? at + 2 : kNoNode;
    }
    const unsigned special = code >> 2;
    if (special > 2 || (splits == 3 && special != 0) || depth == kMaxPaintDepth) return kNoNode;
    size_t end = at + 1;
    for (unsigned child = 0; child <= splits && end != kNoNode; ++child) end = NodeEnd(end, depth + 1);
    return end;
  }

  // Appends the node at `at` turned by `turn` steps to `codes`, as digits in
  // reading order. The node is known to be whole.
  void Turn(size_t at, unsigned turn, std::string& codes) const {
    const size_t end = NodeEnd(at, 0);
    const unsigned code = Code(at);
    const unsigned splits = code & kPaintSplitMask;
    if (turn == 0 || splits == 0) {
      Copy(at, end, codes);
      return;
    }
    if (splits < 3) {  // the children stay as they were
      const unsigned special = ((code >> 2) + 3 - turn) % 3;
      codes.push_back(kHexDigits[splits | (special << 2)]);
      Copy(at + 1, end, codes);
      return;
    }
    std::array<size_t, 4> child{};  // where each child starts; they are read 3, 2, 1, 0
    child[3] = at + 1;
    for (size_t c = 3; c > 0; --c) child[c - 1] = NodeEnd(child[c], 0);
    codes.push_back(kHexDigits[code]);
    Turn(child[3], turn, codes);
    for (size_t k = 3; k-- > 0;) {
      const size_t was = (k + turn) % 3;
      Turn(child[was], CornerChildTurn(k, was), codes);
    }
  }

 private:
  void Copy(size_t from, size_t to, std::string& codes) const {
    for (size_t k = from; k < to; ++k) codes.push_back(value_[value_.size() - 1 - k]);
  }

  std::string_view value_;
};

bool IsWholeTree(std::string_view value) {
  if (value.size() > kLongestTriangleTag) return false;
  if (!std::all_of(value.begin(), value.end(), [](char c) { return DigitValue(c) >= 0; })) return false;
  return value.empty() || PaintCodes(value).NodeEnd(0, 0) == value.size();
}

size_t SkipTagSpace(std::string_view text, size_t p) {
  while (p < text.size() && IsTagSpace(text[p])) ++p;
  return p;
}

// Attribute `name` as found in a tag's body.
struct FoundAttribute {
  bool present = false;
  bool readable = true;  // given once, with a quoted value
  std::string_view value;
};

FoundAttribute FindAttribute(std::string_view body, std::string_view name) {
  FoundAttribute found;
  for (size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
    if (at == 0 || !IsTagSpace(body[at - 1])) continue;
    const size_t p = SkipTagSpace(body, at + name.size());
    if (p == body.size() || body[p] != '=') continue;  // another name that begins alike
    if (found.present) return {true, false, {}};
    const std::optional<AttributeValue> value = ValueAfterName(body, at + name.size());
    if (!value) return {true, false, {}};
    const size_t close = body.find(value->quote, value->at);
    if (close == std::string_view::npos) return {true, false, {}};
    found = {true, true, body.substr(value->at, close - value->at)};
  }
  return found;
}

}  // namespace

bool TurnPainting(std::string_view value, unsigned turn, std::string& out) {
  if (turn > 2 || !IsWholeTree(value)) return false;
  if (value.empty()) return true;
  std::string codes;
  codes.reserve(value.size());
  PaintCodes(value).Turn(0, turn, codes);
  out.append(codes.rbegin(), codes.rend());
  return true;
}

bool PaintingTurns(std::string_view value) { return IsWholeTree(value); }

TagPainting ReadTagPainting(std::string_view body) {
  TagPainting painting;
  // Every painting attribute's name holds an underscore; plain tags have none.
  if (body.find('_') == std::string_view::npos) return painting;
  for (size_t name = 0; name < kPaintingAttributeNames.size(); ++name) {
    const FoundAttribute found = FindAttribute(body, kPaintingAttributeNames[name]);
    if (!found.present) continue;
    if (found.readable) painting.values[painting.count++] = {name, found.value};
    painting.turnable = painting.turnable && found.readable && PaintingTurns(found.value);
  }
  return painting;
}

}  // namespace ovelund_3mf::detail
