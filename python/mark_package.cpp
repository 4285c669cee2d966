// Bindings of watermark_package and watermark_file: marking packages that other tools wrote.
//
// Both run without the interpreter lock; what they read meanwhile is private
// to the call (a copied config) or immutable (the caller's bytes, kept
// referenced by the call).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "bindings.hpp"
#include "bytes.hpp"
#include "ovelund_3mf/mark.hpp"
#include "watermark_fit.hpp"

namespace ovelund_3mf_python {
namespace {

nb::bytes WatermarkPackageUnlocked(const nb::bytes& data, const o3::WatermarkConfig& config) {
  const o3::WatermarkConfig copied = config;
  const std::span<const uint8_t> package = BytesView(data);
  std::vector<uint8_t> marked;
  o3::WatermarkFit fit;
  {
    nb::gil_scoped_release unlocked;
    marked = o3::WatermarkPackage(package, copied, &fit);
  }
  WarnOnShortfall(fit, copied);
  return VectorToBytes(marked);
}

// `progress` is called with the interpreter lock taken; what it raises stops
// marking and comes back to the caller.
o3::WatermarkFit WatermarkFileUnlocked(const std::filesystem::path& src, const std::filesystem::path& dst,
                                       const o3::WatermarkConfig& config,
                                       std::optional<std::function<void(uint64_t, uint64_t)>> progress) {
  const o3::WatermarkConfig copied = config;
  const std::function<void(uint64_t, uint64_t)> report = progress ? std::move(*progress) : nullptr;
  o3::WatermarkFit fit;
  {
    nb::gil_scoped_release unlocked;
    fit = o3::WatermarkFile(src, dst, copied, report);
  }
  WarnOnShortfall(fit, copied);
  return fit;
}

}  // namespace

void BindMarkPackage(nb::module_& m) {
  m.def("watermark_package", &WatermarkPackageUnlocked, nb::arg("data"), nb::arg("config"),
        "The 3MF package `data` (written by any tool) with the config's payload\n"
        "hidden in its triangles' vertex order; every other byte of the model\n"
        "parts and every other entry stay as they were. Raises InputError for a\n"
        "package that cannot be marked safely (damaged, encrypted, signed,\n"
        "unsupported compression, model XML that is not well-formed). Warns\n"
        "(WatermarkFitWarning) when the payload did not go in whole.");
  m.def("watermark_file", &WatermarkFileUnlocked, nb::arg("src"), nb::arg("dst"),
        nb::arg("config"), nb::arg("progress") = nb::none(),
        "watermark_package from the file `src` to the file `dst`, written through\n"
        "a temporary file: a failure leaves no partial file and an existing `dst`\n"
        "untouched; a `dst` that is not a regular file (a FIFO, a device, a\n"
        "directory) is refused with IOError. `src` is mapped, not read into\n"
        "memory. `progress`, a callable (done, total) in bytes of `src`, is called\n"
        "now and then; what it raises stops marking. Returns what of the payload\n"
        "went in, and warns (WatermarkFitWarning) when not all of it did.");
}

}  // namespace ovelund_3mf_python
