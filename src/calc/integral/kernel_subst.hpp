#pragma once
// Integrands algebraic in one kernel: tan/cot or tanh/coth of one argument
// a*x + b. The kernel becomes t (dx/dt included), the algebraic integrand
// in t is integrated, the kernel goes back for t, and the candidate is kept
// only when its numeric derivative matches the integrand. Everything
// declines with nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "poly/sparse/rational.hpp"

namespace zelk_calc::integral::kernel_subst {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// The dense coefficient list as a polynomial in one variable.
inline zelk_poly::rational::QPolynomial dense_to_sparse(const zelk_poly::rational::QPoly& d) {
    return zelk_poly::rational::dense_to_sparse_uni(d);
}

// e holds no call, only integer-number exponents, and no variable named v:
// a rational expression in the other names.
bool is_rational_form(Atom e, std::string_view v);

// The atom itself for no factors, else the normal form of factors * a.
Atom scale_by(AtomArena& arena, std::span<const Atom> factors, Atom a);

// Shared by the kernel files: the largest integrand the stage reads (nodes)
// and the points where every candidate's derivative is checked.
inline constexpr std::uint64_t kKernelNodes = 300;
inline constexpr double kKernelSamples[] = {-1.7, -0.9, -0.37, 0.31, 0.77, 1.23, 1.91, 2.53};

// Set while an integrand is integrated in t = 1/x: there 1/t is x again,
// and (log(u^-2))^-n in t = 1/u is t^-2*(log(t^2))^-n, whose integration
// by parts holds (log(t^2))^-(n + 1)/t, inverted back to (log(u^-2))^-(n + 1)
// without end. The driver's memory of failures keys on it.
inline thread_local bool IN_INVERSION = false;

enum class Family : std::uint8_t { Trigonometric = 0, Hyperbolic = 1 };

// Kernel indices: 0 tan, 1 cot, 2 tanh, 3 coth (primary of a family = 2*family).
inline constexpr std::string_view kKernelNames[] = {"tan", "cot", "tanh", "coth"};

struct FamilyMatch {
    std::vector<Symbol> names;  // kernels present, in order of first occurrence
    Atom arg;                   // the common argument, normalised
    Atom slope;                 // its coefficient of x, normalised, not 0
    Family family;
};

// coeff * name(arg)^2.
struct SquareTerm {
    Atom coeff;
    Symbol name;
    Atom arg;
};

// The stage: a normalised antiderivative checked at eight points, or nothing.
// The tangent-family kernels first, then a derivative-divides substitution.
std::optional<Atom> integrate_kernel_subst(AtomArena& arena, Atom f, Symbol x);
std::optional<Atom> integrate_tan_kernels(AtomArena& arena, Atom f, Symbol x);
// f = h(g)*g' for a call or call argument g of f, h free of x: the integral
// of h in a new variable, g put back (2*x*cos(x^2 + 1), cos(x)*exp(sin(x))).
std::optional<Atom> integrate_derivative_divides(AtomArena& arena, Atom f, Symbol x);
// f = x^(k-1)*h(x^k), k from the powers of x in f (-1 too): the integral of
// h(t)/k at t = x^k (x^3/(x^8 + 1), x/sqrt(1 - x^4), sqrt(1 + 1/x)).
std::optional<Atom> integrate_power_kernel(AtomArena& arena, Atom f, Symbol x);
// u = x + c/x for R(x)*sqrt(P)^m with P/x^(2*e) of degree 1 or 2 in u,
// when R*P^((m+1)/2)*x^(2-e)/(x^2 - c) is rational in u
// ((x^2 - 1)/((x^2 + 1)*sqrt(x^4 + 1))); the root goes back as sqrt(P)/x^e.
std::optional<Atom> integrate_reciprocal_kernel(AtomArena& arena, Atom f, Symbol x);
// x = t^q, q the least common multiple (at most 12) of the denominators of
// x's fractional powers: the integral in t at t = x^(1/q).
std::optional<Atom> integrate_root_kernel(AtomArena& arena, Atom f, Symbol x);
// t = sqrt((a x + b)/(c x + d)) for an integrand rational in x and that one
// root: x = (b - d t^2)/(c t^2 - a), the integral in t, the root put back
// (sqrt((1 + x)/(1 - x)), x*sqrt((x - 1)/(x + 1))).
std::optional<Atom> integrate_linear_fraction_root(AtomArena& arena, Atom f, Symbol x);
// f = c*g'/g for a factor 1/g of f, c free of x: c*log(g), the two sides
// compared expanded ((1 + x)*exp(x)/(x*exp(x) + 1)).
std::optional<Atom> integrate_log_derivative(AtomArena& arena, Atom f, Symbol x);

// F with every log(w) whose argument is negative at every finite sample
// point of x (at least two) written log(-w): the same derivative, real
// there.
Atom real_logs(AtomArena& arena, Atom F, Symbol x, std::span<const double> points);

// One bottom-up pass of the two-term identities (k + k*tan^2 = k*sec^2, ...,
// c*cosh^2 - c*sinh^2 = c); the flag says whether anything changed. Call
// arguments are not entered.
std::pair<Atom, bool> rewrite_pass(AtomArena& arena, Atom f, Symbol x);
std::optional<Atom> rewrite_const_pair(AtomArena& arena, Atom k, Atom other, Symbol x);
std::optional<Atom> rewrite_square_pair(AtomArena& arena, Atom first, Atom second, Symbol x);
std::optional<SquareTerm> square_term_of(AtomArena& arena, Atom term, Symbol x);

// f built from x-free parts, square roots and kernels of one family over one
// argument linear in x (at most 24 kernel calls); x nowhere else.
std::optional<FamilyMatch> match_family(AtomArena& arena, Atom f, Symbol x);
bool scan_family(AtomArena& arena, Atom f, Symbol x, std::optional<Atom>& arg, std::optional<Family>& family,
                 std::vector<Symbol>& names, unsigned& count);

// f with the kernel of index `kernel` replaced by t (its pair by 1/t).
std::optional<Atom> subst_expr(AtomArena& arena, Atom f, Symbol x, const FamilyMatch& m, int kernel, Atom t);
std::optional<Atom> kernel_image(AtomArena& arena, Symbol name, int kernel, Atom t);

}  // namespace zelk_calc::integral::kernel_subst
