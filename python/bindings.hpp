// The registration functions of the module's areas, in the order the module calls them.
#pragma once

#include "common.hpp"

namespace ovelund_3mf_python {

// Exceptions, enumerations and the small value types (value_types.cpp).
void BindValueTypes(nb::module_& m);
// Mesh with its operations, array import and array views (mesh.cpp).
void BindMesh(nb::module_& m);
// The document's records and Document itself (document.cpp).
void BindDocument(nb::module_& m);
// WatermarkAnchor and WatermarkConfig (options.cpp).
void BindWatermarkConfig(nb::module_& m);
// WatermarkResult (write_detect.cpp).
void BindWatermarkResult(nb::module_& m);
// WatermarkFit, WatermarkFitWarning, fit_watermark, watermark_shortfall (watermark_fit.cpp).
void BindWatermarkFit(nb::module_& m);
// ThumbnailView, ThumbnailOptions and render_thumbnail (thumbnail.cpp).
void BindThumbnail(nb::module_& m);
// WriteOptions with its Compression enumeration and progress callable (options.cpp).
void BindWriteOptions(nb::module_& m);
// DocumentBuilder (builder.cpp).
void BindBuilder(nb::module_& m);
// The write and detection functions (write_detect.cpp).
void BindWriteAndDetect(nb::module_& m);
// read (read.cpp).
void BindRead(nb::module_& m);
// merge_build (build_placement.cpp).
void BindBuildPlacement(nb::module_& m);
// watermark_package and watermark_file (mark_package.cpp).
void BindMarkPackage(nb::module_& m);
// Pickling, copying and value equality of the classes bound above (pickling.cpp).
void BindPickling(nb::module_& m);

}  // namespace ovelund_3mf_python
