// Small value types: vectors, index triangles, colours, transforms, boxes, enums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ovelund_3mf {

// Tolerance of every identity test of a Transform in the library.
inline constexpr float kIdentityTolerance = 1e-6f;

// A vertex position.
struct Vec3f {
  float x = 0;
  float y = 0;
  float z = 0;

  // True when no coordinate is infinite or NaN.
  bool IsFinite() const;
  friend bool operator==(const Vec3f&, const Vec3f&) = default;
};

// A triangle as three indices into a mesh's vertex list.
struct IndexTriangle {
  uint32_t v1 = 0;
  uint32_t v2 = 0;
  uint32_t v3 = 0;
  friend bool operator==(const IndexTriangle&, const IndexTriangle&) = default;
};

// Per-triangle material reference: base material group `pid`, and one material
// index per corner.
struct TriangleProperty {
  uint32_t pid = 0;
  uint32_t p1 = 0;
  uint32_t p2 = 0;
  uint32_t p3 = 0;
  friend bool operator==(const TriangleProperty&, const TriangleProperty&) = default;
};

// An RGBA colour; defaults to opaque black.
struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;

  // "#RRGGBB" when opaque, else "#RRGGBBAA"; upper-case hex digits.
  std::string ToHex() const;
  // Parses "#RRGGBB" or "#RRGGBBAA" (either case); anything else gives opaque white.
  static Color FromHex(const std::string& hex);
  friend bool operator==(const Color&, const Color&) = default;
};

// A 3MF affine transform in the order of the `transform` attribute:
// m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32 (the last three translate).
// It acts on row vectors: a point p goes to p R + t, with R the first nine
// entries row by row and t the last three.
struct Transform {
  std::array<float, 12> m = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

  static Transform Identity();
  static Transform Translation(float tx, float ty, float tz);
  // This transform, then `after`: p goes to after.Apply(Apply(p)), as a
  // component placed inside an object that a build item places. Computed in
  // doubles, each entry rounded to float once.
  Transform Then(const Transform& after) const;
  // Where this transform puts `p`: p R + t, computed in doubles, each
  // coordinate rounded to float once.
  Vec3f Apply(const Vec3f& p) const;
  // True unless some entry differs from the identity's by more than `eps`.
  // NaN entries never make it fail.
  bool IsIdentity(float eps) const;
  friend bool operator==(const Transform&, const Transform&) = default;
};

// An axis-aligned box.
struct BBox {
  Vec3f min;
  Vec3f max;
};

// Result of Mesh::Validate.
struct ValidationResult {
  size_t degenerate_count = 0;
  size_t out_of_range_count = 0;

  // Degenerate triangles are allowed; out-of-range ones are not.
  bool IsValid() const { return out_of_range_count == 0; }
};

// Unit of a model's coordinates.
enum class Unit : int {
  Micron = 0,
  Millimeter = 1,
  Centimeter = 2,
  Inch = 3,
  Foot = 4,
  Meter = 5,
};

// Kind of a 3MF object.
enum class ObjectType : int {
  Model = 0,
  SolidSupport = 1,
  Support = 2,
  Surface = 3,
  Other = 4,
};

}  // namespace ovelund_3mf
