// Rewriting the text of a model part as it arrives: triangles' index values rotated, every other byte kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mark/rewrite_output.hpp"
#include "mark/triangle_rotator.hpp"
#include "mark/xml_tokenizer.hpp"

namespace ovelund_3mf::detail {

// Reads a model part's text in pieces of any size, checks it as
// XmlTokenizer does, and passes it to `sink` with the triangles that
// detection reads rotated by TriangleRotator. The common tags inside the
// root go by TriangleRotator's simple-tag path, the rest by the tokenizer.
class ModelTextRewriter final : private StartTagHandler {
 public:
  // `sink` may be null: the text is then only read (for counting).
  ModelTextRewriter(std::string part_name, bool follow_geometry, size_t vertex_budget,
                    TriangleRowSource& rows, TextSink* sink);

  void Feed(std::string_view piece);
  // The text has ended; InputError when elements are left open.
  void Finish();

  // Triangles numbered so far.
  uint64_t triangles() const { return rotator_.triangles(); }
  // The row source was satisfied: reading stopped after the triangle that
  // satisfied it, and further text is ignored.
  bool stopped() const { return stopped_; }

  // While held, reading stops before the first <triangle start tag (the text
  // from there on is kept, unread, for when it resumes): the caller has not
  // decided the rows yet. Release resumes on the next Feed or Finish.
  void HoldBeforeTriangles() { hold_triangles_ = true; }
  void Release() { hold_triangles_ = held_ = false; }
  // Reading has stopped at a triangle.
  bool held() const { return held_; }

  // A rewriter in the same state that only reads (for counting), numbering
  // the triangles from here by `rows`.
  ModelTextRewriter ForkReader(TriangleRowSource& rows) const;

 private:
  size_t Process(std::string_view text, bool at_end);
  size_t ProcessContent(std::string_view text, size_t pos, bool at_end);
  // The simple tags inside the root, up to the first other markup.
  size_t TakeSimpleTags(std::string_view text, size_t pos);
  // Whether to stop before the tag at `at`, because it is a triangle and
  // triangles are held.
  bool HoldsAt(std::string_view text, size_t at);
  bool Paused() const { return held_ || stopped_; }
  void OnStartTag(std::string_view tag, std::string_view name,
                  const std::vector<XmlAttribute>& attributes) override;
  const ModelElementNames& element_names() const override { return rotator_.names(); }

  XmlTokenizer tokenizer_;
  TriangleRotator rotator_;
  RewriteOutput output_;
  std::string buffer_;  // text not yet processed
  bool hold_triangles_ = false;
  bool held_ = false;
  bool stopped_ = false;
};

}  // namespace ovelund_3mf::detail
