// Bindings of the write options: WatermarkAnchor, WatermarkConfig, WriteOptions, its thumbnail and progress callable.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "anchor_name.hpp"
#include "bindings.hpp"
#include "bytes.hpp"
#include "member_properties.hpp"

namespace ovelund_3mf_python {
namespace {

using ProgressCallback = std::function<void(uint64_t, uint64_t)>;

// The callable, or None. A callable set from Python comes back as itself.
std::optional<ProgressCallback> ProgressOf(const o3::WriteOptions& self) {
  // An unset callable is stored as an empty std::function. This test turns it into nullopt, which
  // Python sees as None, so a None given to SetProgress reads back as None.
  if (!self.progress) return std::nullopt;
  // The function is copied into the result, so a caller that keeps it is not affected by a later
  // SetProgress.
  return self.progress;
}

// The callable is called with the interpreter lock taken, from the thread that
// called the write function; copies of it made by the library take the lock
// to count their reference.
void SetProgress(o3::WriteOptions& self, std::optional<ProgressCallback> progress) {
  // Comes before the assignment so that a refused call leaves the stored callable as it was.
  RequireNotBeingWritten(&self);
  // None arrives as nullopt and becomes an empty function, the state ProgressOf tests for. Moving
  // out of the by-value parameter spares one more copy, and with it another count of the Python
  // reference.
  self.progress = progress ? std::move(*progress) : ProgressCallback{};
}

// A copy: a reference into the optional would outlive a later reset to None.
std::optional<o3::ThumbnailOptions> RenderedThumbnailOf(const o3::WriteOptions& self) {
  // An empty optional reads as None. Otherwise the caller gets its own ThumbnailOptions, and
  // changes to that object do not reach `self` until it is assigned back through
  // SetRenderedThumbnail.
  return self.rendered_thumbnail;
}

// Takes the optional by value, so the options never share storage with the Python object that was
// assigned. Nullopt (None) ends the lifetime of the stored thumbnail options, which is why the
// getter must not hand out a reference to them.
void SetRenderedThumbnail(o3::WriteOptions& self, std::optional<o3::ThumbnailOptions> thumbnail) {
  RequireNotBeingWritten(&self);
  self.rendered_thumbnail = thumbnail;
}

}  // namespace

// Registers the anchor enum first, then the config class. The order matters: the default for
// `anchor` in __init__ is converted to a Python object while def runs, and that conversion needs
// WatermarkAnchor to be registered already.
void BindWatermarkConfig(nb::module_& m) {
  nb::enum_<o3::WatermarkAnchor>(m, "WatermarkAnchor",
                                 "What a triangle's written vertex order is measured from.")
      .value("Index", o3::WatermarkAnchor::Index,
             "The corner with the smallest vertex index: survives tools that keep\n"
             "the vertex indices (3MF readers and writers, slicers re-exporting 3MF).")
      .value("Geometry", o3::WatermarkAnchor::Geometry,
             "A corner picked by the triangle's shape: also survives STL, OBJ and\n"
             "PLY conversion, re-indexing, welding, moving, rotating, mirroring,\n"
             "uniform scaling and rounding, as long as the triangles keep their\n"
             "order and their corners their cyclic order. Triangles whose edges are\n"
             "too close in length carry no bit.");
  // Kept in a named variable because DefBytes takes the class object by non-const reference and
  // returns nothing, so its calls cannot be part of a def chain.
  nb::class_<o3::WatermarkConfig> config(
      m, "WatermarkConfig",
          "The watermark a write hides: a payload (at most 65535 bytes), the key that\n"
          "scrambles it, the repetition (triangles per payload bit: 1, 3 or 5) and the\n"
          "anchor (WatermarkAnchor).");
  config.def(
      "__init__",
      [](o3::WatermarkConfig* self, const nb::bytes& payload, const nb::bytes& key,
         int repetition, o3::WatermarkAnchor anchor) {
        // nanobind passes __init__ storage in which no object exists yet, so the config is
        // constructed in place; assigning to *self would use an object that was never built. The
        // initializers are matched by position to the struct's fields. Payload and key are both
        // byte vectors, so swapping those two fields in the struct would still compile and would
        // exchange their contents.
        new (self) o3::WatermarkConfig{BytesToVector(payload), BytesToVector(key), repetition,
                                       anchor};
      },
      nb::arg("payload") = nb::bytes(""), nb::arg("key") = nb::bytes(""),
      nb::arg("repetition") = 3, nb::arg("anchor") = o3::WatermarkAnchor::Index,
          "A watermark of `payload` under `key`, with `repetition` and `anchor`.");
  // Each read builds a new bytes object from the vector. Python bytes are immutable, so the
  // payload changes only by assigning a whole new value, which passes the being-written check
  // first.
  DefBytes<&o3::WatermarkConfig::payload>(config, "payload",
          "The bytes to hide; empty for no watermark.");
  DefBytes<&o3::WatermarkConfig::key>(config, "key",
          "The key: detection needs the same bytes; empty for none (anyone can read\n"
          "the payload).");
  config.def_prop_rw("repetition", GetMember<&o3::WatermarkConfig::repetition>, SetMember<&o3::WatermarkConfig::repetition>,
          "Triangles per payload bit: 1, 3 or 5 (more survive more damage).")
      .def_prop_rw("anchor", GetMember<&o3::WatermarkConfig::anchor>, SetMember<&o3::WatermarkConfig::anchor>,
          "What each triangle's rotation is measured from (WatermarkAnchor).")
      .def("__repr__", [](const o3::WatermarkConfig& c) {
        // Gives the lengths of payload and key rather than their bytes, so printing a config does
        // not show the key. A 12-byte payload with a 4-byte key and repetition 3 starts as
        // "WatermarkConfig(payload=12B, key=4B, repetition=3".
        return "WatermarkConfig(payload=" + std::to_string(c.payload.size()) +
               "B, key=" + std::to_string(c.key.size()) +
               "B, repetition=" + std::to_string(c.repetition) +
               ", anchor=" + AnchorName(c.anchor) + ")";
      });
}

// BindWatermarkConfig must also have run before the `watermark` property is used, since nanobind
// can convert a WatermarkConfig only once its class is registered.
void BindWriteOptions(nb::module_& m) {
  using Options = o3::WriteOptions;
  // Registered on the module itself, unlike Compression below. The values are not exported into
  // the enclosing scope, so Python reaches them as SlicerColors.Off and so on.
  nb::enum_<o3::SlicerColors>(m, "SlicerColors",
                              "Colour in the form a slicer reads, besides the 3MF colour groups.")
      .value("Off", o3::SlicerColors::Off, "Colour groups only.")
      .value("PrusaSlicer", o3::SlicerColors::PrusaSlicer,
             "Each distinct colour prints with its own PrusaSlicer extruder (numbered by first\n"
             "use): per object, or painted per triangle; at most 16 colours.");
  nb::class_<Options> options(
      m, "WriteOptions",
          "How a package is written: compression, XML form, number precision, the\n"
          "watermark, slicer colours, a rendered thumbnail and a progress callable.");
  // The scope is the `options` class, not the module, which makes the Python name
  // WriteOptions.Compression. The class object therefore has to exist before this enum.
  nb::enum_<Options::Compression>(
      options, "Compression",
          "Whether parts are stored or deflated.")
      .value("Store", Options::Compression::Store)
      .value("Deflate", Options::Compression::Deflate)
      .value("Auto", Options::Compression::Auto);
  // The constructor takes no arguments; callers set properties afterwards. Reading `watermark`
  // refers to the config inside the options, so changing the repetition of what was read changes
  // these options. Assigning one copies it: later changes to the assigned object have no effect
  // here. `rendered_thumbnail` and `progress` have their own accessors because None has to be
  // mapped and their reads must be copies.
  options.def(nb::init<>(), "The default options: deflate, deterministic, indented XML, no watermark, no\n"
                  "rendered thumbnail.")
      .def_prop_rw("compression", GetMember<&Options::compression>, SetMember<&Options::compression>,
          "WriteOptions.Compression: Store or Deflate (the default).")
      .def_prop_rw("compression_threshold", GetMember<&Options::compression_threshold>, SetMember<&Options::compression_threshold>,
          "Parts smaller than this many bytes are stored, not deflated.")
      .def_prop_rw("deflate_level", GetMember<&Options::deflate_level>, SetMember<&Options::deflate_level>,
          "The deflate level, 0 to 9 (higher is smaller and slower).")
      .def_prop_rw("deterministic", GetMember<&Options::deterministic>, SetMember<&Options::deterministic>,
          "True (the default): the same document gives the same bytes (fixed time\n"
          "stamps).")
      .def_prop_rw("compact_xml", GetMember<&Options::compact_xml>, SetMember<&Options::compact_xml>,
          "True: the model XML without indentation and line breaks.")
      .def_prop_rw("vertex_precision", GetMember<&Options::vertex_precision>, SetMember<&Options::vertex_precision>,
          "Significant digits of vertex coordinates, 1 to 58 (9 keeps float32 exact).")
      .def_prop_rw("watermark", GetMember<&Options::watermark>, SetMember<&Options::watermark>,
          "The WatermarkConfig to hide.")
      .def_prop_rw("slicer_colors", GetMember<&Options::slicer_colors>, SetMember<&Options::slicer_colors>,
          "SlicerColors: also write colours in the form a slicer reads as extruders.")
      .def_prop_rw("rendered_thumbnail", &RenderedThumbnailOf, &SetRenderedThumbnail,
                   "None (the default), or the ThumbnailOptions of a picture the write\n"
                   "draws (render_thumbnail) and stores as the package thumbnail when the\n"
                   "document has no thumbnail of its own; the document's own always wins.\n"
                   "Reading gives a copy: assign a ThumbnailOptions to change it. Sizes are\n"
                   "checked before anything is written.")
      .def_prop_rw("progress", &ProgressOf, &SetProgress,
                   "None, or a callable(done, total) called as the write goes on: the unit\n"
                   "is a line of mesh data (vertices and triangles of all objects), and the\n"
                   "last call, when the package is complete, has done == total. It runs\n"
                   "with the interpreter lock held; an exception it raises stops the write\n"
                   "and propagates (write_to_file then leaves no file behind).");
}

}  // namespace ovelund_3mf_python
