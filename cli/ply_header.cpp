// PLY header parsing: the magic line, the format, elements and properties.
#include "ply_header.hpp"

#include <array>
#include <optional>
#include <utility>

#include "read_error.hpp"
#include "text_scan.hpp"

namespace ovelund_3mf::cli {
namespace {

// Turns the text header of a PLY file into a PlyHeader: the encoding, the elements with their
// properties in file order, and where the body starts. HeaderParser reads a line at a time and
// picks a handler by the first word; the handlers fill one shared header, and a property goes to
// the element declared last. Type names are looked up in this table, where pairs of spellings
// share a type. Any violation ends parsing with an error that carries the current line number.
constexpr std::array<std::pair<std::string_view, PlyType>, 16> kTypeNames{{
    {"char", PlyType::Int8},
    {"int8", PlyType::Int8},
    {"uchar", PlyType::Uint8},
    {"uint8", PlyType::Uint8},
    {"short", PlyType::Int16},
    {"int16", PlyType::Int16},
    {"ushort", PlyType::Uint16},
    {"uint16", PlyType::Uint16},
    {"int", PlyType::Int32},
    {"int32", PlyType::Int32},
    {"uint", PlyType::Uint32},
    {"uint32", PlyType::Uint32},
    {"float", PlyType::Float32},
    {"float32", PlyType::Float32},
    {"double", PlyType::Float64},
    {"float64", PlyType::Float64},
}};

// Matches the exact, case-sensitive spelling; an empty name matches nothing.
std::optional<PlyType> TypeNamed(std::string_view name) {
  for (const auto& [text, type] : kTypeNames) {
    if (text == name) return type;
  }
  return std::nullopt;
}

// The magic line is compared as a whole, so the '\r' of a CRLF file has to go first.
std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Good for one header: Parse() moves the result out, so a parser must not be used twice.
class HeaderParser {
 public:
  HeaderParser(std::string_view data, std::string_view file) : lines_(data), file_(file) {}

  PlyHeader Parse() {
    std::string_view line;
    if (!lines_.Next(line) || WithoutCarriageReturn(line) != "ply") {
      Fail("not a PLY file: the first line is not 'ply'");
    }
    bool ended = false;
    while (!ended && lines_.Next(line)) ended = ParseLine(line);
    // The loop also stops when the lines run out, which only `ended` tells apart from a complete
    // header.
    if (!ended) Fail("the header has no 'end_header' line");
    if (!has_format_) Fail("the header has no 'format' line");
    // Read straight after "end_header" was consumed, before anything else advances the reader.
    header_.body_offset = lines_.offset();
    header_.header_lines = lines_.line_number();
    return std::move(header_);
  }

 private:
  // Returns true at "end_header".
  bool ParseLine(std::string_view line) {
    const std::string_view keyword = TakeToken(line);
    if (keyword == "end_header") return true;
    if (keyword == "format") {
      ParseFormat(line);
    } else if (keyword == "element") {
      ParseElement(line);
    } else if (keyword == "property") {
      ParseProperty(line);
    } else if (keyword != "comment" && keyword != "obj_info" && !keyword.empty()) {
      // Blank lines, "comment" and "obj_info" pass without effect; any other keyword is an error,
      // not skipped.
      Fail("unknown header line " + QuoteToken(keyword));
    }
    return false;
  }

  void ParseFormat(std::string_view rest) {
    // The line may stand anywhere before "end_header", even after elements, but only once.
    if (has_format_) Fail("a second 'format' line");
    const std::string_view encoding = TakeToken(rest);
    const std::string_view version = TakeToken(rest);
    if (encoding == "ascii") {
      header_.encoding = PlyEncoding::Ascii;
    } else if (encoding == "binary_little_endian") {
      header_.encoding = PlyEncoding::BinaryLittleEndian;
    } else if (encoding == "binary_big_endian") {
      header_.encoding = PlyEncoding::BinaryBigEndian;
    } else {
      Fail("unknown format " + QuoteToken(encoding) +
           " (expected ascii, binary_little_endian or binary_big_endian)");
    }
    if (version != "1.0") Fail("unsupported PLY version " + QuoteToken(version));
    // Set only after both the encoding and the version were accepted; Parse() relies on it to
    // notice a missing line.
    has_format_ = true;
  }

  void ParseElement(std::string_view rest) {
    PlyElement element;
    element.name = std::string(TakeToken(rest));
    const std::string_view count = TakeToken(rest);
    int64_t value = -1;
    // A count of 0 is accepted and declares an element without entries; negative counts are
    // refused here, which keeps the cast to unsigned below exact.
    if (element.name.empty() || !ParseInt64(count, value) || value < 0) {
      Fail("expected 'element NAME COUNT', found a count of " + QuoteToken(count));
    }
    element.count = static_cast<uint64_t>(value);
    header_.elements.push_back(std::move(element));
  }

  void ParseProperty(std::string_view rest) {
    // Guards the back() call at the end, which needs at least one element.
    if (header_.elements.empty()) Fail("'property' before any 'element'");
    PlyProperty property;
    std::string_view type = TakeToken(rest);
    // A list has two types before its name. "property list uchar int corners" gives a count type
    // of Uint8, then `type` is read again as "int" and handled below like that of a plain
    // property.
    if (type == "list") {
      property.is_list = true;
      property.count_type = Type(TakeToken(rest));
      // Signed integer types pass too; only the two floating-point types are refused.
      if (!PlyIsInteger(property.count_type)) Fail("a list count must have an integer type");
      type = TakeToken(rest);
    }
    property.type = Type(type);
    property.name = std::string(TakeToken(rest));
    if (property.name.empty()) Fail("a property without a name");
    header_.elements.back().properties.push_back(std::move(property));
  }

  // A missing type arrives as an empty token and fails here as unknown, so callers need no check
  // of their own.
  PlyType Type(std::string_view name) {
    const std::optional<PlyType> type = TypeNamed(name);
    if (!type) Fail("unknown property type " + QuoteToken(name));
    return *type;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    FailAtLine(file_, lines_.line_number(), what);
  }

  LineReader lines_;
  std::string_view file_;
  PlyHeader header_;
  bool has_format_ = false;
};

}  // namespace

// Bytes one value takes: a list count of Uint8 is 1, a Float32 coordinate 4.
size_t PlySizeOf(PlyType type) {
  switch (type) {
    case PlyType::Int8:
    case PlyType::Uint8:
      return 1;
    case PlyType::Int16:
    case PlyType::Uint16:
      return 2;
    case PlyType::Int32:
    case PlyType::Uint32:
    case PlyType::Float32:
      return 4;
    case PlyType::Float64:
      return 8;
  }
  // Reached only by a value that none of the cases name.
  return 8;
}

bool PlyIsInteger(PlyType type) { return type != PlyType::Float32 && type != PlyType::Float64; }

// Gives the position in `properties`, or -1 when there is none, so test the result before
// indexing. With duplicate names the first wins.
int PlyElement::Find(std::string_view wanted) const {
  for (size_t i = 0; i < properties.size(); ++i) {
    if (properties[i].name == wanted) return static_cast<int>(i);
  }
  return -1;
}

// The line end is part of the test, so a text that merely begins with "ply", such as "plywood",
// does not match.
bool HasPlyMagic(std::string_view data) {
  return data.starts_with("ply\n") || data.starts_with("ply\r\n");
}

PlyHeader ParsePlyHeader(std::string_view data, std::string_view file) {
  return HeaderParser(data, file).Parse();
}

}  // namespace ovelund_3mf::cli
