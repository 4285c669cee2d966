// Where the build puts each mesh: build items and components resolved into placed mesh objects, or one merged mesh.
#pragma once

#include <vector>

#include "ovelund_3mf/document.hpp"
#include "ovelund_3mf/mesh.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf {

// A mesh object as the build places it.
struct PlacedObject {
  // An element of the document's `objects`: valid while the document is
  // neither changed nor destroyed.
  const Object* object = nullptr;
  // Object coordinates to build coordinates: the transforms of the
  // components that lead to the object, the innermost first, then the build
  // item's, composed in doubles (as Transform::Then, but rounded to float
  // once, not at every level).
  Transform placement;
};

// Every mesh object each build item of `doc` reaches, in build order and,
// within an item, in component order; an object placed twice appears twice.
// An object with components stands for the objects they place; an object
// with a mesh (vertices or triangles) is a mesh object (one with both, which
// validation refuses, is placed and then followed into its components). A
// document without build items gives none. InputError for a build item or
// component naming an id that no object has ("component 0 of object 3
// places object 9, which the document lacks") and for components leading
// back to their own object ("object 3 contains itself through its
// components (3 -> 4 -> 3)"), and when the build places more vertices
// than uint32 indices reach (more than 2^32: nested components can place a
// mesh that often from a few kilobytes), counted before anything is placed.
// Any nesting depth is safe.
std::vector<PlacedObject> PlaceBuild(const Document& doc);

// The whole build as one mesh: PlaceBuild's objects in their order, each
// one's vertices moved by its placement (as Transform::Apply, from the
// placement in doubles: each coordinate is rounded once), its triangles'
// indices shifted past the vertices of the objects before it. The mesh holds
// no triangle properties. InputError as PlaceBuild, before anything is
// allocated.
Mesh MergeBuild(const Document& doc);

}  // namespace ovelund_3mf
