// The guard that keeps Python from changing a document while a write reads it.
//
// The write functions read the document in place without the interpreter
// lock. Python can still reach the document's records through the items of
// its list properties (and the records nested in them), so every binding that
// changes a record first checks that the record does not lie in a document a
// write is reading, and refuses the change if it does. Detection in a mesh
// reads the mesh in place and marks it the same way. Several writes of one
// document may run at once: they only read. The registry is only touched with
// the interpreter lock held.
#pragma once

#include <cstdint>

#include "common.hpp"

namespace ovelund_3mf_python {

// Refuses to change `record` while it belongs to a document being written or
// a mesh being read.
void RequireNotBeingWritten(const void* record);

// Marks `doc` as being written, or `mesh` as being read in place by a
// detection, for the lifetime of the scope. Create it with the interpreter
// lock held and release the lock inside it, so that the mark is removed only
// after the lock is taken back.
class WritingScope {
 public:
  explicit WritingScope(const o3::Document& doc);
  explicit WritingScope(const o3::Mesh& mesh);
  ~WritingScope();
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;

 private:
  uint64_t serial_;
};

// Empties the registry in a child made by fork, which has none of its
// parent's other threads and so no write in progress.
void RegisterForkHandler();

}  // namespace ovelund_3mf_python
