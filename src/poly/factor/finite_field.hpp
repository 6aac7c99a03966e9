#pragma once
// Factorisation of univariate polynomials over a prime field GF(p): the
// square-free decomposition, Berlekamp's algorithm (the driver's choice for
// p <= 1000), Cantor-Zassenhaus (above) and the tools they share.
//
// Every list order here is what users see, so the orders are fixed: the
// randomness of equal-degree splitting is a xorshift generator seeded from
// loop counters, and nothing is sorted beyond what each routine says.
//
// Each routine comes twice: over FiniteField (any p) and over WordField
// (p < 2^63). The FiniteField forms run on machine words whenever the field
// has a word form, with identical results; Cantor-Zassenhaus is one kernel
// on residue vectors (poly/core/word_poly) that the polynomial type's form
// shares for primes beyond words.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "domain/finite_field.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_modulus.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/transform.hpp"

namespace zelk_poly::factor::finite_field {

using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::dense::DenseUnivariatePolynomial;
using zelk_poly::dense::GFPoly;
using zelk_poly::dense::WPoly;

// (factor, multiplicity) pairs.
template <class P>
using FactorList = std::vector<std::pair<P, std::uint64_t>>;

// f divided by its leading coefficient (zero stays zero, a monic f is copied).
using zelk_poly::transform::monic;

// A leading coefficient c other than 1 first as (c, 1); then, square-free part
// by square-free part, the monic irreducible factors with the part's
// multiplicity, split by berlekamp for p <= 1000 and cantor_zassenhaus above
// (for p <= 1000 above degree 512, 1024 for p <= 3, by cantor_zassenhaus,
// listed in berlekamp's order).
// Zero gives the empty list.
FactorList<GFPoly> factor_over_finite_field(const GFPoly& f);
FactorList<WPoly> factor_over_finite_field(const WPoly& f);

// Square-free parts of a monic f: the parts of the multiplicity loop by
// increasing multiplicity, then those of the p-th root (multiplicities times
// p). Constants and zero give the empty list.
FactorList<GFPoly> square_free_factorization_ff(const GFPoly& f);
FactorList<WPoly> square_free_factorization_ff(const WPoly& f);

// g with g(x^p) = f; coefficients at exponents not divisible by p are ignored.
GFPoly pth_root_prime(const GFPoly& f);
WPoly pth_root_prime(const WPoly& f);

// Monic irreducible factors of a square-free f: the null space of Q - I by
// Gauss-Jordan, then gcds with g - s for every basis polynomial g and every
// s = 0 .. p - 1 that splits something, each factor replaced in place by its
// pieces (increasing s, cofactor last).
std::vector<GFPoly> berlekamp(const GFPoly& f);
std::vector<WPoly> berlekamp(const WPoly& f);

// Monic irreducible factors of a square-free f, grouped by increasing degree
// (distinct-degree stage: baby and giant steps from degree 64 on), each group
// split by equal_degree_factorization.
std::vector<GFPoly> cantor_zassenhaus(const GFPoly& f);
std::vector<WPoly> cantor_zassenhaus(const WPoly& f);

namespace detail {
// The distinct-degree pieces (product of the factors of degree d, d) of a
// monic square-free f, by intervals of baby and giant steps or degree by
// degree (cantor_zassenhaus takes the first from degree 64 on): the tests
// cross-check one with the other.
std::vector<std::pair<WPoly, std::uint64_t>> distinct_degree_pieces(const WPoly& f, bool intervals);
// The pieces cantor_zassenhaus(f) splits, in its order: its factors are the
// equal_degree_factorization of each in turn.
std::vector<std::pair<WPoly, std::uint64_t>> cantor_zassenhaus_pieces(const WPoly& f);
// The monic irreducible factors of a square-free monic f (in any order) put
// in the order berlekamp lists them; the driver takes Cantor-Zassenhaus and
// this order for p <= 1000 above degree 512 (1024 for p <= 3).
std::vector<WPoly> in_berlekamp_order(const WPoly& f, std::vector<WPoly> factors);
// The pieces of equal_degree_factorization(f, d) (monic coefficient vectors)
// from the pass where the first needed(pieces) of them are all of degree d:
// those are its leading factors, in its order; the rest may be products.
std::vector<std::vector<std::uint64_t>> edf_prefix(
    const WPoly& f, std::uint64_t d,
    const std::function<std::size_t(const std::vector<std::vector<std::uint64_t>>&)>& needed);
}  // namespace detail

// The factors of f, a product of distinct monic irreducibles of degree d.
// A piece that no allowed pass splits breaks that precondition: panics
// "equal-degree factorisation did not split".
std::vector<GFPoly> equal_degree_factorization(const GFPoly& f, std::uint64_t d);
std::vector<WPoly> equal_degree_factorization(const WPoly& f, std::uint64_t d);

// n xorshift coefficients (state mod p) from seed + 0x9E3779B97F4A7C15, trimmed.
GFPoly random_candidate(const FiniteField& field, std::size_t n, std::uint64_t seed);
WPoly random_candidate(const WordField& field, std::size_t n, std::uint64_t seed);

// b^e mod m (e >= 0); b unchanged for m = 0; e = 0 gives 1 unreduced.
GFPoly poly_pow_mod(const GFPoly& b, const Integer& e, const GFPoly& m);
WPoly poly_pow_mod(const WPoly& b, const Integer& e, const WPoly& m);

// The polynomial x.
GFPoly x_var(const FiniteField& field);
WPoly x_var(const WordField& field);

// Residue vectors modulo a word n (2 <= n < 2^63) for small polynomials
// without the polynomial type: coefficients below n, no trailing zeros.
namespace words {

using Words = std::vector<std::uint64_t>;
using zelk_domain::modular::WordModulus;

// Drops trailing zeros.
void trim(Words& a);
// a * b mod n by the fastest word kernel for the lengths (Karatsuba from a
// few dozen coefficients on: the Hensel lifts' nodes reach degree 400).
Words mul(const Words& a, const Words& b, const WordModulus& M);
// The same into c (reusing its storage), which is neither a nor b.
void mul_into(Words& c, const Words& a, const Words& b, const WordModulus& M);
// a divided by its leading coefficient, in place (empty stays empty); returns
// the inverse it multiplied by (1 for a monic a). Panics "leading coefficient
// is a unit" when that coefficient has no inverse modulo n.
std::uint64_t make_monic(Words& a, const WordModulus& M);
// a mod g in place for g with leading coefficient 1; the quotient into *q
// when q is given.
void rem_monic(Words& a, const Words& g, const WordModulus& M, Words* q = nullptr);

}  // namespace words

}  // namespace zelk_poly::factor::finite_field
