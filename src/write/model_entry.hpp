// Adapts the ZIP writer to the model writer's chunk sink: one model part, one streamed entry.
#pragma once

#include <string>

#include "ovelund_3mf/document.hpp"
#include "serialize/model_xml.hpp"
#include "zip/zip_writer.hpp"

namespace ovelund_3mf::detail {

// Opens a streamed entry `name`, writes the model part of `doc` into it and
// closes it.
void WriteModelEntry(StreamingZipWriter& writer, const std::string& name, const Document& doc,
                     const ModelPartOptions& options);

}  // namespace ovelund_3mf::detail
