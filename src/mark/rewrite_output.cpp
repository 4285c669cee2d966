// The rewritten text of a model part: runs passed on as they are, and text written in place.
#include "mark/rewrite_output.hpp"

namespace ovelund_3mf::detail {

void RewriteOutput::EmitPending() {
  if (pending_begin_ == pending_end_) return;
  const std::string_view run(pending_begin_, static_cast<size_t>(pending_end_ - pending_begin_));
  pending_begin_ = pending_end_ = nullptr;
  if (sink_ != nullptr) Write(run);
}

std::span<char> RewriteOutput::RoomFor(size_t size) {
  EmitPending();
  if (static_cast<size_t>(room_end_ - room_) < size) NextRoom();
  return {room_, static_cast<size_t>(room_end_ - room_)};
}

void RewriteOutput::Flush() {
  EmitPending();
  CommitRoom();
}

void RewriteOutput::NextRoom() {
  CommitRoom();
  const std::span<char> room = sink_->Room();
  room_start_ = room_ = room.data();
  room_end_ = room.data() + room.size();
}

void RewriteOutput::CommitRoom() {
  if (room_ != room_start_) sink_->Commit(static_cast<size_t>(room_ - room_start_));
  room_start_ = room_ = room_end_ = nullptr;
}

}  // namespace ovelund_3mf::detail
