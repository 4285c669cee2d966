// Reed-Solomon codes over GF(256): systematic encoding, and correction of errors and erasures.
#include "core/reed_solomon.hpp"

#include <array>
#include <optional>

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

// The error locator, Berlekamp-Massey started from the erasure locator, one
// syndrome at a time.
class LocatorSearch {
 public:
  LocatorSearch(std::span<const size_t> erasures, size_t n) : erasures_(erasures.size()) {
    lambda_ = {1};
    for (size_t position : erasures) {
      lambda_.push_back(0);
      const uint8_t x = Locator(position, n);
      for (size_t i = lambda_.size() - 1; i > 0; --i) lambda_[i] ^= Mul(lambda_[i - 1], x);
    }
    b_ = lambda_;
    l_ = erasures_;
  }

  // Takes syndrome S_r (`s` holds S_1 at 0), for r = erasures + 1, + 2, ... in turn.
  void Step(const Poly& s, size_t r) {
    uint8_t delta = 0;
    for (size_t j = 0; j < lambda_.size() && j < r; ++j) delta ^= Mul(lambda_[j], s[r - 1 - j]);
    b_.insert(b_.begin(), 0);  // x * B
    if (delta == 0) return;
    Poly t = lambda_;
    if (t.size() < b_.size()) t.resize(b_.size(), 0);
    for (size_t i = 0; i < b_.size(); ++i) t[i] ^= Mul(delta, b_[i]);
    if (2 * l_ <= r + erasures_ - 1) {
      const uint8_t inverse = Inverse(delta);
      b_ = lambda_;
      for (uint8_t& c : b_) c = Mul(c, inverse);
      l_ = r + erasures_ - l_;
    }
    lambda_ = std::move(t);
  }

  // Whether the locator can be right for a block with `parity` check bytes:
  // its degree is its length, within reach.
  bool Valid(size_t parity) const {
    size_t degree = lambda_.size() - 1;
    while (degree > 0 && lambda_[degree] == 0) --degree;
    return degree == l_ && 2 * (l_ - erasures_) + erasures_ <= parity;
  }
  const Poly& lambda() const { return lambda_; }
  size_t degree() const { return l_; }

 private:
  size_t erasures_;
  Poly lambda_, b_;
  size_t l_;
};

// Forney's error values: Omega = S * Lambda mod x^parity, each value
// Omega(X^-1) / Lambda'(X^-1).
class ErrorValues {
 public:
  ErrorValues(const Poly& s, const Poly& lambda, size_t parity) : lambda_(lambda) {
    omega_.assign(parity, 0);
    for (size_t i = 0; i < parity; ++i) {
      for (size_t j = 0; j < lambda.size() && j <= i; ++j) omega_[i] ^= Mul(s[i - j], lambda[j]);
    }
    derivative_.assign(lambda.size() > 1 ? lambda.size() - 1 : 1, 0);
    for (size_t j = 1; j < lambda.size(); j += 2) derivative_[j - 1] = lambda[j];
  }

  // The value to add at the position whose locator is `x`; nothing when no
  // error can lie there.
  std::optional<uint8_t> At(uint8_t x) const {
    const uint8_t x_inverse = Inverse(x);
    if (Evaluate(lambda_, x_inverse) != 0) return 0;
    const uint8_t denominator = Evaluate(derivative_, x_inverse);
    if (denominator == 0) return std::nullopt;
    return Mul(Evaluate(omega_, x_inverse), Inverse(denominator));
  }

 private:
  const Poly& lambda_;
  Poly omega_, derivative_;
};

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

  LocatorSearch search(erasures, n);
  for (size_t r = erasures.size() + 1; r <= parity; ++r) search.Step(s, r);
  if (!search.Valid(parity) || search.degree() == 0) return false;

  // Chien search: the positions whose locator inverse is a root.
  const Poly& lambda = search.lambda();
  std::vector<size_t> positions;
  for (size_t position = 0; position < n; ++position) {
    if (Evaluate(lambda, Inverse(Locator(position, n))) == 0) positions.push_back(position);
  }
  if (positions.size() != search.degree()) return false;

  const ErrorValues values(s, lambda, parity);
  std::vector<uint8_t> corrected(block.begin(), block.end());
  for (size_t position : positions) {
    const std::optional<uint8_t> value = values.At(Locator(position, n));
    if (!value) return false;
    corrected[position] ^= *value;
  }
  if (Syndromes(corrected, parity, s)) return false;
  std::copy(corrected.begin(), corrected.end(), block.begin());
  return true;
}

void TryEachParity(std::span<const uint8_t> block, std::span<const size_t> erasures, size_t least, size_t most,
                   const std::function<bool(size_t, const std::function<uint8_t(size_t)>&)>& visit) {
  const size_t n = block.size();
  most = std::min(most, n);
  if (n > kMaxReedSolomonBlock) return;
  if (least == 0 && erasures.empty() && visit(0, [&](size_t position) { return block[position]; })) return;
  Poly s;
  Syndromes(block, most, s);
  LocatorSearch search(erasures, n);
  for (size_t parity = 1; parity <= most; ++parity) {
    if (parity > erasures.size()) search.Step(s, parity);
    if (parity < least || parity < erasures.size() || !search.Valid(parity)) continue;
    std::optional<ErrorValues> values;  // made when a position first needs them
    const auto corrected = [&](size_t position) -> uint8_t {
      if (!values) values.emplace(s, search.lambda(), parity);
      return static_cast<uint8_t>(block[position] ^ values->At(Locator(position, n)).value_or(0));
    };
    if (visit(parity, corrected)) return;
  }
}

}  // namespace ovelund_3mf::detail
