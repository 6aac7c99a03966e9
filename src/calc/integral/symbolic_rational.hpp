#pragma once
// Stage "symbolic_rational": rational functions of x whose coefficients are
// rational functions of other symbols (the parameters). Works on FPoly,
// polynomials in x over Q(parameters); all of it is charged to WORK_UNITS
// (reset by the stage and by the gate) and gives up past the budget.
// Logarithmic answers are accepted only after a numeric check of their
// derivative; an unsplit cubic or higher factor comes back as a residual
// Integral, which is exact algebra and needs no check.
//
// No result depends on a map's visiting order: divisors are listed in Lex
// order, and the atan/atanh choice is made from numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/budgets.hpp"
#include "poly/sparse/rational.hpp"

namespace zelk_calc::integral::symbolic_rational {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
using zelk_domain::rational::Rational;
using zelk_poly::rational::QPolynomial;
using zelk_poly::rational::RationalPolynomial;

using zelk_calc::integral::WORK_UNITS;
// A counter above this is a spent budget; exactly this still passes.
inline constexpr std::uint64_t kWorkLimit = 4000000;

// ---- The work counter ----

// Adds to WORK_UNITS, saturating at 2^64 - 1.
void charge(std::uint64_t units);
// a*b, saturating.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b);
inline bool spent() { return WORK_UNITS > kWorkLimit; }

// ---- Coefficients: elements of Q(parameters) ----

using Coeff = RationalPolynomial;

// Numerator terms plus denominator terms.
std::uint64_t size(const Coeff& c);
// The constant k (numerator k at the zero vector, denominator 1) in n variables; uncharged.
Coeff rat_const(std::int64_t k, std::uint64_t n);

// Charged max(1, |a||b|); zero in a's variables when either is zero.
Coeff fmul(const Coeff& a, const Coeff& b);
// Charged like a product; nothing for a zero divisor.
std::optional<Coeff> fdiv(const Coeff& a, const Coeff& b);
// Charged |a| + |b|.
Coeff fadd(const Coeff& a, const Coeff& b);
// A monomial over a monomial with their common monomial factor cancelled;
// anything else unchanged.
Coeff mono_reduce(const Coeff& c);

// ---- Polynomials in x over the parameter field ----

struct FPoly;
using FactorList = std::vector<std::pair<FPoly, std::uint64_t>>;

// Terms (power of x, coefficient). Never empty; trim leaves them ascending,
// without zero coefficients, the zero polynomial being the one term (0, 0).
// Degree and leading coefficient come from the last nonzero term, never by
// position.
struct FPoly {
    std::vector<std::pair<std::uint64_t, Coeff>> terms;

    // (0, 0) in k parameters.
    static FPoly zero(std::uint64_t k);
    // The one term (e, c).
    static FPoly monomial(std::uint64_t e, Coeff c);
    // P in 1 + k variables, x first.
    static FPoly from_sparse(const QPolynomial& p);

    // The parameter count, read from the first term.
    std::uint64_t n_params() const;
    std::optional<std::uint64_t> degree() const;
    bool is_zero() const { return !degree().has_value(); }
    bool is_constant() const;
    // Sum of the coefficients' sizes.
    std::uint64_t size() const;

    FPoly add(const FPoly& b) const;
    FPoly sub(const FPoly& b) const;
    FPoly mul(const FPoly& b) const;
    // Nothing for a zero divisor, a spent budget or a size limit.
    std::optional<std::pair<FPoly, FPoly>> div_rem(const FPoly& b) const;
    void trim();
    std::optional<Coeff> leading_coeff() const;
    FPoly scale(const Coeff& s) const;
    FPoly derivative() const;
    // Horner's rule on ascending terms; nothing when the budget is spent.
    std::optional<Coeff> eval(const Coeff& v) const;
    // The normalised sum over vars = [x, parameters...]; nothing when a
    // coefficient does not convert.
    std::optional<Atom> to_atom(AtomArena& arena, std::span<const Atom> vars) const;

