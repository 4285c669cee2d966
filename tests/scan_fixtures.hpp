// Triangles collected from the tag scanner, for tests and the fuzzer: whole
// texts and texts fed in pieces.
#pragma once

#include <string_view>
#include <vector>

#include "model_text/triangle_scan.hpp"

namespace scan_test {

using ovelund_3mf::IndexTriangle;
using ovelund_3mf::detail::ModelTagHandler;
using ovelund_3mf::detail::TriangleStreamScanner;

// Collects the triangles a scan reports.
class TriangleCollector final : public ModelTagHandler {
 public:
  explicit TriangleCollector(std::vector<IndexTriangle>& out) : ModelTagHandler(false), out_(out) {}
  void OnTriangle(const IndexTriangle& triangle) override { out_.push_back(triangle); }

 private:
  std::vector<IndexTriangle>& out_;
};

// A scanner whose tags go into a triangle list.
class CollectingScanner {
 public:
  void Feed(std::string_view piece, std::vector<IndexTriangle>& out) {
    TriangleCollector collector(out);
    scanner_.Feed(piece, collector);
  }
  void Finish(std::vector<IndexTriangle>& out) {
    TriangleCollector collector(out);
    scanner_.Finish(collector);
  }

 private:
  TriangleStreamScanner scanner_;
};

// The triangles of a whole text, fed at once.
inline std::vector<IndexTriangle> ScanTriangles(std::string_view xml) {
  std::vector<IndexTriangle> triangles;
  CollectingScanner scanner;
  scanner.Feed(xml, triangles);
  scanner.Finish(triangles);
  return triangles;
}

}  // namespace scan_test
