// Bindings of the write and detection functions and of WatermarkResult.
//
// The write and detection functions run without the interpreter lock. What
// they read meanwhile is either private to the call (copied options, copied
// key), immutable (the caller's bytes, kept referenced by the call) or a
// document marked as being written or a mesh marked as being read, which
// Python cannot change.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "being_written.hpp"
#include "anchor_name.hpp"
#include "bindings.hpp"
#include "bytes.hpp"
#include "package_source.hpp"
#include "member_properties.hpp"
#include "python_stream.hpp"
#include "watermark_fit.hpp"

namespace ovelund_3mf_python {
namespace {

// Returns std::string rather than a C string so that a literal can be joined to it with +; adding
// two C strings does not compile.
std::string YesNo(bool flag) { return flag ? "yes" : "no"; }

// The inner block limits the time without the lock to the write itself. The warning and the
// creation of the bytes object both need the interpreter, so they come after it.
nb::bytes WriteToBufferUnlocked(const o3::Document& doc, const o3::WriteOptions& opts) {
  // Copied before the lock goes, because another thread could assign to the caller's options
  // during the write. The same copy serves the warning, so the fit is compared with the settings
  // that were really used.
  const o3::WriteOptions options = opts;
  std::vector<uint8_t> package;
  o3::WatermarkFit fit;
  {
    // Declared before the release, so the document is marked before other Python threads can run,
    // and unmarked only after the lock has been taken back.
    WritingScope writing(doc);
    nb::gil_scoped_release unlocked;
    package = o3::WriteToBuffer(doc, options, &fit);
  }
  // When the user's filters turn this warning into an error it throws, and the finished package is
  // dropped instead of returned.
  WarnOnShortfall(fit, options.watermark);
  return VectorToBytes(package);
}

o3::WatermarkFit WriteToFileUnlocked(const std::filesystem::path& path, const o3::Document& doc,
                                     const o3::WriteOptions& opts) {
  const o3::WriteOptions options = opts;
  o3::WatermarkFit fit;
  {
    WritingScope writing(doc);
    nb::gil_scoped_release unlocked;
    fit = o3::WriteToFile(path, doc, options);
  }
  // The file has already been written at this point, so a warning raised as an error does not undo
  // it.
  WarnOnShortfall(fit, options.watermark);
  return fit;
}

// The key is copied and the source opened while the lock is held, since both work on Python
// objects. The source is declared before the release, so it is also destroyed with the lock held
// again. No WritingScope is needed, because no document or mesh is involved.
o3::WatermarkResult DetectWatermarkUnlocked(nb::handle data, const nb::bytes& key) {
  const std::vector<uint8_t> key_bytes = BytesToVector(key);
  const PackageSource source(data);
  nb::gil_scoped_release unlocked;
  // A path is read by the library itself, outside the lock; any other kind of source has its bytes
  // at hand.
  if (source.path()) return o3::DetectWatermarkInFile(*source.path(), key_bytes);
  return o3::DetectWatermark(source.bytes(), key_bytes);
}

o3::WatermarkResult DetectWatermarkInMeshUnlocked(const o3::Mesh& mesh, const nb::bytes& key) {
  const std::vector<uint8_t> key_bytes = BytesToVector(key);
  // The mesh is not copied, so it has to stay marked for the whole search; the mark covers both
  // the call to View() and the reading that follows.
  WritingScope reading(mesh);
  nb::gil_scoped_release unlocked;
  return o3::DetectWatermarkInMesh(mesh.View(), key_bytes);
}

bool HasL2SignatureUnlocked(nb::handle data) {
  const PackageSource source(data);
  nb::gil_scoped_release unlocked;
  if (source.path()) return o3::HasL2SignatureInFile(*source.path());
  return o3::HasL2Signature(source.bytes());
}

// The buffer is built first, so an object without a callable write() is refused before any work is
// done. The package then goes from the ostream into the buffer, which takes the lock again for
// each call of the Python write().
o3::WatermarkFit WriteToStreamUnlocked(nb::handle stream, const o3::Document& doc,
                                       const o3::WriteOptions& opts) {
  PythonStreamBuffer buffer(stream);
  const o3::WriteOptions options = opts;
  o3::WatermarkFit fit;
  {
    WritingScope writing(doc);
    // The release sits inside the try block, so unwinding takes the lock back before the handler
    // runs. The handler needs it, as the error it raises again may hold Python objects.
    try {
      nb::gil_scoped_release unlocked;
      std::ostream out(&buffer);
      fit = o3::WriteToStream(out, doc, options);
    } catch (...) {
      // An ostream only learns that a write failed, not why. If write() raised, its own error was
      // kept in the buffer and is thrown here in place of the library's; otherwise this returns
      // and the library's exception goes on.
      buffer.RethrowError();
      throw;
    }
  }
  // The buffer holds 1 << 20 = 1048576 bytes, so a small package written in small pieces reaches
  // write() only here. Nothing sends the rest on destruction, so leaving this out would cut off
  // the end. The document is no longer being read, so its scope has already ended.
  buffer.Flush();
  WarnOnShortfall(fit, options.watermark);
  return fit;
}

}  // namespace

void BindWatermarkResult(nb::module_& m) {
  nb::class_<o3::WatermarkResult> result(
      m, "WatermarkResult",
          "What detection found: the package marker (has_l2_signature), a payload\n"
          "(has_l1_payload, payload), whether it was truncated and under which anchor.");
  result.def(nb::init<>(), "A result with nothing found.")
      .def_ro("has_l2_signature", &o3::WatermarkResult::has_l2_signature,
          "True when the package carries the marker this library writes.")
      .def_ro("has_l1_payload", &o3::WatermarkResult::has_l1_payload,
          "True when a watermark frame decoded and its payload is not empty.")
      .def_ro("payload_truncated", &o3::WatermarkResult::payload_truncated,
          "True when the frame holds only the first bytes of the payload written.")
      .def_ro("anchor", &o3::WatermarkResult::anchor,
              "The anchoring whose rotations decoded; Index when none did.");
  DefBytesRo<&o3::WatermarkResult::payload>(result, "payload",
                                             "The payload found (its first bytes when truncated); empty for none.");
  // A complete payload of 5 bytes gives l2=yes, l1=yes, payload=5B and the anchor.
  result.def("__repr__", [](const o3::WatermarkResult& r) {
    std::string text = "WatermarkResult(l2=" + YesNo(r.has_l2_signature) +
                       ", l1=" + YesNo(r.has_l1_payload);
    // The anchor is shown only beside a payload, because without a decoded frame it holds just its
    // default, Index.
    if (r.has_l1_payload) {
      text += ", payload=" + std::to_string(r.payload.size()) + "B, anchor=" +
              AnchorName(r.anchor);
    }
    if (r.payload_truncated) {
      text += ", truncated";
    }
    return text + ")";
  });
}

// The default WriteOptions object is converted to Python when each function is bound, so that
// class must be registered before this runs. One such object serves all calls that omit opts; the
// functions only copy from it. The .sig text is what the signature shows in place of the object's
// repr.
void BindWriteAndDetect(nb::module_& m) {
  m.def("write_to_buffer", &WriteToBufferUnlocked, nb::arg("doc"),
        nb::arg("opts").sig("WriteOptions()") = o3::WriteOptions{},
        "The whole package as bytes. Warns (WatermarkFitWarning) when the watermark\n"
        "payload did not go in whole; fit_watermark tells the fit beforehand.");
  m.def("write_to_file", &WriteToFileUnlocked, nb::arg("path"), nb::arg("doc"),
        nb::arg("opts").sig("WriteOptions()") = o3::WriteOptions{},
        "Writes through a temporary file next to `path`, then renames it into place:\n"
        "a failed write leaves no partial file and an existing target untouched.\n"
        "Returns what of the watermark went in, and warns (WatermarkFitWarning)\n"
        "when the payload did not go in whole.");
  // .none() lets None through to PackageSource, so that None is judged there like any other
  // unsuitable object.
  m.def("detect_watermark", &DetectWatermarkUnlocked, nb::arg("data").none(),
        nb::arg("key") = nb::bytes(""),
        nb::sig("def detect_watermark(data: typing.Union[bytes, bytearray, memoryview, str, "
                "os.PathLike, typing.BinaryIO], key: bytes = b'') -> WatermarkResult"),
        "The package marker and the watermark payload of a 3MF package: `data` is its\n"
        "bytes (any bytes-like object), a path (read without the interpreter lock, the\n"
        "file mapped rather than copied) or a binary file object (read to its end).\n"
        "`key` is the key the payload was written with. Damaged or foreign packages\n"
        "give a result, never an exception; IOError when a path cannot be read, and\n"
        "TypeError for any other kind of `data`.");
  m.def("detect_watermark_in_mesh", &DetectWatermarkInMeshUnlocked, nb::arg("mesh"),
        nb::arg("key") = nb::bytes(""),
        "The payload of a mesh that is not a 3MF package (read from STL, OBJ or\n"
        "PLY, or built from arrays): its triangles in their order, both anchorings\n"
        "tried. has_l2_signature is always False. The mesh cannot be changed while\n"
        "the call reads it.");
  m.def("has_l2_signature", &HasL2SignatureUnlocked, nb::arg("data").none(),
        nb::sig("def has_l2_signature(data: typing.Union[bytes, bytearray, memoryview, str, "
                "os.PathLike, typing.BinaryIO]) -> bool"),
        "True when the package marker occurs in the package `data` (bytes or any\n"
        "bytes-like object, a path, or a binary file object, as detect_watermark\n"
        "takes it); no ZIP parsing.");
  // .none() lets None reach PythonStreamBuffer, which finds no callable write() on it and raises
  // the TypeError that asks for a binary file object.
  m.def("write_to_stream", &WriteToStreamUnlocked, nb::arg("stream").none(), nb::arg("doc"),
        nb::arg("opts").sig("WriteOptions()") = o3::WriteOptions{},
        nb::sig("def write_to_stream(stream: typing.BinaryIO, doc: Document, "
                "opts: WriteOptions = WriteOptions()) -> WatermarkFit"),
        "Writes the package to a binary file object: anything whose write() takes\n"
        "bytes. Writes from the object's current position; does not flush or close\n"
        "it. An error raised by write() propagates unchanged; what was written\n"
        "before a failure stays in the object. Returns what of the watermark went\n"
        "in, and warns (WatermarkFitWarning) when the payload did not go in whole.");
}

}  // namespace ovelund_3mf_python
