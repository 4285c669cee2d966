// libFuzzer target: ReadPackage over arbitrary bytes either refuses them with
// InputError or gives a document the writer accepts (one without objects or
// build items is refused for that alone, and gets a build item); written
// again and read back, that document writes the very same bytes (reading
// and writing agree on everything the reader keeps). The bytes are also read as the root model
// of an otherwise fixed package, so that mutations of model text reach the
// model reader instead of stopping at the archive's CRC checks.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/read.hpp"
#include "ovelund_3mf/write.hpp"
#include "zip/zip_writer.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool RefusedWith(const ovelund_3mf::Document& doc, std::string_view message) {
  try {
    ovelund_3mf::WriteToBuffer(doc);
  } catch (const ovelund_3mf::InputError& e) {
    return e.what() == message;
  }
  return false;
}

void CheckRead(std::span<const uint8_t> bytes) {
  ovelund_3mf::Document doc;
  try {
    doc = ovelund_3mf::ReadPackage(bytes);
  } catch (const ovelund_3mf::InputError&) {
    return;
  }
  // A package may hold no object or no build item; a document must have
  // both. Without objects there is nothing to write; objects without a
  // build are written with a build item for the first.
  if (doc.objects.empty()) {
    Require(RefusedWith(doc, "Document has no objects"));
    return;
  }
  if (doc.build_items.empty()) {
    Require(RefusedWith(doc, "Document has no build items"));
    doc.build_items.push_back({doc.objects.front().id, {}, "", ""});
  }
  const std::vector<uint8_t> written = ovelund_3mf::WriteToBuffer(doc);
  const ovelund_3mf::Document again = ovelund_3mf::ReadPackage(written);
  Require(ovelund_3mf::WriteToBuffer(again) == written);
}

std::vector<uint8_t> PackageAround(std::string_view model) {
  static const std::string kContentTypes =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";
  static const std::string kRelationships =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"r\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\" "
      "Target=\"/3D/3dmodel.model\"/></Relationships>";
  std::vector<uint8_t> out;
  ovelund_3mf::WriteOptions options;
  options.compression = ovelund_3mf::WriteOptions::Compression::Store;
  ovelund_3mf::detail::StreamingZipWriter zip(out, options);
  zip.WriteWholeEntry("[Content_Types].xml", kContentTypes);
  zip.WriteWholeEntry("_rels/.rels", kRelationships);
  zip.WriteWholeEntry("3D/3dmodel.model", std::string(model));
  zip.Finalize();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CheckRead(bytes);
  CheckRead(PackageAround(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
