// Reading triangles, and the vertices and meshes around them, back from model XML text.
#include "model_text/triangle_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "model_text/painting_text.hpp"
#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {
namespace {

using TextState = TriangleStreamScanner::TextState;

// The indices as writers put them: the body starts ` v1="…" v2="…" v3="…"`
// with digits only. Nothing when it starts otherwise.
std::optional<IndexTriangle> OrderedIndices(std::string_view body) {
  const char* p = body.data();
  const char* const end = p + body.size();
  std::array<uint32_t, 3> v{};
  for (size_t k = 0; k < 3; ++k) {
    const std::string_view name = kIndexNames[k];
    if (end - p < 5 || p[0] != ' ' || p[1] != name[0] || p[2] != name[1] || p[3] != '=' || p[4] != '"') {
      return std::nullopt;
    }
    const char* const digits = p + 5;
    p = ReadIndexDigits(digits, end, v[k]);
    if (p == digits || p == end || *p != '"') return std::nullopt;
    ++p;
  }
  // Digits hold no names, so these are the first attributes of their names,
  // which ReadTagIndex would take too.
  return IndexTriangle{v[0], v[1], v[2]};
}

void ParseTriangleTag(std::string_view body, ModelTagHandler& handler) {
  std::optional<IndexTriangle> triangle = OrderedIndices(body);
  if (!triangle) {
    const auto v1 = ReadTagIndex(body, kIndexNames[0]);
    const auto v2 = ReadTagIndex(body, kIndexNames[1]);
    const auto v3 = ReadTagIndex(body, kIndexNames[2]);
    if (!v1 || !v2 || !v3) return;
    triangle = IndexTriangle{v1->value, v2->value, v3->value};
  }
  if (ReadTagPainting(body).turnable) {
    handler.OnTriangle(*triangle);
  } else {
    handler.OnPinnedTriangle(*triangle);
  }
}

struct StartTag {
  size_t at = std::string_view::npos;
  ModelElement kind = ModelElement::Triangle;
  size_t body = 0;         // first byte after the tag's name
  bool undecided = false;  // the text may still make the tag at `at` one that is read
};

// The next start tag at or after `pos` that is read: triangles, and with
// `geometry` vertices and meshes. Unless `at_end`, a '<' with fewer than
// the names' longest start after it is left undecided.
StartTag FindStartTag(std::string_view text, size_t pos, bool at_end, const ModelElementNames& names,
                      bool geometry) {
  const size_t start_bytes = names.longest_start();
  while (pos < text.size()) {
    const void* lt = std::memchr(text.data() + pos, '<', text.size() - pos);
    if (lt == nullptr) return {};
    const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
    if (!at_end && text.size() - at < start_bytes) return {at, ModelElement::Triangle, 0, true};
    const std::optional<NamedElement> named = names.ElementAt(text, at);
    if (named && (geometry || named->element == ModelElement::Triangle)) {
      return {at, named->element, named->name_end};
    }
    pos = at + 1;
  }
  return {};
}

struct ScanStop {
  size_t done;            // leading bytes that need no further look
  bool skipping = false;  // the text ends inside an overlong triangle tag
};

// Reports one tag whose body is [tag.body, close); returns where scanning goes on.
size_t TakeTag(std::string_view text, const StartTag& tag, size_t close, ModelTagHandler& handler) {
  const std::string_view body = text.substr(tag.body, close - tag.body);
  switch (tag.kind) {
    case ModelElement::Triangle:
      ParseTriangleTag(body, handler);
      return close + 1;
    case ModelElement::Vertex:
      handler.OnVertex(body);
      break;
    case ModelElement::Mesh:
      handler.OnMesh();
      break;
  }
  // Vertex and mesh tags are scanned on from their name, as text that is not
  // a triangle tag always was.
  return tag.body;
}

// A tag with no '>' within kLongestTriangleTag bytes of its '<'. A triangle
// tag is skipped to its '>'; a vertex or mesh tag is reported unreadable.
// Returns where scanning goes on, or nothing when the text ends in the tag.
std::optional<size_t> PassOverlongTag(std::string_view text, const StartTag& tag,
                                      ModelTagHandler& handler) {
  if (tag.kind == ModelElement::Triangle) {
    const size_t close = text.find('>', tag.at + kLongestTriangleTag);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
  }
  if (tag.kind == ModelElement::Vertex) handler.OnVertex({});
  if (tag.kind == ModelElement::Mesh) handler.OnMesh();
  return tag.body;
}

struct PrologStop {
  std::optional<size_t> root;  // the '<' of the root's start tag
  size_t done;                 // without the root: leading bytes that need no further look
};

// Passes over what precedes the root element: white space, the XML
// declaration and other processing instructions, comments, a document type
// declaration (to its first '>'). `close` is the end of the construct being
// passed over, kept between pieces.
PrologStop PassProlog(std::string_view text, bool at_end, std::string_view& close) {
  constexpr std::string_view kCommentOpen = "<!--";
  size_t pos = 0;
  while (true) {
    if (!close.empty()) {
      const size_t end = text.find(close, pos);
      if (end == std::string_view::npos) {
        const size_t kept = close.size() - 1;  // where the end may be cut
        return {std::nullopt, std::max(pos, text.size() > kept ? text.size() - kept : 0)};
      }
      pos = end + close.size();
      close = {};
    }
    const size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) return {std::nullopt, text.size()};
    const std::string_view rest = text.substr(lt);
    if (rest.size() < kCommentOpen.size() && !at_end) return {std::nullopt, lt};
    pos = lt + 2;
    if (rest.starts_with("<?")) {
      close = "?>";
    } else if (rest.starts_with(kCommentOpen)) {
      close = "-->";
      pos = lt + kCommentOpen.size();
    } else if (rest.starts_with("<!")) {
      close = ">";
    } else if (rest.size() == 1 || rest[1] == '/') {
      pos = lt + 1;
    } else {
      return {lt, lt};
    }
  }
}

