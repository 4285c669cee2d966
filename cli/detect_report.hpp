// What detect prints for a file: the report lines of one file, a record of many, a JSON line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ovelund_3mf/watermark.hpp"

namespace ovelund_3mf::cli {

// What detection gave for one file: a result, or the error that stopped it.
struct FileOutcome {
  std::optional<WatermarkResult> result;
  std::string error;

  bool FoundPayload() const { return result && result->has_l1_payload; }
};

// The report of the one-file form: "marker: present", "payload: present",
// "payload text: ..." (or "payload hex: ..."), "payload bytes: N",
// "truncated: yes|no", "anchor: index|geometry", each on its own line.
std::string ReportLines(const WatermarkResult& result);

// A record of the many-file text output: "file: PATH", then the report lines
// or "error: MESSAGE". Path and message are shown with PrintableText.
std::string TextRecord(std::string_view path, const FileOutcome& outcome);

// One JSON object and a newline: path, marker, payload, payload_base64,
// truncated, anchor, error. Fields that do not apply are null.
std::string JsonRecord(std::string_view path, const FileOutcome& outcome);

}  // namespace ovelund_3mf::cli
