// Bindings of WatermarkFit, WatermarkFitWarning, fit_watermark and watermark_shortfall.
#include "watermark_fit.hpp"

#include <string>

#include "anchor_name.hpp"
#include "being_written.hpp"
#include "bindings.hpp"

namespace ovelund_3mf_python {
namespace {

// WatermarkFitWarning, kept by the module for as long as it lives.
PyObject* fit_warning = nullptr;

// The locals are destroyed in reverse order, and that order matters: the interpreter lock is taken
// back first, and only then does the scope on the document end. The same happens when FitWatermark
// throws, so the exception reaches nanobind with the lock held.
o3::WatermarkFit FitWatermarkUnlocked(const o3::Document& doc, const o3::WatermarkConfig& config) {
  // Copied while the lock is still held. Once it is released, another Python thread may assign to
  // the caller's config object, and this call must not read it then.
  const o3::WatermarkConfig copied = config;
  WritingScope reading(doc);
  nb::gil_scoped_release unlocked;
  return o3::FitWatermark(doc, copied);
}

// Also the source of __hash__, so a change to this text changes the hashes. A 12-byte payload cut
// short reads payload=12B, truncated, followed by the repetition and the anchor.
std::string Repr(const o3::WatermarkFit& fit) {
  // Without a frame the other fields say nothing, so they are left out, and all fits with nothing
  // embedded share one text and one hash.
  if (!fit.embedded) return "WatermarkFit(embedded=no)";
  return "WatermarkFit(payload=" + std::to_string(fit.payload_bytes) + "B" + (fit.truncated ? ", truncated" : "") +
         ", repetition=" + std::to_string(fit.repetition) + ", anchor=" + AnchorName(fit.anchor) +
         (fit.spread ? ", spread" : "") + ")";
}

}  // namespace

// Relies on BindWatermarkFit having created fit_warning. Callers must have left their unlocked
// block first, since issuing a warning runs Python code.
void WarnOnShortfall(const o3::WatermarkFit& fit, const o3::WatermarkConfig& config) {
  const std::string shortfall = o3::DescribeWatermarkShortfall(fit, config);
  if (shortfall.empty()) return;
  // Stack level 1 names the Python line that called the bound function as the origin. A negative
  // result means a Python exception is set, for instance because a filter turns this warning into
  // an error; python_error picks it up and carries it through the C++ frames.
  if (PyErr_WarnEx(fit_warning, ("watermark: " + shortfall).c_str(), 1) < 0) throw nb::python_error();
}

void BindWatermarkFit(nb::module_& m) {
  // The category must derive from Warning for PyErr_WarnEx to accept it, and the name needs the
  // dotted module.Class form. The call returns a new reference, which the static pointer keeps and
  // does not give back.
  fit_warning = PyErr_NewExceptionWithDoc(
      "_ovelund_3mf.WatermarkFitWarning",
      "Given by the write and marking functions when the watermark payload did not go in whole:\n"
      "none of it, only its first bytes (detection reports it truncated), or each bit fewer\n"
      "times than asked. The message says which.",
      PyExc_UserWarning, nullptr);
  // On failure CPython has already set an exception, which python_error passes on.
  if (fit_warning == nullptr) throw nb::python_error();
  // The handle owns nothing; setting the attribute makes the module take its own reference.
  // Deleting the attribute from Python therefore leaves fit_warning valid.
  m.attr("WatermarkFitWarning") = nb::handle(fit_warning);

  // Hashing the repr keeps the rule that equal fits have equal hashes, as long as == compares each
  // field that Repr prints. Unequal fits may share a hash, which costs a set or dict only another
  // comparison.
  nb::class_<o3::WatermarkFit>(m, "WatermarkFit",
                               "What of a watermark a package holds, as written or marked, or as\n"
                               "fit_watermark foresees it; nothing is read back.")
      .def(nb::init<>(), "A fit of nothing embedded.")
      .def_ro("embedded", &o3::WatermarkFit::embedded,
              "A frame was embedded: the payload was not empty and enough triangles could carry one.")
      .def_ro("payload_bytes", &o3::WatermarkFit::payload_bytes,
              "Payload bytes in the frame: the whole payload unless truncated.")
      .def_ro("truncated", &o3::WatermarkFit::truncated,
              "Only the first payload_bytes bytes fit; detection reports the payload truncated.")
      .def_ro("repetition", &o3::WatermarkFit::repetition,
              "Triangles per frame bit: 1, 3 or 5 (0 when nothing was embedded).")
      .def_ro("anchor", &o3::WatermarkFit::anchor, "The WatermarkAnchor the frame was written under.")
      .def_ro("spread", &o3::WatermarkFit::spread,
              "The geometry anchor spread the frame over the whole mesh under an erasure code,\n"
              "because the triangles that carry a bit did not lie in a row.")
      .def("__repr__", &Repr)
      .def("__eq__", [](const o3::WatermarkFit& a, const o3::WatermarkFit& b) { return a == b; })
      .def("__hash__", [](const o3::WatermarkFit& fit) { return nb::hash(nb::str(Repr(fit).c_str())); });

  m.def("fit_watermark", &FitWatermarkUnlocked, nb::arg("doc"), nb::arg("config"),
        "What writing `doc` with `config` would embed, found without writing: the same\n"
        "WatermarkFit the write functions return.");
  // Bound directly, without releasing the lock. It returns the same sentence that WarnOnShortfall
  // puts after its "watermark: " prefix.
  m.def("watermark_shortfall", &o3::DescribeWatermarkShortfall, nb::arg("fit"), nb::arg("config"),
        "How `fit` falls short of `config` (no frame, part of the payload, fewer repetitions\n"
        "than asked), as a sentence; empty when the whole payload went in as asked.");
}

}  // namespace ovelund_3mf_python
