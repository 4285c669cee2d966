// Formatting detect's findings: the one-file report, text records and JSON lines.
#include "detect_report.hpp"

#include <span>

#include "json_text.hpp"
#include "payload_text.hpp"
#include "watermark_options.hpp"

namespace ovelund_3mf::cli {
namespace {

// Builds what detect prints for a file as strings, and leaves the printing to the caller.
// TextRecord puts a "file:" line above the same lines ReportLines gives for a single file, so a
// change there shows in both forms; JsonRecord lays out its members on its own. Payload bytes are
// viewed as text without a copy, so the result must outlive such a view.
std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Appends the member `name` (after a comma unless it comes first): the value
// `append_value` appends, or null when `present` is false.
template <typename AppendValue>
void AppendMember(std::string& out, std::string_view name, bool present,
                  AppendValue append_value) {
  // Relies on `out` holding exactly "{" before the first member: a longer string means that a
  // member came before and needs a comma.
  if (out.size() > 1) out += ',';
  AppendJsonName(out, name);
  if (present) {
    append_value();
  } else {
    out += "null";
  }
}

}  // namespace

std::string ReportLines(const WatermarkResult& result) {
  std::string out = result.has_l2_signature ? "marker: present\n" : "marker: absent\n";
  // Truncation and anchor describe a payload, so without one the report ends after two lines.
  if (!result.has_l1_payload) return out + "payload: absent\n";
  out += "payload: present\n";
  if (IsPrintableUtf8(result.payload)) {
    out += "payload text: " + std::string(AsText(result.payload)) + "\n";
  } else {
    out += "payload hex: " + HexOf(result.payload) + "\n";
  }
  out += "payload bytes: " + std::to_string(result.payload.size()) + "\n";
  out += result.payload_truncated ? "truncated: yes\n" : "truncated: no\n";
  return out + "anchor: " + AnchorName(result.anchor) + "\n";
}

std::string TextRecord(std::string_view path, const FileOutcome& outcome) {
  std::string out = "file: " + PrintableText(path) + "\n";
  if (outcome.result) return out + ReportLines(*outcome.result);
  return out + "error: " + PrintableText(outcome.error) + "\n";
}

std::string JsonRecord(std::string_view path, const FileOutcome& outcome) {
  // Null when the file failed. The lambdas below dereference it, which works because AppendMember
  // runs them only when `present` is true.
  const WatermarkResult* result = outcome.result ? &*outcome.result : nullptr;
  const bool found = outcome.FoundPayload();
  std::string out = "{";
  AppendMember(out, "path", true, [&] { AppendJsonString(out, path); });
  AppendMember(out, "marker", result != nullptr,
               [&] { out += result->has_l2_signature ? "true" : "false"; });
  // An unprintable payload gives null here but still appears in payload_base64; when both are
  // null, no payload was found.
  AppendMember(out, "payload", found && IsPrintableUtf8(result->payload),
               [&] { AppendJsonString(out, AsText(result->payload)); });
  AppendMember(out, "payload_base64", found,
               [&] { AppendJsonString(out, Base64Of(result->payload)); });
  AppendMember(out, "truncated", found,
               [&] { out += result->payload_truncated ? "true" : "false"; });
  AppendMember(out, "anchor", found, [&] { AppendJsonString(out, AnchorName(result->anchor)); });
  AppendMember(out, "error", result == nullptr, [&] { AppendJsonString(out, outcome.error); });
  return out + "}\n";
}

}  // namespace ovelund_3mf::cli
