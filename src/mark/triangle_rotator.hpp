// The triangles of a model part numbered as detection reads them, each written in the rotation its row gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/geometry_anchor.hpp"
#include "mark/rewrite_output.hpp"
#include "mark/triangle_painting.hpp"
#include "mark/xml_tokenizer.hpp"
#include "model_text/element_names.hpp"
#include "ovelund_3mf/types.hpp"

namespace ovelund_3mf::detail {

// Decides each triangle's rotation, in the order the triangles come.
class TriangleRowSource {
 public:
  // The row of kTriRotation to write the next triangle in. `indices` as read;
  // `shape` from the vertices of its mesh read so far (no anchor when a
  // corner is unknown, or when the geometry is not followed).
  virtual uint8_t NextRow(const IndexTriangle& indices, const TriangleShape& shape) = 0;
  // The next triangle is one that stays as it is, whatever its row (its
  // painting cannot be re-expressed for turned corners): it takes its number
  // and carries no bit.
  virtual void PassPinned(const IndexTriangle& indices, const TriangleShape& shape) { NextRow(indices, shape); }
  // The source needs no more triangles: reading may stop after this one.
  bool satisfied() const { return satisfied_; }

 protected:
  ~TriangleRowSource() = default;
  bool satisfied_ = false;
};

// Reads the triangle tags (and, when the geometry is followed, the vertex
// tags) of one model part and writes them out: a triangle whose v1, v2 and
// v3 detection finds has those values (and p1, p2, p3 when all three are
// given) moved by its row, the value text moved as it was, and its slicer
// painting re-expressed for the turned corners; a triangle whose painting
// cannot be re-expressed stays as it is. Every other byte stays. InputError,
// naming the part, for a triangle that cannot be rotated faithfully.
class TriangleRotator {
 public:
  // `follow_geometry`: vertices are kept, at most `vertex_budget` per mesh,
  // as detection keeps them.
  TriangleRotator(std::string part_name, bool follow_geometry, size_t vertex_budget,
                  TriangleRowSource& rows);

  // The tags every writer writes, read without the tokenizer: a
  // <triangle v1="D" v2="D" v3="D"/> or a <vertex x="…" y="…" z="…"/> at `at`
  // (name="value" attributes in that order, single spaces, white space before
  // "/>"). Returns the tag's end, or 0 when it is not of that form.
  size_t TakeSimpleTriangle(std::string_view text, size_t at, RewriteOutput& out);
  size_t TakeSimpleVertex(std::string_view text, size_t at, RewriteOutput& out);

  // A start tag the tokenizer read, the first the root's, whose bindings of
  // the core namespace name the elements read (ModelElementNames): a
  // triangle is rewritten (when short enough for detection to read it), a
  // vertex kept, a mesh starts a new vertex list; the tag is written out.
  // InputError when the bindings detection reads are not the XML's.
  void OnStartTag(std::string_view tag, std::string_view name,
                  const std::vector<XmlAttribute>& attributes, RewriteOutput& out);

  // The element names read so far: unprefixed ones until the root is read.
  const ModelElementNames& names() const { return names_; }

  // Triangles numbered so far.
  uint64_t triangles() const { return triangles_; }
  bool satisfied() const { return rows_->satisfied(); }

  // The same state, numbering the triangles from here by `rows`.
  TriangleRotator WithRows(TriangleRowSource& rows) const;

 private:
  void ReadRootNames(std::string_view tag, const std::vector<XmlAttribute>& attributes);
  void CheckPrefixBindings(const std::vector<XmlAttribute>& attributes) const;
  // Rewrites a triangle tag whose element name ends at tag[name_end].
  void RewriteTriangle(std::string_view tag, size_t name_end, const std::vector<XmlAttribute>& attributes,
                       RewriteOutput& out);
  // The next triangle's row, from its indices and (when followed) its shape.
  uint8_t NextRow(const IndexTriangle& indices);
  // Numbers the next triangle, which stays as it is.
  void PassPinned(const IndexTriangle& indices);
  TriangleShape ShapeOf(const IndexTriangle& indices) const;
  // Fills `slots` with the values at `values` (v1, v2, v3, then p1, p2, p3
  // when `count` is 6) moved by `row`; returns their number.
  static size_t RotatedSlots(const std::array<std::string_view, 6>& values, size_t count, uint8_t row,
                             std::span<TextSlot> slots);
  static void WriteRotated(std::string_view tag, const std::array<std::string_view, 6>& values,
                           size_t count, uint8_t row, RewriteOutput& out);
  // Writes `tag` with each slot's place replaced by its text.
  static void WriteReplaced(std::string_view tag, std::span<TextSlot> slots, RewriteOutput& out);
  // Writes a simple triangle tag rotated in place when the room allows.
  static bool WriteRotatedInPlace(std::string_view tag, const std::array<std::string_view, 3>& values,
                                  size_t text_left, uint8_t row, RewriteOutput& out);
  void KeepVertex(std::string_view body, bool readable);
  [[noreturn]] void Fail(const std::string& what) const;

  std::string part_name_;
  bool follow_geometry_;
  size_t vertex_budget_;
  TriangleRowSource* rows_;
  std::vector<Vec3f> vertices_;
  uint64_t triangles_ = 0;
  bool root_read_ = false;
  ModelElementNames names_;
  TrianglePainting painting_;  // of the triangle being written
};

}  // namespace ovelund_3mf::detail
