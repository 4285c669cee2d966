// Bindings of the write options: WatermarkAnchor, WatermarkConfig, WriteOptions and its progress callable.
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
  if (!self.progress) return std::nullopt;
  return self.progress;
}

// The callable is called with the interpreter lock taken, from the thread that
// called the write function; copies of it made by the library take the lock
// to count their reference.
void SetProgress(o3::WriteOptions& self, std::optional<ProgressCallback> progress) {
  RequireNotBeingWritten(&self);
  self.progress = progress ? std::move(*progress) : ProgressCallback{};
}

}  // namespace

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
  nb::class_<o3::WatermarkConfig> config(m, "WatermarkConfig");
  config.def(
      "__init__",
      [](o3::WatermarkConfig* self, const nb::bytes& payload, const nb::bytes& key,
         int repetition, o3::WatermarkAnchor anchor) {
        new (self) o3::WatermarkConfig{BytesToVector(payload), BytesToVector(key), repetition,
                                       anchor};
      },
      nb::arg("payload") = nb::bytes(""), nb::arg("key") = nb::bytes(""),
      nb::arg("repetition") = 3, nb::arg("anchor") = o3::WatermarkAnchor::Index);
  DefBytes<&o3::WatermarkConfig::payload>(config, "payload");
  DefBytes<&o3::WatermarkConfig::key>(config, "key");
  config.def_prop_rw("repetition", GetMember<&o3::WatermarkConfig::repetition>, SetMember<&o3::WatermarkConfig::repetition>)
      .def_prop_rw("anchor", GetMember<&o3::WatermarkConfig::anchor>, SetMember<&o3::WatermarkConfig::anchor>)
      .def("__repr__", [](const o3::WatermarkConfig& c) {
        return "WatermarkConfig(payload=" + std::to_string(c.payload.size()) +
               "B, key=" + std::to_string(c.key.size()) +
               "B, repetition=" + std::to_string(c.repetition) +
               ", anchor=" + AnchorName(c.anchor) + ")";
      });
}

void BindWriteOptions(nb::module_& m) {
  using Options = o3::WriteOptions;
  nb::enum_<o3::SlicerColors>(m, "SlicerColors",
                              "Colour in the form a slicer reads, besides the 3MF colour groups.")
      .value("Off", o3::SlicerColors::Off, "Colour groups only.")
      .value("PrusaSlicer", o3::SlicerColors::PrusaSlicer,
             "Each distinct colour prints with its own PrusaSlicer extruder (numbered by first\n"
             "use): per object, or painted per triangle; at most 16 colours.");
  nb::class_<Options> options(m, "WriteOptions");
  nb::enum_<Options::Compression>(options, "Compression")
      .value("Store", Options::Compression::Store)
      .value("Deflate", Options::Compression::Deflate)
      .value("Auto", Options::Compression::Auto);
  options.def(nb::init<>())
      .def_prop_rw("compression", GetMember<&Options::compression>, SetMember<&Options::compression>)
      .def_prop_rw("compression_threshold", GetMember<&Options::compression_threshold>, SetMember<&Options::compression_threshold>)
      .def_prop_rw("deflate_level", GetMember<&Options::deflate_level>, SetMember<&Options::deflate_level>)
      .def_prop_rw("deterministic", GetMember<&Options::deterministic>, SetMember<&Options::deterministic>)
      .def_prop_rw("compact_xml", GetMember<&Options::compact_xml>, SetMember<&Options::compact_xml>)
      .def_prop_rw("vertex_precision", GetMember<&Options::vertex_precision>, SetMember<&Options::vertex_precision>)
      .def_prop_rw("watermark", GetMember<&Options::watermark>, SetMember<&Options::watermark>)
      .def_prop_rw("slicer_colors", GetMember<&Options::slicer_colors>, SetMember<&Options::slicer_colors>)
      .def_prop_rw("progress", &ProgressOf, &SetProgress,
                   "None, or a callable(done, total) called as the write goes on: the unit\n"
                   "is a line of mesh data (vertices and triangles of all objects), and the\n"
                   "last call, when the package is complete, has done == total. It runs\n"
                   "with the interpreter lock held; an exception it raises stops the write\n"
                   "and propagates (write_to_file then leaves no file behind).");
}

}  // namespace ovelund_3mf_python
