// Reed-Solomon codes over GF(256): systematic encoding, and correction of errors and erasures.
#include "core/reed_solomon.hpp"

#include <array>

namespace ovelund_3mf::detail {
namespace {

struct GaloisTables {
  std::array<uint8_t, 510> exp{};  // alpha^i, doubled so that sums of two logs need no reduction
  std::array<uint8_t, 256> log{};  // log[0] is never used
};

constexpr GaloisTables MakeTables() {
  GaloisTables t;
  unsigned x = 1;
  for (size_t i = 0; i < 255; ++i) {
    t.exp[i] = t.exp[i + 255] = static_cast<uint8_t>(x);
    t.log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return t;
}

constexpr GaloisTables kGf = MakeTables();

uint8_t Mul(uint8_t a, uint8_t b) { return a && b ? kGf.exp[kGf.log[a] + kGf.log[b]] : 0; }
uint8_t Inverse(uint8_t a) { return kGf.exp[255 - kGf.log[a]]; }
uint8_t AlphaPower(size_t i) { return kGf.exp[i % 255]; }

// A polynomial, lowest coefficient first.
using Poly = std::vector<uint8_t>;

uint8_t Evaluate(const Poly& p, uint8_t x) {
  uint8_t y = 0;
  for (size_t i = p.size(); i-- > 0;) y = static_cast<uint8_t>(Mul(y, x) ^ p[i]);
  return y;
}

// The generator (x + alpha^1) ... (x + alpha^parity), highest coefficient first.
std::vector<uint8_t> Generator(size_t parity) {
  std::vector<uint8_t> g = {1};
  for (size_t j = 1; j <= parity; ++j) {
    g.push_back(0);
    for (size_t i = g.size() - 1; i > 0; --i) g[i] ^= Mul(g[i - 1], AlphaPower(j));
  }
  return g;
}

// S_j = r(alpha^j) for j = 1 .. parity, stored at j - 1; false when all vanish.
bool Syndromes(std::span<const uint8_t> block, size_t parity, Poly& s) {
  s.assign(parity, 0);
  bool any = false;
  for (size_t j = 0; j < parity; ++j) {
    const uint8_t x = AlphaPower(j + 1);
    uint8_t y = 0;
    for (uint8_t c : block) y = static_cast<uint8_t>(Mul(y, x) ^ c);
    s[j] = y;
    any |= y != 0;
  }
  return any;
}

// alpha^k for the byte at `position` of an `n`-byte block: its power of x.
uint8_t Locator(size_t position, size_t n) { return AlphaPower(n - 1 - position); }

// The error locator: Berlekamp-Massey started from the erasure locator.
// Returns its degree, or -1 when it cannot be right.
int ErrorLocator(const Poly& s, std::span<const size_t> erasures, size_t n, Poly& lambda) {
  lambda = {1};
  for (size_t position : erasures) {
    lambda.push_back(0);
    const uint8_t x = Locator(position, n);
    for (size_t i = lambda.size() - 1; i > 0; --i) lambda[i] ^= Mul(lambda[i - 1], x);
  }
  const size_t e = erasures.size();
  Poly b = lambda;
  size_t l = e;
  for (size_t r = e + 1; r <= s.size(); ++r) {
    uint8_t delta = 0;
    for (size_t j = 0; j < lambda.size() && j < r; ++j) delta ^= Mul(lambda[j], s[r - 1 - j]);
    b.insert(b.begin(), 0);  // x * B
    if (delta == 0) continue;
    Poly t = lambda;
    if (t.size() < b.size()) t.resize(b.size(), 0);
    for (size_t i = 0; i < b.size(); ++i) t[i] ^= Mul(delta, b[i]);
    if (2 * l <= r + e - 1) {
      const uint8_t inverse = Inverse(delta);
      b = lambda;
      for (uint8_t& c : b) c = Mul(c, inverse);
      l = r + e - l;
    }
    lambda = std::move(t);
  }
  while (lambda.size() > 1 && lambda.back() == 0) lambda.pop_back();
  if (lambda.size() - 1 != l || 2 * (l - std::min(l, e)) + e > s.size() || l < e) return -1;
  return static_cast<int>(l);
}

}  // namespace

void AppendReedSolomonParity(std::vector<uint8_t>& block, size_t parity) {
  if (parity == 0) return;
  const std::vector<uint8_t> g = Generator(parity);
  std::vector<uint8_t> remainder(parity, 0);
  for (uint8_t data : block) {
    const uint8_t feedback = data ^ remainder[0];
    for (size_t i = 0; i + 1 < parity; ++i) remainder[i] = remainder[i + 1] ^ Mul(g[i + 1], feedback);
    remainder[parity - 1] = Mul(g[parity], feedback);
  }
  block.insert(block.end(), remainder.begin(), remainder.end());
}

bool CorrectReedSolomon(std::span<uint8_t> block, size_t parity, std::span<const size_t> erasures) {
  const size_t n = block.size();
  if (n > kMaxReedSolomonBlock || erasures.size() > parity) return false;
  Poly s;
  if (parity == 0 || !Syndromes(block, parity, s)) return true;

  Poly lambda;
  const int degree = ErrorLocator(s, erasures, n, lambda);
  if (degree <= 0) return false;

  // Chien search: the positions whose locator inverse is a root.
  std::vector<size_t> positions;
  for (size_t position = 0; position < n; ++position) {
    if (Evaluate(lambda, Inverse(Locator(position, n))) == 0) positions.push_back(position);
  }
  if (positions.size() != static_cast<size_t>(degree)) return false;

  // Forney: Omega = S * Lambda mod x^parity, each value Omega(X^-1) / Lambda'(X^-1).
  Poly omega(parity, 0);
  for (size_t i = 0; i < parity; ++i) {
    for (size_t j = 0; j < lambda.size() && j <= i; ++j) omega[i] ^= Mul(s[i - j], lambda[j]);
  }
  Poly derivative(lambda.size() > 1 ? lambda.size() - 1 : 1, 0);
  for (size_t j = 1; j < lambda.size(); j += 2) derivative[j - 1] = lambda[j];

  std::vector<uint8_t> corrected(block.begin(), block.end());
  for (size_t position : positions) {
    const uint8_t x_inverse = Inverse(Locator(position, n));
    const uint8_t denominator = Evaluate(derivative, x_inverse);
    if (denominator == 0) return false;
    corrected[position] ^= Mul(Evaluate(omega, x_inverse), Inverse(denominator));
  }
  if (Syndromes(corrected, parity, s)) return false;
  std::copy(corrected.begin(), corrected.end(), block.begin());
  return true;
}

}  // namespace ovelund_3mf::detail