// Reads the names the root's start tag at `at` declares. False when the
// text may still complete the tag within kLongestRootTag; a tag that does
// not close within it declares none.
bool ReadRootTag(std::string_view text, size_t at, bool at_end, ModelElementNames& names) {
  const size_t window_end = std::min(text.size(), at + kLongestRootTag);
  const size_t close = text.substr(0, window_end).find('>', at);
  if (close != std::string_view::npos) {
    names.ReadRootTag(text.substr(at, close + 1 - at));
    return true;
  }
  return at_end || window_end < text.size();
}

// Scans the tags of `text`. When `at_end` is false the text may continue: a
// start tag whose '>' may still come within the limit, and the last bytes
// that could still begin a start tag, are left for later.
ScanStop ScanTags(std::string_view text, bool at_end, ModelTagHandler& handler, TextState& state) {
  size_t pos = 0;
  if (!state.root_read) {
    const PrologStop prolog = PassProlog(text, at_end, state.prolog_close);
    if (!prolog.root) return {prolog.done};
    if (!ReadRootTag(text, *prolog.root, at_end, state.names)) return {*prolog.root};
    state.root_read = true;
    pos = *prolog.root;  // the root may itself be a tag that is read
  }
  while (true) {
    const StartTag tag = FindStartTag(text, pos, at_end, state.names, handler.geometry());
    if (tag.at == std::string_view::npos) return {text.size()};
    if (tag.undecided) return {tag.at};
    const size_t window_end = std::min(text.size(), tag.at + kLongestTriangleTag);
    const void* gt = std::memchr(text.data() + tag.body, '>', window_end - tag.body);
    if (gt != nullptr) {
      const size_t close = static_cast<size_t>(static_cast<const char*>(gt) - text.data());
      pos = TakeTag(text, tag, close, handler);
      continue;
    }
    if (!at_end && window_end == text.size()) return {tag.at};
    const std::optional<size_t> next = PassOverlongTag(text, tag, handler);
    if (!next) return {text.size(), !at_end};
    pos = *next;
  }
}

}  // namespace

std::optional<TagIndex> ReadTagIndex(std::string_view body, std::string_view name) {
  const std::optional<AttributeValue> value = FindAttributeValue(body, name);
  if (!value) return std::nullopt;
  const char* const digits = body.data() + value->at;
  const char* const end = body.data() + body.size();
  uint32_t index = 0;
  const char* const stop = ReadIndexDigits(digits, end, index);
  if (stop == digits || stop == end || *stop != value->quote) return std::nullopt;
  return TagIndex{index, value->at};
}

void TriangleStreamScanner::Feed(std::string_view piece, ModelTagHandler& handler) {
  if (skipping_) {
    const size_t close = piece.find('>');
    if (close == std::string_view::npos) return;
    skipping_ = false;
    piece.remove_prefix(close + 1);
  }
  buffer_.insert(buffer_.end(), piece.begin(), piece.end());
  const ScanStop stop = ScanTags(std::string_view(buffer_.data(), buffer_.size()), false, handler, state_);
  skipping_ = stop.skipping;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(stop.done));
}

void TriangleStreamScanner::Finish(ModelTagHandler& handler) {
  if (!skipping_) ScanTags(std::string_view(buffer_.data(), buffer_.size()), true, handler, state_);
  buffer_.clear();
  skipping_ = false;
  state_ = {};
}

}  // namespace ovelund_3mf::detail
