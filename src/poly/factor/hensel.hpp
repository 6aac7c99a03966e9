#pragma once
// Factorisation of univariate integer polynomials: square-free parts by
// repeated gcds, a monic transform for the leading coefficient, Zassenhaus's
// method (a small prime, Hensel lifting, recombination of lifted factors by
// trial division) and the two-factor linear Hensel lift with its conversions.
//
// Orders are part of the contract: factor_primitive lists by increasing
// multiplicity; the Zassenhaus search accepts factors by subset size, then by
// the lexicographic order of index sets over the modular factors as the
// prime-field factoriser returns them, and lists the leftover last.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "domain/finite_field.hpp"
#include "domain/integer.hpp"
#include "poly/core/dense.hpp"

namespace zelk_poly::factor::hensel {

using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_poly::dense::IntegerDomain;
using zelk_poly::dense::ZPoly;
using zelk_poly::dense::GFPoly;

// The irreducible factors of f with multiplicities, by increasing
// multiplicity; every factor primitive with a positive leading coefficient.
// Content and sign are dropped; zero and constants give the empty list.
std::vector<std::pair<ZPoly, std::size_t>> factor_primitive(const ZPoly& f);

// The irreducible factors of a square-free f. For a leading coefficient c
// other than +-1 the result is that of factoring the monic g(y) =
// c^(n-1) f(y/c) and mapping its factors back (primitive, positive leading
// coefficient, in g's order), or [f] when g does not split. A linear f comes
// back unchanged; -f is factored in place of f when c = -1.
std::vector<ZPoly> factor_square_free(const ZPoly& f);

// Zassenhaus on a square-free f with leading coefficient +-1 (for -1 the
// factors of -f). Anything else comes back whole, as does a linear f.
std::vector<ZPoly> factor_square_free_monic(const ZPoly& f);

// Lifts f = a * b mod p (a, b monic and coprime over GF(p)) one p-adic digit
// per step until the running modulus exceeds M; (A, B) with A = a, B = b mod
// p and f = A * B modulo that modulus, not reduced. Nothing once an error
// term is not divisible by the running modulus (f != a * b mod p, or lc f != 1).
std::optional<std::pair<ZPoly, ZPoly>> hensel_lift_pair(const ZPoly& f, const GFPoly& a, const GFPoly& b,
                                                        const Integer& p, const Integer& M);

// g divided by its leading coefficient; zero stays zero.
GFPoly monic_fp(const GFPoly& g);

// Every coefficient moved into (-m/2, m/2] (m/2 itself stays positive), trimmed.
ZPoly reduce_symmetric(const ZPoly& c, const Integer& m);

// Appends to out every k-element increasing index list over start .. n - 1
// (extending `current`), in lexicographic order.
void combos(std::size_t start, std::size_t n, std::size_t k, std::vector<std::size_t>& current,
            std::vector<std::vector<std::size_t>>& out);

// Coefficients by floor remainder into GF(p), trimmed.
GFPoly to_finite_field(const ZPoly& f, const Integer& p);
// Residues to integers in (-p/2, p/2], trimmed.
ZPoly from_finite_field_symmetric(const GFPoly& g);

namespace detail {

// The unique monic lifts modulo m = p^k of the monic modular factors of f
// (f = lc f * prod factors mod p, pairwise coprime, lc f a unit mod p),
// symmetric mod m, in the order of `factors`. Lifting down a split tree of
// the factors balanced by degree: quadratic on machine words while
// m < 2^62; above, on fixed-size limb arrays, linear in base p^a < 2^62 up
// to 16 digits and quadratic beyond. p must be below 2^62.
std::vector<ZPoly> lift_factors(const ZPoly& f, const std::vector<GFPoly>& factors, const Integer& p,
                                const Integer& m);

// Options of the recombination search; the defaults are what
// factor_square_free_monic runs. No option but `ordered` changes the result.
struct RecombineOptions {
    // Stop at half the pool (only sets holding the first polynomial at exactly
    // half); off: every size up to the whole pool.
    bool half_pool_cut = true;
    // Reject a set by its constant and next-to-leading coefficients before
    // forming its product.
    bool coefficient_tests = true;
    // Reject a set by its degree when the factor degrees modulo a few further
    // primes rule that degree out. Off by default: after the trace test the
    // extra modular factorisations cost more than the sets they remove.
    bool degree_filter = false;
    // Pools of at least this many lifted factors are recombined by lattice
    // reduction (the subset search remains the fallback); SIZE_MAX: never.
    std::size_t lattice_from = 12;
    // Pools from this size on have the lattice route try a few primes and
    // take the one with the fewest modular factors: below it, the lattice
    // costs less than the further factorisations, except up to degree 300,
    // where three primes are compared for every pool.
    std::size_t prime_choice_from = 100;
    // Lattice-sized pools first look for cyclotomic factors, which come out
    // whole, and recombine only what is left.
    bool cyclotomic_split = true;
    // A pool of lattice size at the first prime has the search count the
    // modular factors at up to this many primes, until one gives a pool
    // below lattice size, and work at the one with the fewest (norms over
    // number fields split into many factors at most primes and few at some).
    std::size_t compared_primes = 1;
    // When set, gives the primes those comparisons try, in its order, in
    // place of the next ones of the stream (for a caller that knows where f
    // splits into few factors; asked only when the comparisons run); primes
    // where f's image is not square-free are passed over.
    std::function<std::vector<std::uint64_t>()> compared_from = {};
    // Off: the factors come in whatever order the search found them (for a
    // caller that puts them in an order of its own); the one option that
    // changes the result.
    bool ordered = true;
};

// The factors of f (primitive, content taken positive) from its monic lifted
// factors modulo m, m above twice the coefficient bound 2^n (|f|_2 + 1);
// accepted in subset order with the leftover last. possible_degrees[d] false
// rules out degree d (empty: every degree possible).
std::vector<ZPoly> recombine(const ZPoly& f, std::vector<ZPoly> lifted, const Integer& m,
                             const RecombineOptions& options = {},
                             const std::vector<bool>& possible_degrees = {});

// The factors of f from its r >= 2 monic modular factors modulo p, as
// recombine finds them from their lifts modulo a power of p above `target`,
// twice the coefficient bound (same order and normalisation, for lc f > 0),
// by van Hoeij's method on the power sums of the roots. lift(m) gives the
// lifted factors modulo a power m of p; nothing when power sums modulo
// target^4 do not settle the factors.
std::optional<std::vector<ZPoly>> recombine_lattice(const ZPoly& f, std::size_t r, const Integer& p,
                                                    const Integer& target,
                                                    const std::function<std::vector<ZPoly>(const Integer&)>& lift);

// The precisions of recombine_lattice for f with r modular factors, in bits:
// log2 of n (|lc| R)^j, the bound on the j-th power sums of a true factor
// (R Fujiwara's root bound), is at most low + j per_power; a column keeps
// min_gain bits above it; the first lift goes to `start` bits.
struct LatticeBits {
    LatticeBits(const ZPoly& f, std::size_t r);
    double per_power, low, slack, min_gain, start;
};

// e >= 0 with every complex root of f (degree >= 1) at most 2^e in modulus.
std::uint64_t root_bound_log2(const ZPoly& f);

// factor_square_free_monic with the given search options.
std::vector<ZPoly> zassenhaus(const ZPoly& f, const RecombineOptions& options);
// The factors of a monic f that is a product of distinct cyclotomic
// polynomials, as zassenhaus orders them; nothing for any other f.
std::optional<std::vector<ZPoly>> cyclotomic_factors(const ZPoly& f, const RecombineOptions& options);
// factor_square_free for |lc f| > 1 by its definition: the scaled monic g
// factored by zassenhaus, mapped back and checked.
std::vector<ZPoly> factor_square_free_by_scaling(const ZPoly& f, const RecombineOptions& options);
// The same result from a search on f itself (degree at least 3).
std::vector<ZPoly> zassenhaus_scaled(const ZPoly& f, const RecombineOptions& options);
// The irreducible factors of a square-free f with leading coefficient 1,
// found some other way (each monic), in the order factor_square_free(f)
// lists them.
std::vector<ZPoly> in_factor_order(const ZPoly& f, std::vector<ZPoly> factors);

// factor_square_free with the given search options.
std::vector<ZPoly> factor_square_free_with(const ZPoly& f, const RecombineOptions& options);

// Lazy k-subsets of {0 .. n-1} in lexicographic order, without the list.
class Subsets {
public:
    Subsets(std::size_t n, std::size_t k);
    const std::vector<std::size_t>& current() const { return idx_; }
    // Advances to the next subset; false after the last. first_changed()
    // then tells the lowest position whose index moved.
    bool next();
    std::size_t first_changed() const { return changed_; }

private:
    std::size_t n_;
    std::vector<std::size_t> idx_;
    std::size_t changed_ = 0;
};

// Narrows possible (one entry per degree 0 .. deg f) to the degrees a
// factor of f can have by its factor degrees modulo up to `count` word
// primes from `from` on (those where f keeps its degree and stays
// square-free), stopping once no proper degree is left: then true, a proof
// that f is irreducible. (Not square-free f: no prime is used.)
bool narrow_factor_degrees(const ZPoly& f, std::uint64_t from, int count, std::vector<bool>& possible);

}  // namespace detail

}  // namespace zelk_poly::factor::hensel