    // Same terms in the same order.
    friend bool operator==(const FPoly& a, const FPoly& b) = default;
};

// Monic gcd by Euclid (a zero operand gives a plain copy of the other);
// nothing past the size, step and work limits.
std::optional<FPoly> fpoly_gcd(const FPoly& a, const FPoly& b);

// ---- Hermite reduction and square-free factors ----

// Yun: factors by ascending multiplicity, constants left out; nothing for
// the zero polynomial or past the limits.
std::optional<FactorList> square_free_factors(const FPoly& p);

struct HermiteResult {
    std::vector<std::pair<FPoly, FPoly>> terms;  // B/E, E = V^(m-1), in step order
    FPoly a, d;                                  // the rest a/d, d square-free
};
// a/d = (sum of B/E)' + rest.a/rest.d for deg a < deg d.
std::optional<HermiteResult> hermite_reduce(const FPoly& a, const FPoly& d);

// ---- The numeric check ----

struct Binding {
    Symbol name;
    double value;
};
// Parameter i is bound to entry i mod 8 of this table.
inline constexpr double kParamValues[8] = {2.0, 3.0, 5.0, 7.0, 11.0, 13.0, 0.5, 1.5};
// The points x is sampled at.
inline constexpr double kSamplePoints[3] = {0.37, 0.83, 1.27};

// The value of a in doubles: numbers, bound names, e/E and pi, sums,
// products, powers and log (of |v|), abs, sqrt, atan, asin, atanh of one
// argument; nothing for anything else. The value may be infinite or NaN.
std::optional<double> eval_num(Atom a, std::span<const Binding> bindings);
// The bindings of the parameters with table entry (i + shift) mod 8.
std::vector<Binding> parameter_bindings(std::span<const Symbol> params, std::size_t shift = 0);
// F' matches f at the sample points: at least one point gives a verdict
// (both values finite) and none a mismatch. When the first parameter values
// give no verdict anywhere, the table shifted by 1 and then by 6 is tried.
bool emission_is_verified(AtomArena& arena, Atom f, Atom F, Symbol x, std::span<const Symbol> params);

// ---- Splitting and emission ----

// Quadratics with a square-root discriminant and cubics with a root (among
// the monomial candidates, else by the integer factoriser when the
// coefficients are numbers) are split, and so are quartics in x^2 whose
// quadratic in x^2 has a square-root discriminant; every other factor stays.
std::optional<FactorList> split_squarefree_factors(FactorList in);
// x - r and the quotient for the first candidate root r of the cubic f.
std::optional<FactorList> split_linear_candidates(const FPoly& f);
// Parameter monomials dividing v's numerator terms, then reciprocals of
// those dividing its denominator's; at most 256, duplicates kept.
std::optional<std::vector<Coeff>> field_divisors(const Coeff& v);
// The factoriser's split of a cubic with number coefficients: monic
// factors whose product is f; nothing when it stays whole.
std::optional<FactorList> factor_numeric_cubic(const FPoly& f);

// (c1, c0) of a linear f.
std::pair<Coeff, Coeff> linear_coeffs(const FPoly& f);
// (c2, c1, c0); always present.
std::optional<std::tuple<Coeff, Coeff, Coeff>> quadratic_coeffs_fpoly(const FPoly& f);
// (r1, r0) with N/(M q) = (r1 x + r0)/q + ..., M the product of the other listed factors.
std::optional<std::pair<Coeff, Coeff>> quadratic_coeffs(const FPoly& n, const FPoly& q, const FactorList& list);
// 4 c2 c0 - c1^2.
Coeff discriminant(const Coeff& c2, const Coeff& c1, const Coeff& c0);
// The value of a number coefficient.
std::optional<Rational> constant_rational(const Coeff& v);
// s with s*s = w: numerator and denominator rooted termwise, or term by term
// from the Lex-leading one ((a - 1)^2/(4*b^2) gives (a - 1)/(2*b)).
std::optional<Coeff> rational_square_root(const Coeff& w);

// Where the emitted terms go and what they are written over.
struct Emission {
    AtomArena& arena;
    std::span<const Atom> vars;     // [x, parameters...]
    std::span<const Symbol> params;  // their names, for the numeric sign of a discriminant
    std::vector<Atom>& terms;
};
// Appends residue*log(f) for a linear f, log and atan/atanh terms for a
// quadratic; false to decline.
bool emit_factor(Emission& out, const FPoly& n, const FactorList& list, const FPoly& f);

// ---- The stage and its gate ----

// Appends the names of the variable nodes other than `x` in child order,
// each once; function heads are not names.
void collect_symbols(Atom a, std::string_view x, std::vector<Symbol>& out);
// The normalised sum of the terms; 0 for none.
Atom assemble(AtomArena& arena, std::vector<Atom> terms);

// The stage body: the normalised antiderivative, or nothing to decline.
std::optional<Atom> integrate_rational_symbolic_inner(AtomArena& arena, Atom f, std::string_view x);

// f is a rational function of x over at most five parameters whose
// denominator, with the common factor cancelled, has degree at most 6.
bool rational_complexity_ok(AtomArena& arena, Atom f, std::string_view x);

// A bound on the degree in x of the expanded numerator plus denominator
// (saturating at kHuge; powers other than integer ones count as huge).
inline constexpr std::uint64_t kHuge = std::uint64_t(1) << 40;
std::uint64_t degree_bound(Atom f, Symbol x);

}  // namespace zelk_calc::integral::symbolic_rational
