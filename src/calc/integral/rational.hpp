#pragma once
// Stage "rational": rational functions of one variable over Q. Polynomial
// part term by term, rational part by Hermite reduction, the square-free
// rest by the logarithmic part (Rothstein-Trager through evaluation and
// interpolation, a closed form for quadratics). Work is charged to
// RATIONAL_WORK, reset by every integrate_rational.
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/budgets.hpp"
#include "poly/sparse/rational.hpp"

namespace zelk_calc::integral::rational {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::rational::Rational;
using zelk_poly::dense::QPoly;
using zelk_poly::rational::QPolynomial;

using zelk_calc::integral::RATIONAL_WORK;
inline constexpr std::uint64_t kRationalBudget = 200000;
// Dense polynomials of higher degree are not built.
inline constexpr std::uint64_t kMaxDenseDegree = 100000;

// The antiderivative of num/den as parts.
struct DPolyIntegral {
    std::vector<Rational> poly_part;                   // dense, entry 0 zero
    std::vector<std::pair<Rational, QPoly>> log_terms;  // c * log(v)
    std::vector<Atom> extra_atoms;                      // atan terms, residual integrals
    std::optional<std::pair<QPoly, QPoly>> rational_part;
};

// One term of the logarithmic part: c * log(G), or a finished atom.
struct LogTerm {
    Rational c;
    QPoly g;
};
using DLogOrAtom = std::variant<LogTerm, Atom>;

struct HermiteResult {
    QPoly p, q;    // rational part p/q
    QPoly a, d;    // the rest a/d, d square-free or constant
};

std::optional<Atom> integrate_rational(AtomArena& arena, Atom f, std::string_view x);
// True when integrate_rational, in this top-level integration, declined f as
// a polynomial in x with number coefficients, on numbers an atom cannot
// hold or a degree past kMaxDenseDegree: every road that expands it meets them.
bool declined_on_numbers(const AtomArena& arena, Atom f, std::string_view x);
std::optional<DPolyIntegral> integrate_dpoly_structured(AtomArena& arena, const QPoly& num, const QPoly& den,
                                                        Atom x);
std::vector<Rational> poly_integrate(const std::vector<Rational>& c);
// Nothing when the work budget runs out.
std::optional<HermiteResult> hermite_reduce(const QPoly& a, const QPoly& d);
// a/d as an atom in x.
std::optional<Atom> fraction_atom(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x);
std::optional<Atom> integral_fallback(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x);
QPoly sparse_to_dense(const QPolynomial& p);
// a as a polynomial in the atom v over Q (a denominator free of v divided
// out); nothing for anything else.
std::optional<QPoly> polynomial_in(Atom a, Atom v);

// Logarithmic part of a/d: d square-free, deg a < deg d, a nonzero.
std::optional<std::vector<DLogOrAtom>> log_part(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x);
// a/d over an irreducible cubic d with one real root (found by Cardano's
// formula): the log of x - r, the log of the quadratic factor and an atan.
std::optional<std::vector<DLogOrAtom>> cubic_one_real_root(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x);
// a/d over an irreducible cubic d with three real roots, in cosines of a
// third of an arccosine: a log of x - r for each root r.
std::optional<std::vector<DLogOrAtom>> cubic_three_real_roots(AtomArena& arena, const QPoly& a, const QPoly& d,
                                                              Atom x);
// The rational c as a number atom (n or n*d^-1).
std::optional<Atom> number(AtomArena& arena, const Rational& c);
using Coeffs = std::vector<Rational>;
// poly(t - h) from poly(x), ascending coefficients.
Coeffs shifted(const Coeffs& poly, const Rational& h);
// x = t - h making d (degree >= 1) monic with no t^(n-1) term: d(t - h)/lc
// and a(t - h)/lc, ascending, with h.
struct Depressed {
    Coeffs d, a;
    Rational h;
};
Depressed depressed(const QPoly& a, const QPoly& d);
// a/d over an irreducible quartic d that splits into two real quadratics
// over Q(sqrt(w)), w rational (the resolvent cubic has a rational root):
// a log and an atan (or a log of a ratio) for each.
std::optional<std::vector<DLogOrAtom>> quartic_two_quadratics(AtomArena& arena, const QPoly& a, const QPoly& d,
                                                              Atom x);
// t when c is 1, else the product (c, t).
std::optional<Atom> scale_atom(AtomArena& arena, const Rational& c, Atom t);
// a*x + b.
std::optional<Atom> linear_atom(AtomArena& arena, const Rational& a, const Rational& b, Atom x);
// sqrt(r) for r > 0: the rational root, else sqrt(n*d) * d^-1 as an atom, else nothing.
using SqrtResult = std::variant<std::monostate, Rational, Atom>;
SqrtResult sqrt_positive_rational(AtomArena& arena, const Rational& r);
// The same with the square part of numerator times denominator taken out:
// k*sqrt(m)/d rather than sqrt(k^2*m)/d.
SqrtResult square_free_sqrt(AtomArena& arena, const Rational& r);
// The rational roots of r when it splits into linear factors over Q; the
// flag is false when it does not; nothing past 64 bits or the budget.
std::optional<std::pair<std::vector<Rational>, bool>> rational_roots(const QPoly& r);

// num and den divided by their monic gcd.
void cancel_common_factor(QPoly& num, QPoly& den);
// Adds to RATIONAL_WORK, saturating; true while it holds and the work of
// the declined calls (PARTIAL_FRACTION_WORK) does too.
bool charge(std::uint64_t units);
// Adds the work charged during its life to PARTIAL_FRACTION_WORK unless
// the call closed: work that closed an answer never starves the next term
// of a sum, or the next stage.
struct DeclineCharge {
    std::uint64_t start = RATIONAL_WORK;
    bool closed = false;
    DeclineCharge() = default;
    DeclineCharge(const DeclineCharge&) = delete;
    DeclineCharge& operator=(const DeclineCharge&) = delete;
    ~DeclineCharge();
};

// scale * (a*x + b)^m * (c*x + d)^-n with integer a, b, c, d and m, n >= 1;
// den is c*x + d as written.
struct LinearPowers {
    Atom scale, den;
    std::int64_t a, b, c, d, m, n;
};
// Past this power the terms would be too many to write.
inline constexpr std::int64_t kMaxLinearPower = 2000;
// From m + n on, such an integrand is integrated in powers of c*x + d, or
// declined when a coefficient needs more than 64 bits, without expanding it.
inline constexpr std::int64_t kLinearPowersFrom = 25;

// Set while the pieces of a real partial-fraction split are integrated:
// there a nested split declines. The driver's memory of failures keys on it.
inline thread_local bool IN_PARTIAL_FRACTIONS = false;

std::optional<LinearPowers> match_linear_powers(AtomArena& arena, Atom f, zelk_atom::Symbol x);
// The sum over k of C(m, k) a^k D^(m-k) (c*x + d)^(k-n+1) / ((k-n+1) c^(m+1)),
// D = b*c - a*d, log(c*x + d) for k = n - 1; nothing when a coefficient
// leaves 64 bits.
std::optional<Atom> integrate_linear_powers(AtomArena& arena, const LinearPowers& lp, zelk_atom::Symbol x);

}  // namespace zelk_calc::integral::rational
