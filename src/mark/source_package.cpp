// The package being marked: its entries, where each lies, and the checks that make copying them safe.
#include "mark/source_package.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/byte_order.hpp"
#include "deflate/raw_inflate.hpp"
#include "format/part_names.hpp"
#include "format/zip_constants.hpp"
#include "model_text/part_order.hpp"
#include "model_text/relationships.hpp"
#include "model_text/text_budget.hpp"
#include "ovelund_3mf/errors.hpp"
#include "zip/zip_reader.hpp"

namespace ovelund_3mf::detail {
namespace {

// True when [at, at + length) lies inside `data`.
bool Fits(std::span<const uint8_t> data, uint64_t at, uint64_t length) {
  return FitsWithin(data.size(), at, length);
}

std::string Quoted(std::string_view name) {
  std::string quoted(1, '"');
  quoted.append(name);
  quoted.push_back('"');
  return quoted;
}

// The length of the data descriptor after the entry's data: with or without
// its signature, with 4- or 8-byte sizes; the one whose values match the
// central record. Refuses when none does.
uint64_t DescriptorLength(std::span<const uint8_t> data, const SourceEntry& e, uint64_t at) {
  for (const bool signed_descriptor : {true, false}) {
    for (const uint64_t size_bytes : {uint64_t{4}, uint64_t{8}}) {
      const uint64_t head = signed_descriptor ? 4 : 0;
      const uint64_t length = head + 4 + 2 * size_bytes;
      if (!Fits(data, at, length)) continue;
      if (signed_descriptor && Load32(data, at) != kDataDescriptorSignature) continue;
      const auto size_at = [&](uint64_t k) {
        const uint64_t pos = at + head + 4 + k * size_bytes;
        return size_bytes == 4 ? uint64_t{Load32(data, pos)} : Load64(data, pos);
      };
      if (Load32(data, at + head) == e.crc32 && size_at(0) == e.compressed_size &&
          size_at(1) == e.uncompressed_size) {
        return length;
      }
    }
  }
  RefusePackage("the data descriptor of entry " + Quoted(e.name) +
                " does not match its central directory record");
}

// Locates the local header and data of `e`; refuses what cannot be copied.
void PlaceEntry(std::span<const uint8_t> data, SourceEntry& e) {
  if ((e.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) {
    RefusePackage("entry " + Quoted(e.name) + " is encrypted");
  }
  if (e.method != kMethodStored && e.method != kMethodDeflated) {
    RefusePackage("entry " + Quoted(e.name) + " uses compression method " +
                  std::to_string(e.method) + " (only stored and deflate are supported)");
  }
  if (!Fits(data, e.local_header_offset, kLocalHeaderBytes) ||
      Load32(data, e.local_header_offset) != kLocalHeaderSignature) {
    RefusePackage("entry " + Quoted(e.name) + " has no local header where its record points");
  }
  const uint64_t name_length = Load16(data, e.local_header_offset + kLocalNameLengthAt);
  const uint64_t extra_length = Load16(data, e.local_header_offset + kLocalExtraLengthAt);
  const uint64_t name_at = e.local_header_offset + kLocalHeaderBytes;
  if (!Fits(data, name_at, name_length + extra_length) ||
      std::string_view(reinterpret_cast<const char*>(data.data() + name_at), name_length) != e.name) {
    RefusePackage("the local header of entry " + Quoted(e.name) + " does not match its record");
  }
  e.data_offset = name_at + name_length + extra_length;
  if (!Fits(data, e.data_offset, e.compressed_size)) {
    RefusePackage("the data of entry " + Quoted(e.name) + " runs past the end of the archive");
  }
  e.end = e.data_offset + e.compressed_size;
  if ((e.flags & kFlagDataDescriptor) != 0) e.end += DescriptorLength(data, e, e.end);
}

SourceEntry EntryOf(std::span<const uint8_t> data, const ZipRecord& r, uint64_t position) {
  SourceEntry e;
  static_cast<ZipRecord&>(e) = r;
  e.central_offset = position;
  e.central_size = kCentralHeaderBytes + Load16(data, position + kCentralNameLengthAt) +
                   Load16(data, position + kCentralExtraLengthAt) +
                   Load16(data, position + kCentralCommentLengthAt);
  return e;
}

// Every entry's bytes, from its local header to the end of its descriptor,
// lie before the central directory and apart from every other entry's.
void CheckLayout(const SourcePackage& package, uint64_t directory_start) {
  const SourceEntry* previous = nullptr;
  for (const size_t i : package.local_order) {
    const SourceEntry& e = package.entries[i];
    if (previous != nullptr && e.local_header_offset == previous->local_header_offset) {
      RefusePackage("entries " + Quoted(previous->name) + " and " + Quoted(e.name) +
                    " name the same local entry");
    }
    if (previous != nullptr && e.local_header_offset < previous->end) {
      RefusePackage("entries " + Quoted(previous->name) + " and " + Quoted(e.name) + " overlap");
    }
    previous = &e;
  }
  if (previous != nullptr && previous->end > directory_start) {
    RefusePackage("entry " + Quoted(previous->name) + " runs into the central directory");
  }
}

// No two entries name one part (names compared as part names are): readers
// differ on which of them they read, lib3mf the first, Python's zipfile the
// last.
void CheckDistinctNames(const SourcePackage& package) {
  const auto& entries = package.entries;
  std::vector<size_t> by_name(entries.size());
  for (size_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  // Names of one part stay in directory order, so the message names the first first.
  std::stable_sort(by_name.begin(), by_name.end(),
                   [&](size_t a, size_t b) { return PartNameLess(entries[a].name, entries[b].name); });
  for (size_t k = 1; k < by_name.size(); ++k) {
    const std::string_view first = entries[by_name[k - 1]].name;
    const std::string_view second = entries[by_name[k]].name;
    if (!SamePartName(first, second)) continue;
    RefusePackage("two entries name the part " + Quoted(first) +
                  (first == second ? std::string() : " (" + Quoted(first) + " and " + Quoted(second) +
                                                         ": part names are compared without regard to case)") +
                  "; readers differ on which of them they read");
  }
}

// The number of records the directory holds is the number its end records
// declare: a count that is smaller or larger hides records from some readers.
void CheckDeclaredCount(const ZipDirectory& directory, uint64_t held) {
  if (directory.declared_records() != held) {
    RefusePackage("the entry count its end records declare (" + std::to_string(directory.declared_records()) +
                  ") is not the number of records its central directory holds (" + std::to_string(held) +
                  "); readers would disagree on its entries");
  }
  if (!directory.end_records_agree()) {
    RefusePackage("its end record and its ZIP64 end record declare different entry counts; readers "
                  "would disagree on its entries");
  }
}

bool IsPackageDescriptionPart(std::string_view name) {
  return name.ends_with(".rels") || name == "[Content_Types].xml";
}

// Words in relationship types and content types that mark a signed package
// or Secure Content (key store, encrypted parts); marking would break or
// bypass them.
constexpr std::array<std::string_view, 3> kProtectionWords = {
    "digital-signature", "keystore", "encryptedfile"};

// The character a reference (`&...;`, ';' included) stands for, as XML reads
// it: a decimal or hexadecimal code or a predefined entity; one that is not
// ASCII, or no reference at all, stands for a byte no word holds.
char ReferencedCharacter(std::string_view reference) {
  const std::string_view body = reference.substr(1, reference.size() - 2);
  if (body == "amp") return '&';
  if (body == "lt") return '<';
  if (body == "gt") return '>';
  if (body == "quot") return '"';
  if (body == "apos") return '\'';
  if (body.size() < 2 || body[0] != '#') return '\x80';
  const bool hex = body[1] == 'x' || body[1] == 'X';
  unsigned code = 0;
  for (const char c : body.substr(hex ? 2 : 1)) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                            : -1;
    if (digit < 0 || code > 127) return '\x80';
    code = code * (hex ? 16 : 10) + static_cast<unsigned>(digit);
  }
  return code < 128 ? static_cast<char>(code) : '\x80';
}

// Text as XML reads its characters, fed a byte at a time: a character
// reference is read as the character it stands for; everything lower-cased.
class CharacterReader {
 public:
  void Feed(uint8_t byte, std::string& out) {
    if (byte != '&' && reference_.empty()) return Add(static_cast<char>(byte), out);
    if (byte == '&') Flush(out);
    reference_.push_back(static_cast<char>(byte));
    if (byte == ';') {
      Add(ReferencedCharacter(reference_), out);
      reference_.clear();
    } else if (reference_.size() > kLongestReference) {
      Flush(out);
    }
  }

 private:
  // The longest character reference read as one; a longer one is no reference.
  static constexpr size_t kLongestReference = 12;

  static void Add(char c, std::string& out) { out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c)))); }
  void Flush(std::string& out) {
    for (const char c : reference_) Add(c, out);
    reference_.clear();
  }

  std::string reference_;  // an '&' and what followed it, while it may be a reference
};

