// Scanning of ASCII mesh files: lines, whitespace-separated tokens, numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovelund_3mf::cli {

// Space, tab, carriage return, form feed or vertical tab: the blanks inside a line.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Yields the lines of a text one by one, without their line feed.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // False at the end of the text.
  bool Next(std::string_view& line);
  // Number of the line last returned by Next(), from 1.
  uint64_t line_number() const { return line_number_; }
  // Bytes consumed so far.
  size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint64_t line_number_ = 0;
};

// Removes and returns the first token of `rest`; empty when only blanks remain.
std::string_view TakeToken(std::string_view& rest);

// Whitespace-separated tokens across line ends, with the line of each token.
class TokenStream {
 public:
  explicit TokenStream(std::string_view text) : text_(text) {}

  // The next token, or empty at the end of the text.
  std::string_view Next();
  // Skips the rest of the current line.
  void SkipLine();
  // Line of the token last returned (or of the end of the text), from 1.
  uint64_t line() const { return line_; }
  size_t offset() const { return pos_; }
  size_t size() const { return text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint64_t line_ = 1;
};

// Number parsing of a whole token (a leading '+' is accepted). False when the
// token is not entirely a number in range.
bool ParseFloat(std::string_view token, float& out);
bool ParseDouble(std::string_view token, double& out);
bool ParseInt64(std::string_view token, int64_t& out);

// ASCII case-insensitive comparison.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The token for an error message: quoted, shortened when long.
std::string QuoteToken(std::string_view token);

}  // namespace ovelund_3mf::cli
