// Rewriting the text of a model part: triangles' index values rotated, every other byte kept.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/geometry_anchor.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Decides each triangle's rotation, in the order the triangles come.
class TriangleRowSource {
 public:
  // The row of kTriRotation to write the next triangle in. `indices` as read;
  // `shape` from the vertices of its mesh read so far (no anchor when a
  // corner is unknown, or when the geometry is not followed).
  virtual uint8_t NextRow(const IndexTriangle& indices, const TriangleShape& shape) = 0;

 protected:
  ~TriangleRowSource() = default;
};

// Receives the rewritten text, written in place into the room it gives.
class TextSink {
 public:
  // Room for at least one more byte.
  virtual std::span<char> Room() = 0;
  // The first `size` bytes of the room given last were written.
  virtual void Commit(size_t size) = 0;

 protected:
  ~TextSink() = default;
};

// Reads a model part's text as it arrives, checks that it is well-formed XML
// (one root, matched tags, well-formed attributes; no document type
// declaration), and passes it to `sink` unchanged except for the triangles
// that detection reads: a <triangle start tag whose v1, v2 and v3 attributes
// detection finds. Their values (and p1, p2, p3 when all three are present)
// change places by the row `rows` gives; the values' text moves as it was.
// Triangle markup that detection would read elsewhere (in comments,
// processing instructions, CDATA) and triangle tags whose index values
// detection would read from another place than the attributes give
// InputError, as does text that is not well-formed.
class ModelTextRewriter {
 public:
  // `sink` may be null: the text is then only read (for counting).
  // `follow_geometry`: vertices are kept, at most `vertex_budget` per mesh,
  // as detection keeps them.
  ModelTextRewriter(std::string part_name, bool follow_geometry, size_t vertex_budget,
                    TriangleRowSource& rows, TextSink* sink);

  void Feed(std::string_view piece);
  // The text has ended; InputError when elements are left open.
  void Finish();

  // Triangles numbered so far.
  uint64_t triangles() const { return triangles_; }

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
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };
  enum class Mode { Content, Comment, CData, Instruction };

  size_t Process(std::string_view text, bool at_end);
  size_t ProcessContent(std::string_view text, size_t pos, bool at_end);
  // The common case inside the root: text and the <vertex> and <triangle>
  // tags every writer writes (name="value" attributes in their usual order,
  // single spaces, empty elements), read without the general tokenizer.
  // Returns where the general one must take over.
  size_t TakeSimpleTags(std::string_view text, size_t pos);
  size_t TakeSimpleTriangle(std::string_view text, size_t pos);
  size_t TakeSimpleVertex(std::string_view text, size_t pos);
  // Whether to stop before the tag at `at`, because it is a triangle and
  // triangles are held.
  bool HoldsAt(std::string_view text, size_t at);
  size_t ProcessUntil(std::string_view text, size_t pos, bool at_end, std::string_view close);
  // Parses the tag at `pos`; returns its end, 0 when the text ends first.
  size_t TakeTag(std::string_view text, size_t pos, bool at_end);
  void HandleStartTag(std::string_view tag, std::string_view name,
                      const std::vector<Attribute>& attributes, bool empty);
  void HandleEndTag(std::string_view name);
  void RewriteTriangle(std::string_view tag, const std::vector<Attribute>& attributes);
  // The next triangle's row, from its indices and (when followed) its shape.
  uint8_t NextRow(const IndexTriangle& indices);
  // Emits `tag` with the values at `values` (v1, v2, v3, then p1, p2, p3
  // when `count` is 6) moved by `row`.
  void EmitRotated(std::string_view tag, const std::array<std::string_view, 6>& values, size_t count,
                   uint8_t row);
  void CheckText(std::string_view text);
  void CheckQuotedMarkup(std::string_view text);
  // Text emitted back to back from the same buffer is gathered into one run
  // and copied once, by EmitPending.
  void Emit(std::string_view text) {
    if (text.data() == pending_end_) {
      pending_end_ += text.size();
      return;
    }
    EmitPending();
    pending_begin_ = text.data();
    pending_end_ = pending_begin_ + text.size();
  }
  void EmitPending();
  void Write(const char* data, size_t size) {
    while (size > 0) {
      if (room_ == room_end_) NextRoom();
      const size_t take = std::min(size, static_cast<size_t>(room_end_ - room_));
      std::memcpy(room_, data, take);
      room_ += take;
      data += take;
      size -= take;
    }
  }
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  void NextRoom();
  void CommitRoom();
  // Hands on everything emitted.
  void Flush();
  [[noreturn]] void Fail(const std::string& what) const;

  std::string part_name_;
  bool follow_geometry_;
  size_t vertex_budget_;
  TriangleRowSource& rows_;
  TextSink* sink_;
  std::string buffer_;  // text not yet processed
  char* room_ = nullptr;  // where the next byte of output goes
  char* room_end_ = nullptr;
  char* room_start_ = nullptr;  // output from here to room_ is not committed yet
  const char* pending_begin_ = nullptr;  // a run of emitted text not yet written
  const char* pending_end_ = nullptr;
  Mode mode_ = Mode::Content;
  std::vector<std::string> open_;  // names of the open elements
  bool root_seen_ = false;
  bool started_ = false;  // something but a byte order mark was read
  std::vector<Vec3f> vertices_;
  std::vector<Attribute> attributes_;
  uint64_t triangles_ = 0;
  bool hold_triangles_ = false;
  bool held_ = false;
};

}  // namespace ovelund_3mf::detail
