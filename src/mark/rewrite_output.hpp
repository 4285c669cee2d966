// The rewritten text of a model part: runs passed on as they are, and text written in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace ovelund_3mf::detail {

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

// Writes into a TextSink's room. Text emitted back to back from the same
// buffer is gathered into one run and copied once, when something else is
// written or the buffer may go (EmitPending).
class RewriteOutput {
 public:
  // `sink` may be null: the text is then dropped (a reader that only counts).
  explicit RewriteOutput(TextSink* sink) : sink_(sink) {}

  bool dropping() const { return sink_ == nullptr; }

  void Emit(std::string_view text) {
    if (text.data() == pending_end_) {
      pending_end_ += text.size();
      return;
    }
    EmitPending();
    pending_begin_ = text.data();
    pending_end_ = pending_begin_ + text.size();
  }
  // Copies the gathered run; the text it lies in may then move or go.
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

  // For writing in place, after the gathered run: the room left, a fresh
  // room when fewer than `size` bytes are left. It may still be shorter.
  std::span<char> RoomFor(size_t size);
  // The first `size` bytes of the room RoomFor gave were written.
  void Advance(size_t size) { room_ += size; }

  // Hands on everything written.
  void Flush();

 private:
  void NextRoom();
  void CommitRoom();

  TextSink* sink_;
  char* room_ = nullptr;  // where the next byte goes
  char* room_end_ = nullptr;
  char* room_start_ = nullptr;  // from here to room_ not committed yet
  const char* pending_begin_ = nullptr;  // a run of emitted text not yet written
  const char* pending_end_ = nullptr;
};

}  // namespace ovelund_3mf::detail
