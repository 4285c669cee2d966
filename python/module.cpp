// The Python extension module _ovelund_3mf: registers every area's bindings in attribute order.
#include "being_written.hpp"
#include "bindings.hpp"

namespace o3py = ovelund_3mf_python;

// Fills the module when Python imports it: sets the doc and version attributes, then runs one
// binder per area, with WatermarkConfig registered ahead of the write options that hold one, and
// registers the fork handler last.
NB_MODULE(_ovelund_3mf, m) {
  m.attr("__doc__") = "Python bindings for ovelund_3mf \xe2\x80\x94 lightweight 3MF file writer";
  m.attr("__version__") = OVELUND_3MF_VERSION;
  o3py::BindValueTypes(m);
  o3py::BindMesh(m);
  o3py::BindDocument(m);
  o3py::BindWatermarkConfig(m);
  o3py::BindWatermarkResult(m);
  o3py::BindWatermarkFit(m);
  o3py::BindThumbnail(m);
  o3py::BindWriteOptions(m);
  o3py::BindBuilder(m);
  o3py::BindWriteAndDetect(m);
  o3py::BindRead(m);
  o3py::BindBuildPlacement(m);
  o3py::BindMarkPackage(m);
  o3py::BindPickling(m);
  o3py::RegisterForkHandler();
}
