// The package being marked: its entries, where each lies, and the checks that make copying them safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_records.hpp"

namespace ovelund_3mf::detail {

// One entry of the source archive.
struct SourceEntry : ZipRecord {
  uint64_t data_offset = 0;     // its stored data
  uint64_t end = 0;             // after the data and the data descriptor, if any
  uint64_t central_offset = 0;  // its central record
  uint64_t central_size = 0;
  std::optional<uint32_t> model_order;  // reading order, for model parts only

  bool IsModelPart() const { return model_order.has_value(); }
};

// The entries of a source archive that can be rewritten faithfully.
struct SourcePackage {
  std::vector<SourceEntry> entries;  // in central directory order
  std::vector<size_t> local_order;   // entries by position of their local header
  std::vector<size_t> model_parts;   // model parts in detection's reading order
  std::span<const uint8_t> comment;  // the archive comment
};

// Reads and checks the archive. InputError "Cannot watermark package: ..."
// when there is no usable central directory, when it holds more or fewer
// records than the end records declare, when records name the same local
// entry, overlap or lie outside the data, when two entries name one part
// (part names compared as SamePartName compares them), when a local header
// does not match its record, when an entry is encrypted or compressed with a
// method other than stored (0) and deflate (8), or when the package is
// digitally signed or carries Secure Content, when it holds no model part,
// or when its model parts and package description parts declare more text
// than InflatedTextBudget of its size.
SourcePackage ReadSourcePackage(std::span<const uint8_t> data);

// Throws InputError "Cannot watermark package: <reason>".
[[noreturn]] void RefusePackage(const std::string& reason);
// Throws InputError "Cannot watermark package: model part "<part>" <what>".
[[noreturn]] void RefuseModelPart(std::string_view part, const std::string& what);

}  // namespace ovelund_3mf::detail
