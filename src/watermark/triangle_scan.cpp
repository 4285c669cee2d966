// Reading triangles back from model XML text, and their rotation values.
#include "watermark/triangle_scan.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace ovelund_3mf::detail {
namespace {

constexpr std::string_view kTriangleOpen = "<triangle";
// "<triangle" and the whitespace byte after it.
constexpr size_t kStartTagBytes = kTriangleOpen.size() + 1;

bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of `attribute` (e.g. " v1=\"") in a tag body: the first occurrence
// must be followed by one or more digits and a closing quote. Wraps past 2^32.
std::optional<uint32_t> IndexAttribute(std::string_view body, std::string_view attribute) {
  const size_t found = body.find(attribute);
  if (found == std::string_view::npos) return std::nullopt;
  size_t pos = found + attribute.size();
  const size_t digits_start = pos;
  uint32_t value = 0;
  while (pos < body.size() && body[pos] >= '0' && body[pos] <= '9') {
    value = value * 10 + static_cast<uint32_t>(body[pos] - '0');
    ++pos;
  }
  if (pos == digits_start || pos == body.size() || body[pos] != '"') return std::nullopt;
  return value;
}

void ParseTriangleTag(std::string_view body, std::vector<IndexTriangle>& out) {
  const auto v1 = IndexAttribute(body, " v1=\"");
  const auto v2 = IndexAttribute(body, " v2=\"");
  const auto v3 = IndexAttribute(body, " v3=\"");
  if (v1 && v2 && v3) out.push_back({*v1, *v2, *v3});
}

// Position of the next start tag at or after `pos`, among the positions whose
// following byte is present; npos when there is none.
size_t FindStartTag(std::string_view text, size_t pos) {
  while (text.size() - pos >= kStartTagBytes) {
    const size_t span = text.size() - pos - kStartTagBytes + 1;
    const void* lt = std::memchr(text.data() + pos, '<', span);
    if (lt == nullptr) return std::string_view::npos;
    const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
    if (text.compare(at, kTriangleOpen.size(), kTriangleOpen) == 0 &&
        IsTagSpace(text[at + kTriangleOpen.size()])) {
      return at;
    }
    pos = at + 1;
  }
  return std::string_view::npos;
}

struct ScanStop {
  size_t done;     // leading bytes that need no further look
  bool open_tag;   // the rest starts with a start tag whose '>' is missing
};

// Scans the triangle elements of `text`. When `at_end` is false the text may
// continue: a start tag without its '>' and the last bytes that could still
// begin a start tag are left for later.
ScanStop ScanTags(std::string_view text, bool at_end, std::vector<IndexTriangle>& out) {
  size_t pos = 0;
  while (true) {
    const size_t start = FindStartTag(text, pos);
    if (start == std::string_view::npos) break;
    const size_t body = start + kTriangleOpen.size();
    const size_t close = text.find('>', body);
    if (close == std::string_view::npos) {
      if (at_end) return {text.size(), false};
      return {start, true};
    }
    if (close - start < kLongestTriangleTag) ParseTriangleTag(text.substr(body, close - body), out);
    pos = close + 1;
  }
  if (at_end) return {text.size(), false};
  const size_t undecided = kStartTagBytes - 1;
  const size_t tail = text.size() > undecided ? text.size() - undecided : 0;
  return {std::max(pos, tail), false};
}

}  // namespace

std::vector<IndexTriangle> ScanTrianglesFromXml(std::string_view xml) {
  std::vector<IndexTriangle> triangles;
  ScanTags(xml, true, triangles);
  return triangles;
}

std::span<char> TriangleStreamScanner::Space(size_t min_size) {
  if (buffer_.size() - filled_ < min_size) {
    buffer_.resize(std::max(filled_ + min_size, 2 * buffer_.size()));
  }
  return {buffer_.data() + filled_, buffer_.size() - filled_};
}

void TriangleStreamScanner::DropOverlongTag() {
  filled_ = 0;
  open_tag_ = false;
  skipping_ = true;
}

void TriangleStreamScanner::Commit(size_t size, std::vector<IndexTriangle>& out) {
  const char* added = buffer_.data() + filled_;
  filled_ += size;
  // An open start tag has been searched for '>' up to the new bytes already.
  if (open_tag_ && std::memchr(added, '>', size) == nullptr) {
    if (filled_ >= kLongestTriangleTag) DropOverlongTag();
    return;
  }

  const ScanStop stop = ScanTags(std::string_view(buffer_.data(), filled_), false, out);
  open_tag_ = stop.open_tag;
  if (open_tag_ && filled_ - stop.done >= kLongestTriangleTag) {
    // Even its '>' in the next byte would make the tag too long.
    DropOverlongTag();
    return;
  }
  if (stop.done == 0) return;
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(stop.done),
            buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.begin());
  filled_ -= stop.done;
}

void TriangleStreamScanner::Feed(std::string_view piece, std::vector<IndexTriangle>& out) {
  if (skipping_) {
    const size_t close = piece.find('>');
    if (close == std::string_view::npos) return;
    skipping_ = false;
    piece.remove_prefix(close + 1);
  }
  std::span<char> room = Space(piece.size());
  std::copy(piece.begin(), piece.end(), room.begin());
  Commit(piece.size(), out);
}

void TriangleStreamScanner::Finish(std::vector<IndexTriangle>& out) {
  if (!skipping_) ScanTags(std::string_view(buffer_.data(), filled_), true, out);
  filled_ = 0;
  open_tag_ = false;
  skipping_ = false;
}

}  // namespace ovelund_3mf::detail
