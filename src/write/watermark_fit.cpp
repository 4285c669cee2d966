// FitWatermark and DescribeWatermarkShortfall: what of a payload a document holds, and how to say what did not fit.
#include <string>

#include "core/write_options_check.hpp"
#include "ovelund_3mf/write.hpp"
#include "watermark/embed.hpp"

namespace ovelund_3mf {
namespace {

// Callers append this to a message unconditionally, so the empty string stands for "no hint". Only
// the geometry anchor gets one, since switching to the index anchor could then help.
std::string TooFewCarriers(const WatermarkConfig& config) {
  if (config.anchor != WatermarkAnchor::Geometry) return "";
  return " (with the geometry anchor, triangles whose edges are too close in length carry no bit; "
         "the index anchor uses every triangle)";
}

}  // namespace

// Plans the frame without writing anything, then sums it up with the same FitOf that WritePackage
// uses, so a forecast and a real write report in the same terms. The configuration is checked
// first because planning relies on it.
WatermarkFit FitWatermark(const Document& doc, const WatermarkConfig& config) {
  detail::CheckWatermarkConfig(config);
  return detail::watermark_impl::FitOf(detail::watermark_impl::PlanDocumentFrame(doc, config), config);
}

// Tests the gravest shortfall first and reports just one; an empty string means there is nothing
// to report.
std::string DescribeWatermarkShortfall(const WatermarkFit& fit, const WatermarkConfig& config) {
  if (config.payload.empty()) return "";
  if (!fit.embedded) {
    return "no payload could be embedded: too few triangles can carry a bit" + TooFewCarriers(config);
  }
  if (fit.truncated) {
    return "only the first " + std::to_string(fit.payload_bytes) + " of " + std::to_string(config.payload.size()) +
           " payload bytes fit" + TooFewCarriers(config) + "; detection reports the payload as truncated";
  }
  const int asked = detail::watermark_impl::RequestedRepetition(config.repetition);
  // With 3 asked and 1 reached, the text says 3 times were wanted and each bit is written once. A
  // spread fit is not measured against the request.
  if (!fit.spread && fit.repetition < asked) {
    return "too few triangles to write each payload bit " + std::to_string(asked) + " times; each is written " +
           (fit.repetition == 1 ? std::string("once") : std::to_string(fit.repetition) + " times") +
           TooFewCarriers(config);
  }
  return "";
}

}  // namespace ovelund_3mf
