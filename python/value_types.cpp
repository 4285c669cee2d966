// Bindings of the exceptions, the enumerations and the small value types.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nanobind/stl/vector.h>

#include "bindings.hpp"
#include "member_properties.hpp"

namespace ovelund_3mf_python {
namespace {

// std::to_string prints a float in fixed notation with six decimals: 0.5 becomes 0.500000, and
// 1e-7 becomes 0.000000. The text is for reading, so two values that differ only beyond the sixth
// decimal look the same in a repr.
std::string FloatText(float value) { return std::to_string(value); }

// Gives the three coordinates without brackets, because the callers add their own: Vec3f's repr
// wraps them as Vec3f(...), BBox's as min=(...) and max=(...).
std::string Vec3Text(const o3::Vec3f& v) {
  return FloatText(v.x) + ", " + FloatText(v.y) + ", " + FloatText(v.z);
}

// nb::exception creates the Python class and also registers a translator, so an o3::InputError or
// o3::IOError thrown inside a bound function reaches Python as that class. TransformFromMatrix
// relies on this: it simply throws o3::InputError.
void BindErrors(nb::module_& m) {
  // With ValueError as the base, Python code that catches ValueError also catches this one. The
  // docstring is set as an attribute afterwards, since nb::exception takes only the scope, the
  // name and the base.
  nb::exception<o3::InputError>(m, "InputError", PyExc_ValueError).attr("__doc__") =
      "Input the library refuses (a document that does not validate, builder misuse, a\n"
      "package that cannot be marked, ...); the message says what and where. A ValueError.";
  // Only the message text crosses into Python, so the errno attribute of this OSError is not
  // filled in. A caller has to read the reason from the message.
  nb::exception<o3::IOError>(m, "IOError", PyExc_OSError).attr("__doc__") =
      "A failure of the output or of reading a file: the message names the file and the\n"
      "system's reason. An OSError.";
}

// Neither enumeration is declared arithmetic, so its members do not act as integers in Python. The
// value names are part of the Python interface: renaming one here breaks scripts that use it, even
// when the C++ enumerator stays the same.
void BindEnums(nb::module_& m) {
  nb::enum_<o3::Unit>(
      m, "Unit",
          "The unit of a model's coordinates.")
      .value("Micron", o3::Unit::Micron)
      .value("Millimeter", o3::Unit::Millimeter)
      .value("Centimeter", o3::Unit::Centimeter)
      .value("Inch", o3::Unit::Inch)
      .value("Foot", o3::Unit::Foot)
      .value("Meter", o3::Unit::Meter);
  nb::enum_<o3::ObjectType>(
      m, "ObjectType",
          "What an object is for a slicer: a model, a support or solid support, a\n"
          "surface, or other.")
      .value("Model", o3::ObjectType::Model)
      .value("SolidSupport", o3::ObjectType::SolidSupport)
      .value("Support", o3::ObjectType::Support)
      .value("Surface", o3::ObjectType::Surface)
      .value("Other", o3::ObjectType::Other);
}

// nanobind hands __init__ a pointer to storage that holds no object yet, so the lambda must
// construct the vector there with placement new; assigning through the pointer would treat raw
// memory as a live object. The other value types below that take constructor arguments do the
// same. Each coordinate has its own default, so Vec3f(y=2) gives (0, 2, 0).
void BindVec3f(nb::module_& m) {
  nb::class_<o3::Vec3f>(
      m, "Vec3f",
          "A point or vector of three float32 coordinates.")
      .def(
          "__init__",
          [](o3::Vec3f* self, float x, float y, float z) { new (self) o3::Vec3f{x, y, z}; },
          nb::arg("x") = 0.0f, nb::arg("y") = 0.0f, nb::arg("z") = 0.0f,
          "A point (x, y, z); the origin by default.")
      .def_prop_rw("x", GetMember<&o3::Vec3f::x>, SetMember<&o3::Vec3f::x>,
          "The x coordinate.")
      .def_prop_rw("y", GetMember<&o3::Vec3f::y>, SetMember<&o3::Vec3f::y>,
          "The y coordinate.")
      .def_prop_rw("z", GetMember<&o3::Vec3f::z>, SetMember<&o3::Vec3f::z>,
          "The z coordinate.")
      .def("is_finite", &o3::Vec3f::IsFinite,
          "True when no coordinate is infinite or NaN.")
      .def("__eq__", [](const o3::Vec3f& a, const o3::Vec3f& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__",
           [](const o3::Vec3f& v) { return "Vec3f(" + Vec3Text(v) + ")"; });
}

// The indices are not compared with any vertex count here, since a triangle on its own knows no
// mesh; ValidationResult is where an index past the vertices gets counted. The default triangle
// (0, 0, 0) names vertex 0 three times, which makes it a degenerate one.
void BindIndexTriangle(nb::module_& m) {
  nb::class_<o3::IndexTriangle>(
      m, "IndexTriangle",
          "A triangle as three vertex indices into its mesh's vertices, in the order\n"
          "that gives its outward normal (counter-clockwise seen from outside).")
      .def(
          "__init__",
          [](o3::IndexTriangle* self, uint32_t v1, uint32_t v2, uint32_t v3) {
            // The uint32_t parameters do the range check: nanobind refuses a negative number or
            // one above 4294967295 with a TypeError before this body runs, so nothing wraps
            // around.
            new (self) o3::IndexTriangle{v1, v2, v3};
          },
          nb::arg("v1") = 0, nb::arg("v2") = 0, nb::arg("v3") = 0,
          "A triangle of the vertex indices v1, v2, v3.")
      .def_prop_rw("v1", GetMember<&o3::IndexTriangle::v1>, SetMember<&o3::IndexTriangle::v1>,
          "The first vertex index.")
      .def_prop_rw("v2", GetMember<&o3::IndexTriangle::v2>, SetMember<&o3::IndexTriangle::v2>,
          "The second vertex index.")
      .def_prop_rw("v3", GetMember<&o3::IndexTriangle::v3>, SetMember<&o3::IndexTriangle::v3>,
          "The third vertex index.")
      .def("__eq__",
           [](const o3::IndexTriangle& a, const o3::IndexTriangle& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__", [](const o3::IndexTriangle& t) {
        // The numbers stand in constructor order, so the text can be evaluated in Python to get an
        // equal triangle.
        return "IndexTriangle(" + std::to_string(t.v1) + ", " + std::to_string(t.v2) + ", " +
               std::to_string(t.v3) + ")";
      });
}

// Holds plain numbers only: neither the group nor the corner indices are looked up here, so a
// property can be made before the group it refers to.
void BindTriangleProperty(nb::module_& m) {
  nb::class_<o3::TriangleProperty>(
      m, "TriangleProperty",
          "The property of one triangle: a material or colour group id `pid` and an\n"
          "index into that group for each corner (p1, p2, p3).")
      .def(
          "__init__",
          [](o3::TriangleProperty* self, uint32_t pid, uint32_t p1, uint32_t p2, uint32_t p3) {
            // The braces fill the members by position, so the order pid, p1, p2, p3 must match the
            // order in which o3::TriangleProperty takes them. All four have the same type, and the
            // compiler would not notice a swap.
            new (self) o3::TriangleProperty{pid, p1, p2, p3};
          },
          nb::arg("pid") = 0, nb::arg("p1") = 0, nb::arg("p2") = 0, nb::arg("p3") = 0,
          "A property of group `pid` with corner indices p1, p2, p3.")
      .def_prop_rw("pid", GetMember<&o3::TriangleProperty::pid>, SetMember<&o3::TriangleProperty::pid>,
          "The id of the base material or colour group.")
      .def_prop_rw("p1", GetMember<&o3::TriangleProperty::p1>, SetMember<&o3::TriangleProperty::p1>,
          "The group index of the first corner.")
      .def_prop_rw("p2", GetMember<&o3::TriangleProperty::p2>, SetMember<&o3::TriangleProperty::p2>,
          "The group index of the second corner.")
      .def_prop_rw("p3", GetMember<&o3::TriangleProperty::p3>, SetMember<&o3::TriangleProperty::p3>,
          "The group index of the third corner.")
      .def("__eq__",
           [](const o3::TriangleProperty& a, const o3::TriangleProperty& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__", [](const o3::TriangleProperty& p) {
        // Uses the keyword names of __init__, so the text stays valid as a constructor call;
        // renaming an nb::arg above means changing it here too.
        return "TriangleProperty(pid=" + std::to_string(p.pid) + ", p1=" + std::to_string(p.p1) +
               ", p2=" + std::to_string(p.p2) + ", p3=" + std::to_string(p.p3) + ")";
      });
}

// Alpha is the one channel that defaults to 255 rather than 0, so Color(255, 0, 0) is opaque red
// and not an invisible one.
void BindColor(nb::module_& m) {
  nb::class_<o3::Color>(
      m, "Color",
          "An sRGB colour with alpha, 8 bits a channel.")
      .def(
          "__init__",
          [](o3::Color* self, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
            // The uint8_t parameters keep each channel within 0..255: nanobind answers 256 or -1
            // with a TypeError instead of cutting it down to eight bits.
            new (self) o3::Color{r, g, b, a};
          },
          nb::arg("r") = 0, nb::arg("g") = 0, nb::arg("b") = 0, nb::arg("a") = 255,
          "The colour (r, g, b, a), each 0..255; opaque black by default.")
      .def_prop_rw("r", GetMember<&o3::Color::r>, SetMember<&o3::Color::r>,
          "Red, 0..255.")
      .def_prop_rw("g", GetMember<&o3::Color::g>, SetMember<&o3::Color::g>,
          "Green, 0..255.")
      .def_prop_rw("b", GetMember<&o3::Color::b>, SetMember<&o3::Color::b>,
          "Blue, 0..255.")
      .def_prop_rw("a", GetMember<&o3::Color::a>, SetMember<&o3::Color::a>,
          "Alpha (opacity), 0..255.")
      .def("to_hex", &o3::Color::ToHex,
          "The colour as 3MF writes it: \"#RRGGBBAA\".")
      .def_static("from_hex", &o3::Color::FromHex, nb::arg("hex"),
          "The colour of \"#RRGGBB\" or \"#RRGGBBAA\" (hex digits in either case); InputError\n"
          "for any other text.")
      .def("__eq__", [](const o3::Color& a, const o3::Color& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__", [](const o3::Color& c) {
        // std::to_string promotes the uint8_t to int, so a channel of 65 prints as 65. Streaming
        // or appending the byte itself would give the character A.
        return "Color(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
               std::to_string(c.b) + ", " + std::to_string(c.a) + ")";
      });
}

// A transform from a 4 x 4 (or 3 x 4) matrix that maps column vectors, as
// NumPy and trimesh write one: the 3MF order is its transpose's first rows.
o3::Transform TransformFromMatrix(const std::vector<std::vector<double>>& rows) {
  // The shape is settled before anything is indexed, as the loops below use rows[r][c] without a
  // bounds check. Each row is measured because the nested vectors come from Python sequences and
  // may differ in length.
  if ((rows.size() != 3 && rows.size() != 4) ||
      std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.size() != 4; })) {
    throw o3::InputError("Transform.from_matrix: expected a 4 x 4 or 3 x 4 matrix");
  }
  // A 3 x 4 matrix skips this check: it leaves out the last row, which is then taken to be 0 0 0
  // 1.
  if (rows.size() == 4) {
    const double affine[4] = {0, 0, 0, 1};
    for (size_t c = 0; c < 4; ++c) {
      // The comparison is exact, with no tolerance: 1.0000001 in the corner is refused. A NaN is
      // refused as well, since it is unequal to everything, while -0.0 passes because it equals 0.
      if (rows[3][c] != affine[c]) {
        throw o3::InputError("Transform.from_matrix: the last row must be 0 0 0 1 (an affine "
                             "transform), but column " + std::to_string(c) + " holds " +
                             std::to_string(rows[3][c]));
      }
    }
  }
  // Whatever t starts with is replaced in full: c runs over 0..3 and r over 0..2, so 3 * c + r
  // takes each index from 0 to 11 once.
  o3::Transform t;
  for (size_t c = 0; c < 4; ++c) {
    for (size_t r = 0; r < 3; ++r) {
      const double value = rows[r][c];
      // Tested here, where r and c still name the place in the caller's matrix; the message would
      // be harder to use with an index into m.
      if (!std::isfinite(value)) {
        throw o3::InputError("Transform.from_matrix: row " + std::to_string(r) + " column " +
                             std::to_string(c) + " is not finite");
      }
      // Column c of the matrix becomes the c-th group of three in m, which is the transposition.
      // The x translation at rows[0][3] goes to m[9], and rows[1][0], the share of x in the new y,
      // goes to m[1].
      t.m[3 * c + r] = static_cast<float>(value);
    }
  }
  return t;
}

// The 4 x 4 matrix of column vectors that TransformFromMatrix reads.
std::vector<std::vector<double>> TransformToMatrix(const o3::Transform& t) {
  // Starts from zeros, so the last row needs only its corner set. The loop below uses the same
  // index 3 * c + r as TransformFromMatrix, and the two must change together. Going from float to
  // double is exact, so a finite transform survives to_matrix followed by from_matrix unchanged.
  std::vector<std::vector<double>> rows(4, std::vector<double>(4, 0.0));
  for (size_t c = 0; c < 4; ++c) {
    for (size_t r = 0; r < 3; ++r) rows[r][c] = t.m[3 * c + r];
  }
  // Completes the row 0 0 0 1; with a 0 here TransformFromMatrix would refuse the matrix at column
  // 3.
  rows[3][3] = 1.0;
  return rows;
}

// Transform.m from any sequence of numbers; TypeError, as for a value that is
// no sequence of numbers, with the order it needs unless it holds 12 of them.
void SetTransformEntries(o3::Transform& self, const std::vector<float>& values) {
  // Comes before the size check and the copy, so when it throws no entry has been touched. The
  // writing functions read documents without the interpreter lock, and a change to a transform in
  // the middle of that would be a data race.
  RequireNotBeingWritten(&self);
  if (values.size() != self.m.size()) {
    throw nb::type_error(("Transform.m takes 12 values (m00 m01 m02 m10 m11 m12 m20 m21 m22: the 3 x 3 "
                         "part row by row, then the translation m30 m31 m32), got " +
                         std::to_string(values.size()) +
                         "; for a 4 x 4 matrix use Transform.from_matrix").c_str());
  }
  // The size check above makes this copy fill m exactly; std::copy itself does not look at the
  // length of its target. A 4 x 4 matrix flattened to 16 values never gets this far.
  std::copy(values.begin(), values.end(), self.m.begin());
}

// The property m has a setter of its own, SetTransformEntries, instead of SetMember, so that a
// wrong count gets a message that spells out the order of the values. Two layouts meet in this
// class: m holds the row-vector order of 3MF, while from_matrix and to_matrix speak in column
// vectors.
void BindTransform(nb::module_& m) {
  nb::class_<o3::Transform>(m, "Transform",
                            "An affine transform of a build item or component, as 3MF writes it: 12\n"
                            "values m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32, the 3 x 3 part row\n"
                            "by row (it maps row vectors: a point p goes to p * M), then the\n"
                            "translation. The default is the identity. Transform.from_matrix takes the\n"
                            "4 x 4 column-vector matrix NumPy and trimesh use.")
      .def(nb::init<>(), "The identity transform.")
      .def_prop_rw("m", GetMember<&o3::Transform::m>, &SetTransformEntries,
                   "The 12 values in 3MF order (see the class); setting takes any sequence of 12 numbers.")
      .def_static("identity", &o3::Transform::Identity,
          "The identity transform.")
      .def_static("from_matrix", &TransformFromMatrix, nb::arg("matrix"),
                  "The transform of a 4 x 4 (or 3 x 4) matrix acting on column vectors, as NumPy "
                  "and trimesh write one (translation in the last column). InputError for a "
                  "projective last row or a value that is not finite.")
      .def("to_matrix", &TransformToMatrix,
           "The 4 x 4 matrix acting on column vectors (rows of floats), as from_matrix reads it.")
      .def_static("translation", &o3::Transform::Translation, nb::arg("tx"), nb::arg("ty"),
                  nb::arg("tz"),
          "The transform that moves by (tx, ty, tz).")
      .def("is_identity", &o3::Transform::IsIdentity, nb::arg("eps") = 1e-6,
          "True unless some entry differs from the identity's by more than `eps`.")
      .def("__eq__", [](const o3::Transform& a, const o3::Transform& b) { return a == b; },
           nb::arg("other"))
      .def("__repr__", [](const o3::Transform& t) -> std::string {
        // Compares with o3::kIdentityTolerance, while is_identity has its own default of 1e-6;
        // changing one does not change the other. Because of the tolerance, a transform very near
        // the identity also prints as Transform.identity(). Other transforms do not show their
        // entries; m or to_matrix gives them.
        return t.IsIdentity(o3::kIdentityTolerance) ? "Transform.identity()" : "Transform(...)";
      });
}

// The corners are Vec3f values, so Python can read min and max only once BindVec3f has registered
// that type.
void BindBBox(nb::module_& m) {
  nb::class_<o3::BBox>(
      m, "BBox",
          "An axis-aligned box: its min and max corners.")
      .def(nb::init<>(), "A box with both corners at the origin.")
      .def_prop_rw("min", GetMember<&o3::BBox::min>, SetMember<&o3::BBox::min>,
          "The corner of the smallest coordinates.")
      .def_prop_rw("max", GetMember<&o3::BBox::max>, SetMember<&o3::BBox::max>,
          "The corner of the largest coordinates.")
      .def("__repr__", [](const o3::BBox& box) {
        // Puts the bare coordinates of Vec3Text in brackets, so a default box shows six zeros in
        // two groups: min=(0.000000, 0.000000, 0.000000) and the same for max.
        return "BBox(min=(" + Vec3Text(box.min) + "), max=(" + Vec3Text(box.max) + "))";
      });
}

// The counts are bound with def_ro, so Python can read but not assign them: the object is a
// report, and editing it would change nothing in the mesh.
void BindValidationResult(nb::module_& m) {
  nb::class_<o3::ValidationResult>(
      m, "ValidationResult",
          "What Mesh.validate() found: triangles with repeated vertex indices\n"
          "(degenerate) and triangles with an index past the vertices (out of range).")
      .def(nb::init<>(), "A result with nothing found.")
      .def_ro("degenerate_count", &o3::ValidationResult::degenerate_count,
          "Triangles that repeat a vertex index.")
      .def_ro("out_of_range_count", &o3::ValidationResult::out_of_range_count,
          "Triangles with an index past the mesh's vertices.")
      .def("valid", &o3::ValidationResult::IsValid,
          "True when no triangle is out of range (degenerate ones are allowed here;\n"
          "build() refuses them).")
      .def("__repr__", [](const o3::ValidationResult& r) {
        // Shows both counts because valid() alone hides one of them: a result with degenerate=2
        // and out_of_range=0 is valid, and yet has triangles that build() refuses.
        return "ValidationResult(degenerate=" + std::to_string(r.degenerate_count) +
               ", out_of_range=" + std::to_string(r.out_of_range_count) + ")";
      });
}

}  // namespace

// nanobind converts a default argument to a Python object when the function is bound, so this must
// run before any binding whose default is one of these types. The defaults used in this group are
// plain numbers and need none of the others.
void BindValueTypes(nb::module_& m) {
  BindErrors(m);
  BindEnums(m);
  BindVec3f(m);
  BindIndexTriangle(m);
  BindTriangleProperty(m);
  BindColor(m);
  BindTransform(m);
  BindBBox(m);
  BindValidationResult(m);
}

}  // namespace ovelund_3mf_python
