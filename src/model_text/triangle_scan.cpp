// Reading triangles, and the vertices and meshes around them, back from model XML text.
#include "model_text/triangle_scan.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "model_text/painting_text.hpp"
#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {
namespace {

// "<triangle" and the byte after it, the longest a start tag needs to be told.
constexpr size_t kStartTagBytes = kTriangleTagOpen.size() + 1;

void ParseTriangleTag(std::string_view body, ModelTagHandler& handler) {
  const auto v1 = ReadTagIndex(body, kIndexAttributes[0]);
  const auto v2 = ReadTagIndex(body, kIndexAttributes[1]);
  const auto v3 = ReadTagIndex(body, kIndexAttributes[2]);
  if (!v1 || !v2 || !v3) return;
  const IndexTriangle triangle{v1->value, v2->value, v3->value};
  if (ReadTagPainting(body).turnable) {
    handler.OnTriangle(triangle);
  } else {
    handler.OnPinnedTriangle(triangle);
  }
}

enum class TagKind { Triangle, Vertex, Mesh };

struct StartTag {
  size_t at = std::string_view::npos;
  TagKind kind = TagKind::Triangle;
  size_t body = 0;  // first byte after the tag's name
};

// The kind of start tag at `at` (a '<' with kStartTagBytes bytes from it).
std::optional<TagKind> KindAt(std::string_view text, size_t at, bool geometry) {
  const auto named = [&](std::string_view open) {
    return text.compare(at, open.size(), open) == 0;
  };
  const char after_triangle = text[at + kTriangleTagOpen.size()];
  if (named(kTriangleTagOpen) && IsTagSpace(after_triangle)) return TagKind::Triangle;
  if (!geometry) return std::nullopt;
  if (named(kVertexTagOpen) && IsTagSpace(text[at + kVertexTagOpen.size()])) return TagKind::Vertex;
  const char after_mesh = text[at + kMeshTagOpen.size()];
  if (named(kMeshTagOpen) && (IsTagSpace(after_mesh) || after_mesh == '>' || after_mesh == '/')) {
    return TagKind::Mesh;
  }
  return std::nullopt;
}

// The next start tag at or after `pos`, among the positions with
// kStartTagBytes bytes from them.
StartTag FindStartTag(std::string_view text, size_t pos, bool geometry) {
  while (text.size() - pos >= kStartTagBytes) {
    const size_t span = text.size() - pos - kStartTagBytes + 1;
    const void* lt = std::memchr(text.data() + pos, '<', span);
    if (lt == nullptr) return {};
    const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
    if (const std::optional<TagKind> kind = KindAt(text, at, geometry)) {
      const size_t name = *kind == TagKind::Triangle ? kTriangleTagOpen.size()
                          : *kind == TagKind::Vertex ? kVertexTagOpen.size()
                                                     : kMeshTagOpen.size();
      return {at, *kind, at + name};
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
    case TagKind::Triangle:
      ParseTriangleTag(body, handler);
      return close + 1;
    case TagKind::Vertex:
      handler.OnVertex(body);
      break;
    case TagKind::Mesh:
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
  if (tag.kind == TagKind::Triangle) {
    const size_t close = text.find('>', tag.at + kLongestTriangleTag);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
  }
  if (tag.kind == TagKind::Vertex) handler.OnVertex({});
  if (tag.kind == TagKind::Mesh) handler.OnMesh();
  return tag.body;
}

// Scans the tags of `text`. When `at_end` is false the text may continue: a
// start tag whose '>' may still come within the limit, and the last bytes
// that could still begin a start tag, are left for later.
ScanStop ScanTags(std::string_view text, bool at_end, ModelTagHandler& handler) {
  size_t pos = 0;
  while (true) {
    const StartTag tag = FindStartTag(text, pos, handler.geometry());
    if (tag.at == std::string_view::npos) break;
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
  if (at_end) return {text.size()};
  const size_t undecided = kStartTagBytes - 1;
  const size_t tail = text.size() > undecided ? text.size() - undecided : 0;
  return {std::max(pos, tail)};
}

}  // namespace

std::optional<TagIndex> ReadTagIndex(std::string_view body, std::string_view attribute) {
  const size_t found = body.find(attribute);
  if (found == std::string_view::npos) return std::nullopt;
  const size_t digits_at = found + attribute.size();
  const char* const digits = body.data() + digits_at;
  const char* const end = body.data() + body.size();
  uint32_t value = 0;
  const char* const stop = ReadIndexDigits(digits, end, value);
  if (stop == digits || stop == end || *stop != '"') return std::nullopt;
  return TagIndex{value, digits_at};
}

void TriangleStreamScanner::Feed(std::string_view piece, ModelTagHandler& handler) {
  if (skipping_) {
    const size_t close = piece.find('>');
    if (close == std::string_view::npos) return;
    skipping_ = false;
    piece.remove_prefix(close + 1);
  }
  buffer_.insert(buffer_.end(), piece.begin(), piece.end());
  const ScanStop stop = ScanTags(std::string_view(buffer_.data(), buffer_.size()), false, handler);
  skipping_ = stop.skipping;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(stop.done));
}

void TriangleStreamScanner::Finish(ModelTagHandler& handler) {
  if (!skipping_) ScanTags(std::string_view(buffer_.data(), buffer_.size()), true, handler);
  buffer_.clear();
  skipping_ = false;
}

}  // namespace ovelund_3mf::detail
