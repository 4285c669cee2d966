// Text read ahead of a rewriter held at its part's first triangle, counted until the frame can be planned.
#include "mark/read_ahead.hpp"

namespace ovelund_3mf::detail {

ReadAhead::ReadAhead(const ModelTextRewriter& held, const WatermarkConfig& config)
    : census_(config) {
  census_.StopAtLimit(true);
  reader_.emplace(held.ForkReader(census_));
}

void ReadAhead::Read(std::string_view piece) {
  if (state_ != State::Reading) return;
  if (text_.size() + piece.size() > kHeldText) {
    state_ = State::Abandoned;  // the part is read again instead
    Drop();
    return;
  }
  text_.append(piece);
  reader_->Feed(piece);
  if (reader_->stopped()) {
    state_ = State::Complete;
    reader_.reset();
  }
}

void ReadAhead::Drop() {
  std::string().swap(text_);
  reader_.reset();
}

}  // namespace ovelund_3mf::detail
