// The fixed camera and light of a thumbnail: parallel projection along one of a few views.
#pragma once

#include <array>
#include <cmath>

#include "ovelund_3mf/thumbnail.hpp"

namespace ovelund_3mf::detail {

using Vector3 = std::array<double, 3>;

inline double Dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline Vector3 Normalized(const Vector3& v) {
  const double length = std::sqrt(Dot(v, v));
  return length > 0 ? Vector3{v[0] / length, v[1] / length, v[2] / length} : Vector3{0, 0, 0};
}

// The screen's axes in build coordinates: `right` and `up` span the image,
// `toward` points from the build to the viewer.
struct ViewBasis {
  Vector3 right;
  Vector3 up;
  Vector3 toward;
};

// The direction light comes from, in view coordinates (right, up, toward):
// above, left and in front of the viewer, whatever the view.
inline Vector3 ViewLight() { return Normalized({-0.35, 0.6, 0.7}); }

inline ViewBasis BasisOf(ThumbnailView view) {
  Vector3 toward{1, -1, 1};  // ThreeQuarter: from the front right, above
  Vector3 up_hint{0, 0, 1};
  if (view == ThumbnailView::Top) {
    toward = {0, 0, 1};
    up_hint = {0, 1, 0};
  } else if (view == ThumbnailView::Front) {
    toward = {0, -1, 0};
  }
  ViewBasis b;
  b.toward = Normalized(toward);
  b.right = Normalized(Cross(up_hint, b.toward));
  b.up = Cross(b.toward, b.right);
  return b;
}

}  // namespace ovelund_3mf::detail
