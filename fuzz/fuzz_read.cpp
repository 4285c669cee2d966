// libFuzzer target: ReadPackage over arbitrary bytes either refuses them with
// InputError or gives a document the writer accepts; written again and read
// back, that document writes the very same bytes (reading and writing agree
// on everything the reader keeps).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/read.hpp"
#include "ovelund_3mf/write.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovelund_3mf::Document doc;
  try {
    doc = ovelund_3mf::ReadPackage(std::span<const uint8_t>(data, size));
  } catch (const ovelund_3mf::InputError&) {
    return 0;
  }
  const std::vector<uint8_t> written = ovelund_3mf::WriteToBuffer(doc);
  const ovelund_3mf::Document again = ovelund_3mf::ReadPackage(written);
  Require(ovelund_3mf::WriteToBuffer(again) == written);
  return 0;
}
