// The whole public API of ovelund_3mf.
#pragma once

#include "ovelund_3mf/build_placement.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/mark.hpp"
#include "ovelund_3mf/mesh.hpp"
#include "ovelund_3mf/read.hpp"
#include "ovelund_3mf/thumbnail.hpp"
#include "ovelund_3mf/types.hpp"
#include "ovelund_3mf/watermark.hpp"
#include "ovelund_3mf/write.hpp"
#include "ovelund_3mf/write_options.hpp"
