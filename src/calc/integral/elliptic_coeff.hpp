#pragma once
// Exact arithmetic of the elliptic integrator: coefficients that are sums of
// rational multiples of products of x-free atoms to integer powers, dense
// polynomials over them and fractions of such polynomials. Every operation
// that can fail answers nothing, and so does one whose 128-bit rational
// would overflow: a wrong coefficient is never produced.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/terms/rat.hpp"

namespace zelk_calc::integral::elliptic {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
// A checked 128-bit rational (the collector's), reduced with a positive denominator.
using Q = zelk_calc::terms::Rat;

// Caps of the arithmetic.
inline constexpr std::size_t kMaxTerms = 512;      // terms of a Coeff product
inline constexpr std::int64_t kMaxCoeffPow = 8;     // |n| of Coeff::pow
inline constexpr std::int64_t kMaxRatPow = 24;      // |n| of Rat::powi
inline constexpr unsigned kDivSteps = 64;           // reduction steps of poly_divmod
inline constexpr unsigned kCoeffBudget = 4096;      // calls of one coeff_of

// atom^exp inside a term; `text` is the atom's printed form.
struct Factor {
    Atom atom;
    std::int64_t exp;
    std::string text;
};

// c times the product of the factors. Factors are sorted by text (stable),
// no atom twice, no exponent 0; the key is the sorted "text^exp" strings
// joined by "*", empty without factors.
struct Term {
    Q c;
    std::string key;
    std::vector<Factor> factors;
};

// The key of a factor list.
std::string factor_key(const std::vector<Factor>& factors);

// A sum of terms with distinct keys, sorted by key; empty is zero.
struct Coeff {
    std::vector<Term> terms;

    static Coeff one();
    static Coeff of(Q c);
    bool is_zero() const { return terms.empty(); }
    // Exactly one term 1 without factors.
    bool is_one() const;

    Coeff neg() const;
    static std::optional<Coeff> add(const Coeff& a, const Coeff& b);
    // Nothing past kMaxTerms terms, on overflow, or for exponents leaving 64 bits.
    static std::optional<Coeff> mul(const Coeff& a, const Coeff& b);
    // The reciprocal of a one-term value; nothing for zero.
    std::optional<Coeff> inv() const;
    // c^n for 1 <= |n| <= kMaxCoeffPow (negative n: one-term c only).
    std::optional<Coeff> pow(std::int64_t n) const;
};

// 1/c for any nonzero c: several terms become one opaque factor (c)^-1.
std::optional<Coeff> coeff_recip(AtomArena& arena, const Coeff& c);

// The value of an x-free atom; never fails: past the budget, on a failing
// product or an overflow, the atom is kept as an opaque factor.
Coeff coeff_of(Atom a, unsigned budget = kCoeffBudget);

// The raw atom of c; nothing when a numerator or denominator leaves the
// signed 64-bit range.
std::optional<Atom> coeff_to_atom(AtomArena& arena, const Coeff& c);

// Coefficient i is that of x^i; high zeros are trimmed.
using Poly = std::vector<Coeff>;

Poly poly_trim(Poly p);
std::optional<Poly> poly_add(const Poly& a, const Poly& b);
std::optional<Poly> poly_mul(const Poly& a, const Poly& b);
// Adds c into entry k, extending p with zeros as needed.
bool poly_add_term_dummy(Poly& p, std::size_t k, const Coeff& c);
// (quotient, remainder); nothing for a zero divisor or past kDivSteps
// steps. A leading coefficient of several terms is inverted as an opaque
// factor built in `arena`.
std::optional<std::pair<Poly, Poly>> poly_divmod(AtomArena& arena, const Poly& a, const Poly& b);
// The raw atom sum of c_i * x^i.
std::optional<Atom> poly_to_atom(AtomArena& arena, const Poly& p, Symbol x);

// A fraction of polynomials, not reduced.
struct Rat {
    Poly num;
    Poly den;

    static Rat one();
    // r^n for |n| <= kMaxRatPow (negative n swaps the parts).
    static std::optional<Rat> powi(const Rat& r, std::int64_t n);
};

// n/d as quotient/1 when d divides n exactly, else unchanged; nothing for
// a zero d or a failed division.
std::optional<Rat> rat_reduce(AtomArena& arena, const Poly& n, const Poly& d);

// rat * sqrt(radicand) when has_sqrt, else rat (radicand is then 1/1).
// merged: two roots were multiplied into one, sqrt(A)*sqrt(B) = sqrt(A*B),
// which fails where A and B are both negative.
struct Dec {
    Rat rat;
    Rat radicand;
    bool has_sqrt = false;
    bool merged = false;
};

// The atom -1/2, as -1 * 2^-1.
Atom half_exp(AtomArena& arena);

}  // namespace zelk_calc::integral::elliptic
