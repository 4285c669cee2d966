// Whether this process may start OpenMP threads: false in a child forked after OpenMP ran.
#pragma once

namespace ovelund_3mf::detail {

// The OpenMP runtime's thread pool does not survive fork(): a child process
// that enters a parallel region after its parent already ran one can hang.
// Every OpenMP parallel region asks this first and takes its serial path on false
// (the worker team's own threads are not affected).
//
// Returns false in a process forked (directly or through its ancestors) after
// a parallel region may have run; true otherwise. A true result counts as the
// caller starting a parallel region, so children forked from then on get false.
bool ParallelAllowed();

}  // namespace ovelund_3mf::detail
