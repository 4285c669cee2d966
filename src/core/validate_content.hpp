// Validation of what a document says in text: XML text, namespace prefixes, custom part paths.
#pragma once

#include "ovelund_3mf/document.hpp"

namespace ovelund_3mf::detail {

// Throws InputError naming the first text field, in document order, that XML
// cannot carry, or the first namespace whose prefix or URI cannot be declared.
void CheckDocumentText(const Document& doc);

// Throws InputError when a custom part has the path of a part the writer
// generates or of an earlier custom part. Paths are compared as part names:
// after normalization and without regard to ASCII letter case.
void CheckCustomPartPaths(const Document& doc);

}  // namespace ovelund_3mf::detail
