#pragma once
// Dense polynomials over the word field GF(p) on flat residue vectors,
// lowest coefficient first, no trailing zeros: the fast kernels behind the
// word field's division, powering, composition and gcd. Products are the
// word kernels of poly/dense; remainders modulo a fixed polynomial use its
// precomputed reversed inverse (Newton) above a measured degree; composition
// is Brent and Kung's baby-step giant-step; the gcd is the half-gcd above a
// measured degree. p is prime, so every nonzero leading coefficient is a unit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"

namespace zelk_poly::word_poly {

using Words = std::vector<std::uint64_t>;
using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;

// From this divisor degree on, remainders modulo a fixed polynomial take two
// products with its reversed inverse instead of the quadratic division
// (bench/poly/word_poly): the row updates below 2^31 run four lanes at a time and
// stay ahead longer.
std::size_t newton_division_degree(const WordField& F);
// Whether len a by len b (len a >= len b) divides by Newton's inverse rather
// than by rows.
bool newton_division_range(std::size_t la, std::size_t lb, const WordField& F);
// From this degree of the divisor on, remainder sequences run the half-gcd
// (bench/poly/word_poly: the plain Euclid's row updates are cheap, most of all
// below 2^31 where they run four lanes at a time).
std::size_t half_gcd_degree(const WordField& F);
// From this length of the shortest entry on, the half-gcd's 2 x 2 matrix
// products go through shared number-theoretic transforms.
std::size_t shared_transform_length(const WordField& F);

void trim(Words& a);
std::ptrdiff_t degree(std::span<const std::uint64_t> a);

// a * b, trimmed.
Words mul(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, const WordField& F);
// 1 / h mod x^k by Newton's iteration; h(0) must be a unit.
Words series_inverse(std::span<const std::uint64_t> h, std::size_t k, const WordField& F);
// a / h mod x^k for deg a <= deg h; h(0) must be a unit. Long expansions
// (k well above deg h) go by blocks of deg h terms, each two products of
// that size, instead of one inverse of length k.
Words series_quotient(std::span<const std::uint64_t> a, std::span<const std::uint64_t> h, std::size_t k,
                      const WordField& F);
// (q, r) with a = q b + r, deg r < deg b, for a nonzero b with a unit for
// leading coefficient (Newton above twice newton_division_degree, as the
// inverse is formed for this division only).
std::pair<Words, Words> div_rem(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                                const WordField& F);

// Reduction modulo a fixed polynomial f of degree >= 1, made monic (F is
// kept by reference and must outlive it).
class Modulus {
public:
    // newton_from: the degree from which the inverse is used (the bench moves it).
    Modulus(std::span<const std::uint64_t> f, const WordField& F, std::size_t newton_from = 0);
    const Words& poly() const { return f_; }
    std::size_t degree() const { return f_.size() - 1; }
    const WordField& field() const { return *F_; }
    // a mod f for any a.
    Words reduce(Words a) const;
    // a b mod f for reduced a, b.
    Words mul(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) const;
    // b^e mod f (e >= 0; e = 0 gives 1), the bits of e from the top.
    Words pow(std::span<const std::uint64_t> b, const Integer& e) const;

private:
    Words f_;
    const WordField* F_;
    Words inv_;  // 1 / rev(f) mod x^(deg f - 1), empty below the Newton degree
};

// g(h) mod f for a fixed h and any g of degree below deg f (Brent and
// Kung): the powers h^0 .. h^(k-1) and h^k once, then per g one pass of
// deg f * deg g products summed in 128 bits and deg f / k products modulo f.
// k is sqrt(deg f * uses) for `uses` expected compositions, and the table
// stays within 2^22 words (32 MiB). f must outlive the composition.
class Composition {
public:
    Composition(const Modulus& f, std::span<const std::uint64_t> h, std::size_t uses = 1);
    // The same h modulo f, a factor of wider's modulus: wider's powers
    // reduced modulo f (one remainder each rather than one product modulo f).
    Composition(const Modulus& f, const Composition& wider, std::size_t uses = 1);
    Words operator()(std::span<const std::uint64_t> g) const;

private:
    // Sets up k_ and an empty table of n rows.
    void shape(std::size_t n, std::size_t k);
    std::uint64_t entry(std::size_t c, std::size_t i) const;
    // Entries (c, i) for every c from the coefficients of h^i.
    void set_column(std::size_t i, std::span<const std::uint64_t> power);

    const Modulus* f_;
    std::size_t k_;
    // Entry (c, i): coefficient c of h^i, i < k_. Below 2^15 the residues go
    // in 16-bit rows of stride_ entries (k_ rounded up to 16, zero padded),
    // a quarter of the memory each pass streams; below 2^32 in 32-bit rows,
    // half of it; else in words. Outside 16 bits, stride_ = k_.
    std::size_t stride_ = 0;
    Words table_;
    std::vector<std::int16_t> table16_;
    std::vector<std::uint32_t> table32_;
    Words giant_;  // h^k mod f
};

// The Euclidean remainder sequence r_0 = a, r_1 = b, r_(i+1) = r_(i-1) mod r_i
// (no normalisation), as degrees and leading coefficients of r_0 .. r_K, and
// the last nonzero remainder r_K itself. deg a >= deg b >= 0, b nonzero.
struct RemainderSequence {
    std::vector<std::pair<std::size_t, std::uint64_t>> steps;  // (deg r_i, lc r_i)
    Words last;
};
// By the half-gcd while the divisor's degree is at least half_gcd_from
// (0: half_gcd_degree(F), and at 2^31 - 1 only on degrees whose transforms
// it fills well, see word_poly/gcd.cpp), then by plain Euclid; kNoHalfGcd gives
// the plain route (the tests' oracle).
inline constexpr std::size_t kNoHalfGcd = ~std::size_t{0};
RemainderSequence remainder_sequence(Words a, Words b, const WordField& F, std::size_t half_gcd_from = 0);
// The monic gcd; gcd(0, 0) = 0.
Words gcd(Words a, Words b, const WordField& F);

}  // namespace zelk_poly::word_poly
