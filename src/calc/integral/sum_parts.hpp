#pragma once
// A sum whose terms the elementary pass leaves open, integrated as a whole:
// one open term u*dv by parts (dv closing) gives u*v - ∫u'*v, and the rest
// of the open terms with -u'*v either cancel or close together. This is
// how a derivative of a product, (u*v)' = u'*v + u*v', integrates when
// neither half does alone.
#include <optional>
#include <span>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/call.hpp"

namespace zelk_calc::integral {

// Open terms (their parts hold Integral) between these counts are tried; a
// single one still meets the closed terms' special functions, which cancel
// (cos(x)/x - sin(x)/x^2 gives Ci(x) and -Ci(x) + sin(x)/x).
inline constexpr std::size_t kSumPartsMinOpen = 1;
inline constexpr std::size_t kSumPartsMaxOpen = 4;
// Varying factors of a term tried as u, and the largest sum tried.
inline constexpr std::size_t kSumPartsMaxFactors = 4;
inline constexpr std::uint64_t kSumPartsMaxNodes = 200;
// The most terms a sum may have for the product guess below.
inline constexpr std::size_t kProductGuessMaxTerms = 8;

// The antiderivative of the sum of `terms`, whose term-by-term results are
// `parts`, or nothing. integrate_with_options calls it last, for a sum that
// stays open.
std::optional<zelk_atom::Atom> integrate_sum_by_parts(zelk_atom::AtomArena& arena,
                                                      std::span<const zelk_atom::Atom> terms,
                                                      std::span<const zelk_atom::Atom> parts, zelk_atom::Symbol x,
                                                      IntegrateCall call);

// A call L whose derivative is free of it: log, an inverse trigonometric
// or hyperbolic function, sin, cos, sinh or cosh of x.
bool is_quotient_call(zelk_atom::Atom a, zelk_atom::Symbol x);

// The terms of a sum that make the derivative of a quotient u/L^k,
// u'/L^k - k*u*L'/L^(k + 1) (k >= 1, u free of L, L a quotient call):
// u is read off the highest power as -B/(k*L') and u/L^k is kept when its
// derivative matches those terms at the kernel stage's points. None of the
// halves closes alone (-2*x*asinh(x)/((x^2 + 1)*log(x^2 + 1)^2) beside
// 1/(sqrt(x^2 + 1)*log(x^2 + 1)); sinh(x)/atan(x) - cosh(x)/((x^2 + 1)*atan(x)^2);
// (tan(x)^2 + 1)/cosh(x) - tan(x)*sinh(x)/cosh(x)^2).
struct QuotientSplit {
    zelk_atom::Atom antiderivative;
    std::vector<zelk_atom::Atom> rest;  // the terms outside the quotient
};
std::optional<QuotientSplit> integrate_log_quotient(zelk_atom::AtomArena& arena,
                                                    std::span<const zelk_atom::Atom> terms, zelk_atom::Symbol x);

// The product P whose derivative the sum of `terms` is, guessed from one
// term T and one factor of it: P'/P holds that factor's logarithmic
// derivative, so T = P*u' for exp(u), T = P*u'*cos(u)/sin(u) for sin(u)
// (likewise cos, sinh, cosh), T = (e + 1)*P*b'/b for b^e. Kept when P'
// matches the sum at the kernel stage's points; no term of it need close
// alone (cosh(x)/sqrt(x + 3) - sinh(x)/(2*(x + 3)^(3/2)),
// -exp(-x)*(sin(x)/x + cos(x)/x + cos(x)/x^2)).
std::optional<zelk_atom::Atom> integrate_product_derivative(zelk_atom::AtomArena& arena,
                                                            std::span<const zelk_atom::Atom> terms,
                                                            zelk_atom::Symbol x);

}  // namespace zelk_calc::integral
