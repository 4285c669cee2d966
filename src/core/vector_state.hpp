// The upper halves of the vector registers cleared after routines that leave them in use.
#pragma once

namespace ovelund_3mf::detail {

// Some of ISA-L's AVX-512 routines (its CRC-32, its level 1 deflate) return
// with the upper halves of the vector registers still in use. Until they
// are cleared, every SSE instruction the thread runs pays for it: the
// thumbnail renderer, for one, ran at half its speed on the thread that had
// written a package. Clears them (vzeroupper) where the processor has AVX;
// does nothing elsewhere.
void ClearUpperVectorState();

}  // namespace ovelund_3mf::detail
