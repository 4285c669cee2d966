// Watermarking a 3MF package that another tool wrote, keeping everything else as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "ovelund_3mf/write_options.hpp"

namespace ovelund_3mf {

// The package with `config`'s payload hidden in its triangles, as the write
// functions would hide it: triangles are numbered across the model parts in
// the order detection reads them, and only the order in which each
// <triangle>'s v1, v2, v3 values (and p1, p2, p3 when all three are given)
// appear changes. Every other byte of the model parts stays; every other
// entry is copied with its compressed bytes and records; the model parts are
// deflated again and carry the package marker. A marked package gets the new
// payload. An empty payload only re-deflates the model parts and marks them.
// The model parts are "3D/3dmodel.model" and "3D/Objects/*.model", the root
// model that "_rels/.rels" names and the parts the root's relationships
// name; values may be in single or double quotes with white space around
// '=', elements unprefixed or under a prefix the root element binds to the
// core namespace.
//
// InputError, and nothing written, for a package that cannot be marked
// safely: not a readable ZIP archive, no model part or no triangle in its
// model parts, damaged, overlapping or repeated entries (names that differ
// at most in the case of ASCII letters name one part), a central directory
// holding more or fewer records than its end records declare, more text in
// the model parts and package description parts than 64 times the
// package's size, encrypted entries,
// compression methods other than stored and deflate, digitally signed or
// Secure Content packages, model parts that are not well-formed XML, whose
// triangles cannot be rotated faithfully or whose elements below the root
// change which prefixes are bound to the core namespace; and, as for the
// write functions, for an anchor outside WatermarkAnchor.
// `fit`, when given, receives what of the payload went in.
std::vector<uint8_t> WatermarkPackage(std::span<const uint8_t> package,
                                      const WatermarkConfig& config, WatermarkFit* fit = nullptr);

// WatermarkPackage from the file `in` to the file `out`, written through a
// temporary file and renamed into place as WriteToFile does: a failure leaves
// no partial file and an existing `out` untouched. `in` and `out` may be the
// same file. `in` is mapped, not read into memory: what marking holds does
// not grow with the package. Returns what of the payload went in. IOError
// when `in` cannot be read or is not a regular file, and, before anything is
// written, when `out` exists and is not a regular file (a FIFO, a device, a
// socket, a directory). `progress`, when given, is called now and then with
// the bytes of `in` done and its size; an exception it throws stops marking
// and leaves `out` as it was.
WatermarkFit WatermarkFile(const std::filesystem::path& in, const std::filesystem::path& out,
                           const WatermarkConfig& config,
                           const std::function<void(uint64_t done, uint64_t total)>& progress = {});

}  // namespace ovelund_3mf
