// Reading triangles, and the vertices and meshes around them, back from model XML text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model_text/element_names.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// The longest start tag that is read, from its '<' to its '>'. A real one is
// under 200 bytes; a longer one is damage and is skipped, so that a text that
// never closes a tag costs no more memory than this.
inline constexpr size_t kLongestTriangleTag = 1024;

// Receives the tags a scan finds, in text order. Triangles always; with
// `geometry`, also each "<mesh" start tag and each "<vertex" element.
class ModelTagHandler {
 public:
  explicit ModelTagHandler(bool geometry) : geometry_(geometry) {}
  bool geometry() const { return geometry_; }

  // A triangle whose v1, v2 and v3 attributes were all read.
  virtual void OnTriangle(const IndexTriangle& triangle) = 0;
  // The same, for a triangle whose painting cannot be re-expressed for
  // turned corners (ReadTagPainting): marking leaves it as it is.
  virtual void OnPinnedTriangle(const IndexTriangle& triangle) { OnTriangle(triangle); }
  virtual void OnMesh() {}
  // The text between "<vertex" and '>'; empty for a vertex tag too long to
  // read, which still takes its place in the vertex list.
  virtual void OnVertex(std::string_view body) { (void)body; }

 protected:
  ~ModelTagHandler() = default;

 private:
  bool geometry_;
};

// One index of a triangle start tag as detection reads it from the tag's body
// (the text after the element's name): the value of attribute `name` (e.g.
// "v1") as FindAttributeValue finds it, one or more digits (wrapping past
// 2^32) and the quote it opened with. `digits_at` is where the digits start
// in `body`. Writers that rewrite index values read them here, so that they
// change exactly what detection reads.
struct TagIndex {
  uint32_t value = 0;
  size_t digits_at = 0;
};
std::optional<TagIndex> ReadTagIndex(std::string_view body, std::string_view name);

// The triangles of the triangle elements of a model text, with v1, v2, v3
// taken from their attributes in any order (elements missing an index, with
// an empty or non-numeric one, or longer than kLongestTriangleTag are
// skipped), and the other tags the handler asks for. No XML parsing: what
// precedes the root element (declaration, comments, instructions) is passed
// over, the root's start tag gives the element names (ModelElementNames),
// and from the root on tags are found by byte searches. The text arrives in
// pieces: the scanner gives the same tags as one scan of the whole text,
// keeping only the unfinished tail, at most kLongestTriangleTag bytes
// (kLongestRootTag while the root's start tag is unfinished): a triangle
// start tag that grows longer is dropped and the text up to its '>' is
// passed over (a vertex or mesh tag that does is reported unreadable and the
// text after its name is scanned on). One scanner may read many texts in
// turn (Finish ends each); its buffer is kept for the next.
class TriangleStreamScanner {
 public:
  // Scans the next piece of the text; reports the tags it completes.
  void Feed(std::string_view piece, ModelTagHandler& handler);
  // The text has ended: scans what is left and gets ready for a new text.
  void Finish(ModelTagHandler& handler);

  // What a scan knows of the text before the tags it looks for.
  struct TextState {
    bool root_read = false;         // the root's start tag was read, or found unreadable
    std::string_view prolog_close;  // the end of the construct passed over before the root
    ModelElementNames names;
  };

 private:
  std::vector<char> buffer_;  // the unfinished tail
  bool skipping_ = false;     // inside an overlong triangle tag: bytes up to its '>' are passed over
  TextState state_;
};

}  // namespace ovelund_3mf::detail
