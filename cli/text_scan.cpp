// Line and token scanning and std::from_chars number parsing for ASCII mesh files.
#include "text_scan.hpp"

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

namespace ovelund_3mf::cli {

// Cuts ASCII text into lines and tokens that are views into the caller's buffer, so that buffer
// must outlive them. One route takes a line and then peels tokens off it; the other streams tokens
// across line ends and counts the lines itself. Only a line feed ends a line, and a carriage
// return is a blank, so CRLF text needs no special case. The number parsers then accept a token
// only as a whole.
bool LineReader::Next(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  const char* start = text_.data() + pos_;
  const size_t left = text_.size() - pos_;
  const void* feed = std::memchr(start, '\n', left);
  const size_t length = feed ? static_cast<size_t>(static_cast<const char*>(feed) - start) : left;
  line = std::string_view(start, length);
  pos_ += feed ? length + 1 : length;
  ++line_number_;
  return true;
}

std::string_view TakeToken(std::string_view& rest) {
  size_t begin = 0;
  while (begin < rest.size() && IsBlank(rest[begin])) ++begin;
  size_t end = begin;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  const std::string_view token = rest.substr(begin, end - begin);
  // The separator after the token stays in `rest` and is skipped by the next call. If only blanks
  // were left, `rest` becomes empty.
  rest.remove_prefix(end);
  return token;
}

std::string_view TokenStream::Next() {
  while (pos_ < text_.size() && (IsBlank(text_[pos_]) || text_[pos_] == '\n')) {
    // Line feeds are counted when skipped ahead of a token, not after it, so line_ still names the
    // line of the token just returned.
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
  const size_t begin = pos_;
  while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != '\n') ++pos_;
  return text_.substr(begin, pos_ - begin);
}

// Stops at the line feed without consuming it, so that Next() counts it.
void TokenStream::SkipLine() {
  while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
}

namespace {

// from_chars refuses a leading '+', which number writers sometimes emit.
std::string_view WithoutPlus(std::string_view token) {
  // "+5" becomes "5", but a lone "+" and "+-5" stay as they are and from_chars refuses them.
  if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
  return token;
}

template <typename T>
bool ParseWhole(std::string_view token, T& out) {
  token = WithoutPlus(token);
  if (token.empty()) return false;
  const char* end = token.data() + token.size();
  const auto [ptr, error] = std::from_chars(token.data(), end, out);
  // "12x" stops at the x and is refused, although `out` already holds 12, so callers must not use
  // `out` after false. For floating-point types "inf" and "nan" do parse.
  return error == std::errc() && ptr == end;
}

}  // namespace

bool ParseFloat(std::string_view token, float& out) { return ParseWhole(token, out); }
bool ParseDouble(std::string_view token, double& out) { return ParseWhole(token, out); }
bool ParseInt64(std::string_view token, int64_t& out) { return ParseWhole(token, out); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string QuoteToken(std::string_view token) {
  constexpr size_t kMaxShown = 40;
  std::string shown(token.substr(0, kMaxShown));
  for (char& c : shown) {
    // Without the unsigned cast, bytes from 0x80 up could compare as negative and be replaced as
    // well.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (token.size() > kMaxShown) shown += "...";
  return "'" + shown + "'";
}

}  // namespace ovelund_3mf::cli
