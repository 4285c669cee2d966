// Names of the model parts inside a package: the root model and the object parts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace ovelund_3mf::detail {

inline constexpr std::string_view kRootModelPath = "3D/3dmodel.model";
inline constexpr std::string_view kContentTypesPath = "[Content_Types].xml";
// The relationships part of the package itself.
inline constexpr std::string_view kPackageRelationshipsPath = "_rels/.rels";
// Object part k (from 1) of a production package is kObjectPartStem + k + kModelPartSuffix.
inline constexpr std::string_view kObjectPartsFolder = "3D/Objects/";
inline constexpr std::string_view kObjectPartStem = "3D/Objects/object_";
inline constexpr std::string_view kModelPartSuffix = ".model";
// The type of the relationships that name model parts: the package's to its
// root model, the root model's to the object parts of a production package.
inline constexpr std::string_view kModelRelationshipType =
    "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";

// "3D/Objects/object_" + k + ".model": the part of object k (from 1) in a
// production package.
inline std::string ObjectPartPath(size_t k) {
  return std::string(kObjectPartStem) + std::to_string(k) + std::string(kModelPartSuffix);
}

// The relationships part of the part `source` as the archive names it (no
// leading '/'): "_rels/.rels" for the package itself (an empty source), else
// the source's folder + "_rels/" + its file name + ".rels".
inline std::string RelationshipsPartOf(std::string_view source) {
  if (source.empty()) return std::string(kPackageRelationshipsPath);
  const size_t slash = source.rfind('/');
  const size_t file = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(source.substr(0, file)).append("_rels/").append(source.substr(file)).append(".rels");
}

// Part names are compared as ASCII strings without regard to case: names
// that differ only in the case of ASCII letters name one part. Other bytes
// are compared as they are.
constexpr unsigned char FoldedPartNameByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// `name` with its ASCII letters folded as FoldedPartNameByte folds them: a
// key under which names of one part meet.
inline std::string FoldedPartName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(FoldedPartNameByte(c));
  return folded;
}

constexpr bool SamePartName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldedPartNameByte(x) == FoldedPartNameByte(y);
         });
}

// An order of part names in which names of one part (SamePartName) are neighbours.
constexpr bool PartNameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return FoldedPartNameByte(x) < FoldedPartNameByte(y);
  });
}

// True when `name` starts with a part name prefix (compared as SamePartName compares).
constexpr bool StartsWithPartName(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && SamePartName(name.substr(0, prefix.size()), prefix);
}

// "3D/3dmodel.model", or "3D/Objects/" + anything + ".model".
constexpr bool IsModelPartName(std::string_view name) {
  if (name == kRootModelPath) return true;
  return name.size() >= kObjectPartsFolder.size() + kModelPartSuffix.size() &&
         name.starts_with(kObjectPartsFolder) && name.ends_with(kModelPartSuffix);
}

}  // namespace ovelund_3mf::detail
