// Binding of read: a 3MF package from bytes, a path or a file object into a Document.
#include "bindings.hpp"
#include "package_source.hpp"

namespace ovelund_3mf_python {
namespace {

// The source is taken with the interpreter lock, then read without it. The
// Document returned owns its meshes, so the source need not outlive the call.
o3::Document ReadUnlocked(nb::handle data) {
  const PackageSource source(data);
  nb::gil_scoped_release unlocked;
  if (source.path()) return o3::ReadFile(*source.path());
  return o3::ReadPackage(source.bytes());
}

}  // namespace

void BindRead(nb::module_& m) {
  m.def("read", &ReadUnlocked, nb::arg("source").none(),
        nb::sig("def read(source: typing.Union[bytes, bytearray, memoryview, str, "
                "os.PathLike, typing.BinaryIO]) -> Document"),
        "The Document a 3MF package describes: `source` is its bytes (any bytes-like\n"
        "object), a path (mapped rather than copied) or a binary file object (read to\n"
        "its end). The package is read without the interpreter lock. The document\n"
        "owns its meshes: Object.vertex_array() and Object.triangle_array() view them\n"
        "without copying and keep the document alive. InputError (a ValueError)\n"
        "naming the part and the problem for anything that is not a valid package,\n"
        "IOError when a path cannot be read, TypeError for any other kind of `source`.");
}

}  // namespace ovelund_3mf_python
