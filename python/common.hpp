// What every source of the Python module shares: nanobind with its type casters, the library, the aliases.
#pragma once

#include <nanobind/nanobind.h>
// Every source sees the same type casters, so a template instantiated in
// several of them converts the same way everywhere.
#include <nanobind/stl/array.h>
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/function.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "ovelund_3mf/ovelund_3mf.hpp"

namespace ovelund_3mf_python {

namespace nb = nanobind;
namespace o3 = ovelund_3mf;

}  // namespace ovelund_3mf_python
