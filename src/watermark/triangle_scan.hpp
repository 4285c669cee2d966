// Reading triangles back from model XML text, and their rotation values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// The longest triangle start tag that is read, from its '<' to its '>'. A real
// one is under 200 bytes; a longer one is damage and is skipped, so that a
// text that never closes a tag costs no more memory than this.
inline constexpr size_t kLongestTriangleTag = 1024;

// The triangles of the "<triangle" elements in `xml`, with v1, v2, v3 taken
// from their attributes in any order. Elements missing an index, with an
// empty or non-numeric one, or longer than kLongestTriangleTag are skipped.
// No XML parsing: byte searches only.
std::vector<IndexTriangle> ScanTrianglesFromXml(std::string_view xml);

// ScanTrianglesFromXml over text that arrives in pieces: gives the same
// triangles as one scan of the whole text, keeping only the unfinished tail,
// at most kLongestTriangleTag bytes: a start tag that grows longer is dropped
// and the text up to its '>' is passed over. One scanner may read many texts
// in turn (Finish ends each); its buffer is kept for the next.
class TriangleStreamScanner {
 public:
  // Scans the next piece of the text; appends the triangles it completes.
  void Feed(std::string_view piece, std::vector<IndexTriangle>& out);
  // The text has ended: scans what is left and gets ready for a new text.
  void Finish(std::vector<IndexTriangle>& out);

 private:
  std::span<char> Space(size_t min_size);
  void Commit(size_t size, std::vector<IndexTriangle>& out);
  void DropOverlongTag();

  std::vector<char> buffer_;  // the unfinished tail, then free room
  size_t filled_ = 0;
  bool open_tag_ = false;  // buffer_ starts with a start tag whose '>' is still missing
  bool skipping_ = false;  // inside an overlong start tag: bytes up to its '>' are passed over
};

}  // namespace ovelund_3mf::detail
