// Bindings of the rendered thumbnail: ThumbnailView, ThumbnailOptions and render_thumbnail.
#include <cstdint>
#include <string>
#include <vector>

#include "being_written.hpp"
#include "bindings.hpp"
#include "bytes.hpp"
#include "member_properties.hpp"

namespace ovelund_3mf_python {
namespace {

// Exposes the thumbnail view, the picture options and a drawing function to Python. The view enum
// is registered before the options class and the function, because both have a view as a default
// argument and nanobind converts defaults to Python objects while it registers a signature. A
// drawing call enters the writing scope, gives up the interpreter lock for the rendering alone,
// and takes it back before the Python bytes are made. The view's name as text is needed just for
// the options' repr.
std::string ViewName(o3::ThumbnailView view) {
  switch (view) {
    case o3::ThumbnailView::ThreeQuarter: return "ThumbnailView.ThreeQuarter";
    case o3::ThumbnailView::Top: return "ThumbnailView.Top";
    case o3::ThumbnailView::Front: return "ThumbnailView.Front";
  }
  // A value that none of the cases names is shown by its number, so 7 gives "ThumbnailView(7)".
  return "ThumbnailView(" + std::to_string(static_cast<int>(view)) + ")";
}

// Draws without the interpreter lock; the document is marked as being
// written meanwhile, so Python cannot change it.
nb::bytes RenderThumbnailUnlocked(const o3::Document& doc, uint32_t width, uint32_t height,
                                  o3::ThumbnailView view) {
  // Declared outside the block so that the picture outlives both scopes.
  std::vector<uint8_t> png;
  {
    // Order matters: locals are destroyed in reverse, so the lock is taken back before this scope
    // ends, also when the drawing throws. The scope is thus entered and left with the lock held.
    WritingScope reading(doc);
    nb::gil_scoped_release unlocked;
    png = o3::RenderThumbnail(doc, o3::ThumbnailOptions{width, height, view});
  }
  // Makes a Python object, which needs the lock, so it has to stay after the block.
  return VectorToBytes(png);
}

}  // namespace

void BindThumbnail(nb::module_& m) {
  nb::enum_<o3::ThumbnailView>(m, "ThumbnailView",
                               "Where a rendered thumbnail is taken from (z is up, the front looks\n"
                               "towards -y).")
      .value("ThreeQuarter", o3::ThumbnailView::ThreeQuarter,
             "From the front right, above: the usual view of a slicer's plate.")
      .value("Top", o3::ThumbnailView::Top, "Straight down.")
      .value("Front", o3::ThumbnailView::Front, "From the front, level.");
  nb::class_<o3::ThumbnailOptions> options(
      m, "ThumbnailOptions",
          "The picture render_thumbnail draws, and WriteOptions.rendered_thumbnail asks\n"
          "for: width and height in pixels (1 to 4096 each) and the view.");
  options
      .def(
          "__init__",
          [](o3::ThumbnailOptions* self, uint32_t width, uint32_t height, o3::ThumbnailView view) {
            // nanobind passes `self` as raw storage, so the object is constructed in place;
            // assigning to it would use an object that does not exist yet. A width of 0 is
            // accepted here.
            new (self) o3::ThumbnailOptions{width, height, view};
          },
          nb::arg("width") = 256, nb::arg("height") = 256,
          nb::arg("view") = o3::ThumbnailView::ThreeQuarter,
          "A picture of `width` x `height` pixels seen from `view`; 256 x 256 from the\n"
          "three-quarter view by default. Sizes are checked when the picture is drawn.")
      .def_prop_rw("width", GetMember<&o3::ThumbnailOptions::width>,
                   SetMember<&o3::ThumbnailOptions::width>, "Width in pixels, 1 to 4096.")
      .def_prop_rw("height", GetMember<&o3::ThumbnailOptions::height>,
                   SetMember<&o3::ThumbnailOptions::height>, "Height in pixels, 1 to 4096.")
      .def_prop_rw("view", GetMember<&o3::ThumbnailOptions::view>,
                   SetMember<&o3::ThumbnailOptions::view>, "The ThumbnailView.")
      .def("__repr__", [](const o3::ThumbnailOptions& o) {
        return "ThumbnailOptions(width=" + std::to_string(o.width) +
               ", height=" + std::to_string(o.height) + ", view=" + ViewName(o.view) + ")";
      });
  // Width, height and view are separate arguments here, not a ThumbnailOptions; their defaults
  // repeat those of its constructor, so a change belongs in both places.
  m.def("render_thumbnail", &RenderThumbnailUnlocked, nb::arg("document"),
        nb::arg("width") = 256, nb::arg("height") = 256,
        nb::arg("view") = o3::ThumbnailView::ThreeQuarter,
        "An RGBA PNG (bytes) of every build item of `document`, seen from `view`,\n"
        "fitted with a small margin, shaded by a fixed light, in the model's colours\n"
        "(a neutral grey without any), on a transparent background: the picture a\n"
        "write with WriteOptions.rendered_thumbnail stores. The same document and\n"
        "sizes give the same bytes on any machine. InputError for a width or height\n"
        "of 0 or above 4096. Runs without the interpreter lock; the document cannot\n"
        "be changed meanwhile.");
}

}  // namespace ovelund_3mf_python