// True when the text of a package description part names a protection. Read
// in pieces, as XML reads its characters (CharacterReader), so that the
// words match however they are written.
bool NamesProtection(std::span<const uint8_t> data, const SourceEntry& e) {
  const std::span<const uint8_t> stored = data.subspan(e.data_offset, e.compressed_size);
  std::string window;  // the tail of the last piece, then the current piece
  CharacterReader reader;
  bool found = false;
  const auto look = [&](std::span<const uint8_t> piece) {
    for (const uint8_t byte : piece) reader.Feed(byte, window);
    for (const std::string_view word : kProtectionWords) {
      found = found || window.find(word) != std::string::npos;
    }
    window.erase(0, window.size() > 32 ? window.size() - 32 : 0);
  };
  if (e.method == kMethodStored) {
    look(stored);
  } else if (!InflateRaw(stored, e.uncompressed_size, look)) {
    RefusePackage("entry " + Quoted(e.name) + " is damaged (its deflate data does not inflate)");
  }
  return found;
}

void CheckNotProtected(std::span<const uint8_t> data, const SourcePackage& package) {
  for (const SourceEntry& e : package.entries) {
    if (StartsWithPartName(e.name, "_xmlsignatures/") ||
        StartsWithPartName(e.name, "package/services/digital-signature/")) {
      RefusePackage("it is digitally signed (entry " + Quoted(e.name) +
                    "); marking would break the signature");
    }
    if (IsPackageDescriptionPart(e.name) && NamesProtection(data, e)) {
      RefusePackage("entry " + Quoted(e.name) +
                    " names a digital signature or Secure Content (key store, encrypted parts); "
                    "marking would break or bypass them");
    }
  }
}

