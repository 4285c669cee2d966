// PrusaSlicer's project data in a 3MF package: its namespace, metadata names and whole-triangle painting codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovelund_3mf::detail {

inline constexpr std::string_view kSlic3rNs = "http://schemas.slic3r.org/3mf/2017/06";
inline constexpr std::string_view kSlic3rPrefix = "slic3rpe";
// The model metadata that marks a package as a PrusaSlicer project, and the
// version of its multi-material painting.
inline constexpr std::string_view kSlic3rVersionName = "slic3rpe:Version3mf";
inline constexpr std::string_view kSlic3rPaintingVersionName = "slic3rpe:MmPaintingVersion";
// The per-object settings part, and the triangle attribute of painting.
inline constexpr std::string_view kSlic3rModelConfigPath = "Metadata/Slic3r_PE_model.config";
// PrusaSlicer gives it none; an OPC part needs one.
inline constexpr std::string_view kSlic3rSettingsContentType = "application/xml";
inline constexpr std::string_view kPaintingAttribute = " slic3rpe:mmu_segmentation=\"";
// The highest extruder a triangle can be painted with.
inline constexpr unsigned kMaxPaintedExtruder = 16;

// The painting of a whole, unsplit triangle with extruder `extruder` (1 to
// kMaxPaintedExtruder): the bits of its leaf (two zero bits of split sides,
// then two of the extruder, or 0b11 and four of extruder - 3) as hex digits,
// the last first: 1 "4", 2 "8", 3 "0C", 4 "1C", ... 16 "DC".
inline std::string WholeTrianglePaintCode(unsigned extruder) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  if (extruder < 3) return std::string(1, kHexDigits[extruder << 2]);
  return {kHexDigits[extruder - 3], 'C'};
}

}  // namespace ovelund_3mf::detail
