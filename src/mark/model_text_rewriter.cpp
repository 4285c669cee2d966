// Rewriting the text of a model part as it arrives: triangles' index values rotated, every other byte kept.
#include "mark/model_text_rewriter.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {
namespace {

// Bytes of a new piece joined at a time to a tail held back from the last.
constexpr size_t kJoinedBytes = 64 * 1024;

}  // namespace

ModelTextRewriter::ModelTextRewriter(std::string part_name, bool follow_geometry,
                                     size_t vertex_budget, TriangleRowSource& rows, TextSink* sink)
    : tokenizer_(part_name),
      rotator_(std::move(part_name), follow_geometry, vertex_budget, rows),
      output_(sink) {}

void ModelTextRewriter::Feed(std::string_view piece) {
  if (stopped_) return;
  // A tail held back from the last piece is completed with the start of this
  // one; the rest of the piece is read where it lies.
  while (!buffer_.empty() && !piece.empty()) {
    const size_t held = buffer_.size();
    const size_t take = std::min(piece.size(), kJoinedBytes);
    buffer_.append(piece.substr(0, take));
    const size_t done = Process(buffer_, false);
    if (stopped_) return;
    if (done >= held) {
      piece.remove_prefix(done - held);
      buffer_.clear();
      break;
    }
    buffer_.erase(0, done);
    piece.remove_prefix(take);
  }
  if (!buffer_.empty() || piece.empty()) return;
  const size_t done = Process(piece, false);
  if (!stopped_) buffer_.assign(piece.substr(done));
}

void ModelTextRewriter::Finish() {
  if (stopped_) return;
  Process(buffer_, true);
  buffer_.clear();
  if (stopped_) return;
  tokenizer_.Finish();
  output_.Flush();
}

size_t ModelTextRewriter::Process(std::string_view text, bool at_end) {
  size_t pos = 0;
  while (pos < text.size() && !Paused()) {
    const size_t next = tokenizer_.in_quoted_markup() ? tokenizer_.Step(text, pos, at_end, output_, *this)
                                                      : ProcessContent(text, pos, at_end);
    if (next == pos) break;  // waiting for more text
    pos = next;
    stopped_ = rotator_.satisfied();
  }
  output_.EmitPending();  // the caller may move or drop `text` now
  return pos;
}

ModelTextRewriter ModelTextRewriter::ForkReader(TriangleRowSource& rows) const {
  ModelTextRewriter fork = *this;
  fork.rotator_ = rotator_.WithRows(rows);
  fork.output_ = RewriteOutput(nullptr);
  fork.hold_triangles_ = fork.held_ = fork.stopped_ = false;
  return fork;
}

bool ModelTextRewriter::HoldsAt(std::string_view text, size_t at) {
  if (!hold_triangles_) return false;
  const std::optional<NamedElement> named = rotator_.names().ElementAt(text, at);
  held_ = named && named->element == ModelElement::Triangle;
  return held_;
}

size_t ModelTextRewriter::ProcessContent(std::string_view text, size_t pos, bool at_end) {
  if (tokenizer_.inside_root()) {
    pos = TakeSimpleTags(text, pos);
    if (pos == text.size() || Paused()) return pos;
  }
  if (text[pos] == '<' && HoldsAt(text, pos)) return pos;
  return tokenizer_.Step(text, pos, at_end, output_, *this);
}

size_t ModelTextRewriter::TakeSimpleTags(std::string_view text, size_t pos) {
  while (true) {
    const void* lt = std::memchr(text.data() + pos, '<', text.size() - pos);
    if (lt == nullptr) {
      output_.Emit(text.substr(pos));
      return text.size();
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
    output_.Emit(text.substr(pos, at - pos));
    if (HoldsAt(text, at)) return at;
    size_t end = rotator_.TakeSimpleTriangle(text, at, output_);
    if (end == 0) end = rotator_.TakeSimpleVertex(text, at, output_);
    if (end == 0) return at;
    pos = end;
    if (rotator_.satisfied()) {
      stopped_ = true;
      return pos;
    }
  }
}

void ModelTextRewriter::OnStartTag(std::string_view tag, std::string_view name,
                                   const std::vector<XmlAttribute>& attributes) {
  rotator_.OnStartTag(tag, name, attributes, output_);
}

}  // namespace ovelund_3mf::detail