// The comment after the end of central directory record, when the record is
// found where its comment length says.
std::span<const uint8_t> ArchiveComment(std::span<const uint8_t> data) {
  if (data.size() < kEndRecordBytes) return {};
  const uint64_t last = data.size() - kEndRecordBytes;
  const uint64_t first = last > kLongestComment ? last - kLongestComment : 0;
  for (uint64_t at = last + 1; at-- > first;) {
    if (Load32(data, at) == kEndSignature && at + kEndRecordBytes + Load16(data, at + kEndCommentLengthAt) == data.size()) {
      return data.subspan(at + kEndRecordBytes);
    }
  }
  return {};
}

// Notes each entry's reading order as a model part; refuses a package without one.
void FindModelParts(std::span<const uint8_t> data, const ZipDirectory& directory, SourcePackage& package) {
  const ModelParts model_parts([&](std::string_view name) {
    return ReadEntryText(data, directory, name, kLongestRelationshipsText);
  });
  for (size_t i = 0; i < package.entries.size(); ++i) {
    package.entries[i].model_order = model_parts.Order(package.entries[i].name);
    if (package.entries[i].IsModelPart()) package.model_parts.push_back(i);
  }
  if (package.model_parts.empty()) {
    RefusePackage("it holds no 3MF model part (none that _rels/.rels names, nor 3D/3dmodel.model "
                  "or 3D/Objects/*.model), so there is nothing to mark");
  }
}

// The text marking inflates, the model parts and the package description
// parts, declares no more than the budget of the package's size (what is
// inflated is held to what is declared).
void CheckTextBudget(uint64_t package_bytes, const SourcePackage& package) {
  uint64_t text = 0;
  for (const SourceEntry& e : package.entries) {
    if (e.IsModelPart() || IsPackageDescriptionPart(e.name)) {
      text = e.uncompressed_size > ~text ? ~uint64_t{0} : text + e.uncompressed_size;
    }
  }
  if (text > InflatedTextBudget(package_bytes)) {
    RefusePackage("its model parts and package description parts declare " + std::to_string(text) +
                  " bytes of text, more than " + std::to_string(kTextBytesPerPackageByte) +
                  " times the package's size (" + std::to_string(package_bytes) +
                  " bytes); real model text deflates far less");
  }
}

}  // namespace

void RefusePackage(const std::string& reason) {
  throw InputError("Cannot watermark package: " + reason);
}

void RefuseModelPart(std::string_view part, const std::string& what) {
  RefusePackage("model part " + Quoted(part) + " " + what);
}

SourcePackage ReadSourcePackage(std::span<const uint8_t> data) {
  const ZipDirectory directory(data);
  if (!directory.found()) RefusePackage("it is not a ZIP archive (no central directory found)");
  SourcePackage package;
  uint64_t directory_start = data.size();
  directory.ForEach([&](const ZipRecord& r, uint64_t position) {
    package.entries.push_back(EntryOf(data, r, position));
    directory_start = std::min(directory_start, position);
  });
  CheckDeclaredCount(directory, package.entries.size());
  for (SourceEntry& e : package.entries) PlaceEntry(data, e);

  const auto& entries = package.entries;
  for (size_t i = 0; i < entries.size(); ++i) package.local_order.push_back(i);
  std::sort(package.local_order.begin(), package.local_order.end(),
            [&](size_t a, size_t b) { return entries[a].local_header_offset < entries[b].local_header_offset; });
  CheckLayout(package, directory_start);
  CheckDistinctNames(package);
  FindModelParts(data, directory, package);
  CheckTextBudget(data.size(), package);
  CheckNotProtected(data, package);
  // Detection's reading order: by order key, then by directory position.
  std::stable_sort(package.model_parts.begin(), package.model_parts.end(), [&](size_t a, size_t b) {
    return *entries[a].model_order < *entries[b].model_order;
  });
  package.comment = ArchiveComment(data);
  return package;
}

}  // namespace ovelund_3mf::detail
