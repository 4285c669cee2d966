// Reed-Solomon codes over GF(256): systematic encoding, and correction of errors and erasures.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace ovelund_3mf::detail
