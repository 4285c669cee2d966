// WriteToBuffer, WriteToFile and WriteToStream: the sinks around the write driver.
#include "ovelund_3mf/write.hpp"

#include <string>

#include "core/byte_order.hpp"
#include "core/temp_file.hpp"
#include "core/validate.hpp"
#include "core/write_options_check.hpp"
#include "format/zip_constants.hpp"
#include "ovelund_3mf/errors.hpp"
#include "write/write_package.hpp"
#include "zip/zip_writer.hpp"

namespace ovelund_3mf {

namespace {

// A package holds at least one entry; anything as short as an empty archive cannot be one.
constexpr size_t kMinPackageBytes = detail::kEndRecordBytes;

// Room for the package: about 40 bytes of XML per vertex and 35 per triangle,
// plus the stored parts, cut to 40 % when entries are compressed.
size_t EstimatePackageSize(const Document& doc, const WriteOptions& options) {
  size_t estimate = 4096;
  for (const Object& object : doc.objects) {
    estimate += 40 * object.mesh.vertices.size() + 35 * object.mesh.triangles.size();
  }
  for (const CustomPart& part : doc.custom_parts) estimate += part.data.size();
  if (doc.thumbnail) estimate += doc.thumbnail->data.size();
  if (options.compression != WriteOptions::Compression::Store) estimate = 2 * estimate / 5;
  return estimate;
}

// Throws when `buffer` cannot be the package the writer produced.
void CheckPackageBuffer(const std::vector<uint8_t>& buffer) {
  if (buffer.size() < kMinPackageBytes) {
    throw IOError("Generated 3MF buffer is too small (" + std::to_string(buffer.size()) +
                  " bytes), likely corrupt");
  }
  if (detail::Load32(buffer, 0) != detail::kLocalHeaderSignature) {
    throw IOError("Generated 3MF buffer has invalid ZIP header");
  }
}

// Writes the package into the file at `temp`, whose errors name `path`;
// returns its size in bytes.
uint64_t WritePackageFile(const std::filesystem::path& temp, const std::filesystem::path& path,
                          const Document& doc, const WriteOptions& options, WatermarkFit& fit) {
  detail::StreamingZipWriter writer(temp, options, path);
  fit = detail::WritePackage(writer, doc, options);
  return writer.BytesWritten();
}

}  // namespace

std::vector<uint8_t> WriteToBuffer(const Document& doc, const WriteOptions& options, WatermarkFit* fit) {
  detail::ValidateDocument(doc);
  detail::CheckWriteOptions(options);
  std::vector<uint8_t> buffer;
  buffer.reserve(EstimatePackageSize(doc, options));
  WatermarkFit written;
  {
    detail::StreamingZipWriter writer(buffer, options);
    written = detail::WritePackage(writer, doc, options);
  }
  CheckPackageBuffer(buffer);
  if (fit) *fit = written;
  return buffer;
}

WatermarkFit WriteToFile(const std::filesystem::path& path, const Document& doc,
                         const WriteOptions& options) {
  if (path.empty()) throw InputError("3MF output path is empty");
  detail::ValidateDocument(doc);
  detail::CheckWriteOptions(options);
  WatermarkFit fit;
  detail::ReplaceFile(path, [&](const std::filesystem::path& temp) {
    return WritePackageFile(temp, path, doc, options, fit);
  });
  return fit;
}

WatermarkFit WriteToStream(std::ostream& out, const Document& doc, const WriteOptions& options) {
  detail::ValidateDocument(doc);
  detail::CheckWriteOptions(options);
  detail::StreamingZipWriter writer(out, options);
  return detail::WritePackage(writer, doc, options);
}

}  // namespace ovelund_3mf
