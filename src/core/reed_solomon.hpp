// Reed-Solomon codes over GF(256): systematic encoding, and correction of errors and erasures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ovelund_3mf::detail {

// The longest codeword: every non-zero element of GF(256) names one position.
inline constexpr size_t kMaxReedSolomonBlock = 255;

// Appends `parity` check bytes to the data in `block`, so that the whole is a
// codeword of at most kMaxReedSolomonBlock bytes. The field is GF(2^8) over
// x^8 + x^4 + x^3 + x^2 + 1, the generator's roots alpha^1 to alpha^parity,
// byte 0 the highest coefficient.
void AppendReedSolomonParity(std::vector<uint8_t>& block, size_t parity);

// Corrects `block`, a codeword with `parity` check bytes as read back, in
// place. `erasures` lists positions known to be unreliable (each at most
// once). True when a codeword was restored: any `e` erasures and `v` other
// errors with e + 2v <= parity are corrected. False, with `block` unchanged,
// when no codeword lies within reach.
bool CorrectReedSolomon(std::span<uint8_t> block, size_t parity, std::span<const size_t> erasures);

// For a block read back whose number of check bytes is not known: calls
// `visit(parity, corrected)` for each count from `least` to `most` under
// which a correction may succeed, `corrected(i)` giving byte i as that
// correction would leave it, at the cost of a few positions rather than the
// whole block. Stops when `visit` returns true. What it gives is a guess:
// CorrectReedSolomon confirms it.
void TryEachParity(std::span<const uint8_t> block, std::span<const size_t> erasures, size_t least, size_t most,
                   const std::function<bool(size_t, const std::function<uint8_t(size_t)>&)>& visit);

}  // namespace ovelund_3mf::detail
