// Adapts the ZIP writer to the model writer's chunk sink: one model part, one streamed entry.
#include "write/model_entry.hpp"

namespace ovelund_3mf::detail {

void WriteModelEntry(StreamingZipWriter& writer, const std::string& name, const Document& doc,
                     const ModelPartOptions& options) {
  writer.BeginDeflateEntry(name);
  const ModelChunkSink sink = [&writer](const char* data, size_t size) {
    writer.WriteChunk(data, size);
  };
  WriteModelXml(doc, options, sink);
  writer.EndEntry();
}

}  // namespace ovelund_3mf::detail
