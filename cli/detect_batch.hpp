// Detection over many files on worker threads, reported in input order.
#pragma once

#include <cstdint>
#include <vector>

#include "detect_inputs.hpp"

namespace ovelund_3mf::cli {

struct BatchOptions {
  std::vector<uint8_t> key;
  unsigned jobs = 1;  // worker threads
  bool json = false;  // JSON lines instead of text records
};

// Detects every input of `inputs` on `options.jobs` threads, each reading one
// file at a time, and writes one record per input to standard output in the
// order `inputs` gave them, as soon as it and all before it are done. A file
// that cannot be read or detected gets its error in its record; the run goes
// on. Stops early only when standard output fails. Returns kExitOk when some
// file carried a payload, else kExitNoPayload.
int DetectBatch(DetectInputs& inputs, const BatchOptions& options);

}  // namespace ovelund_3mf::cli
