// Text read ahead of a rewriter held at its part's first triangle, counted until the frame can be planned.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mark/mark_rows.hpp"
#include "mark/model_text_rewriter.hpp"
#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf::detail {

// Text read ahead of a rewriter held at its part's first triangle: counted
// by a reader forked from the rewriter until the capacity rule has seen
// enough, and kept (up to kHeldText bytes) for the rewriter to resume on.
class ReadAhead {
 public:
  ReadAhead(const ModelTextRewriter& held, const WatermarkConfig& config);

  // The next piece of the part's text after the held rewriter's.
  void Read(std::string_view piece);

  // The census reached its limit in this part: the plan is known.
  bool complete() const { return state_ == State::Complete; }
  // The text read ahead was kept whole.
  bool kept() const { return state_ != State::Abandoned; }
  const CensusRows& census() const { return census_; }
  const std::string& text() const { return text_; }
  // Frees the text and the reader.
  void Drop();

 private:
  static constexpr size_t kHeldText = size_t{16} << 20;
  enum class State { Reading, Complete, Abandoned };

  CensusRows census_;
  std::optional<ModelTextRewriter> reader_;  // refers to census_
  std::string text_;
  State state_ = State::Reading;
};

}  // namespace ovelund_3mf::detail
