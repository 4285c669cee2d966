// Binding of merge_build: the whole placed build of a document as one pair of new NumPy arrays.
#include <nanobind/ndarray.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "array_views.hpp"
#include "being_written.hpp"
#include "bindings.hpp"

namespace ovelund_3mf_python {
namespace {

using MergedVertices = nb::ndarray<nb::numpy, float, nb::shape<-1, 3>, nb::c_contig>;
using MergedTriangles = nb::ndarray<nb::numpy, uint32_t, nb::shape<-1, 3>, nb::c_contig>;

// A writable (N, 3) array that owns `rows`, moved to the heap and freed with the array.
template <class Array, class Scalar, class Element>
Array OwnedRowsOfThree(std::vector<Element>&& rows) {
  static_assert(sizeof(Element) == 3 * sizeof(Scalar));
  auto* owned = new std::vector<Element>(std::move(rows));
  nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<Element>*>(p); });
  Scalar* data = RowData<3>(reinterpret_cast<Scalar*>(owned->data()), owned->size());
  return Array(data, {owned->size(), 3}, owner);
}

// Merges without the interpreter lock; the document is marked as being
// written meanwhile, so Python cannot change it.
nb::tuple MergeBuildUnlocked(const o3::Document& doc) {
  o3::Mesh merged;
  {
    WritingScope reading(doc);
    nb::gil_scoped_release unlocked;
    merged = o3::MergeBuild(doc);
  }
  return nb::make_tuple(OwnedRowsOfThree<MergedVertices, float>(std::move(merged.vertices)),
                        OwnedRowsOfThree<MergedTriangles, uint32_t>(std::move(merged.triangles)));
}

}  // namespace

void BindBuildPlacement(nb::module_& m) {
  m.def("merge_build", &MergeBuildUnlocked, nb::arg("document"),
        nb::sig("def merge_build(document: Document) -> "
                "typing.Tuple[numpy.typing.NDArray[numpy.float32], numpy.typing.NDArray[numpy.uint32]]"),
        "Return ``(vertices, faces)``: the whole build of `document` as one mesh. Every\n"
        "build item's transform is applied, component objects are resolved into the\n"
        "meshes they place (their transforms composed), and all meshes are merged in\n"
        "build order: `vertices` is a new (N, 3) float32 array, `faces` a new (M, 3)\n"
        "uint32 array of indices into it. An object placed twice appears twice; a\n"
        "document without build items gives two empty (0, 3) arrays. InputError (a\n"
        "ValueError) for a build item or component naming an object the document lacks,\n"
        "components leading back to their own object, and more vertices than uint32\n"
        "indices reach. Runs without the interpreter lock; the document cannot be\n"
        "changed meanwhile.");
}

}  // namespace ovelund_3mf_python
