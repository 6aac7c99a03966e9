#pragma once
// Stage "risch": the integrand as a rational function of x and a tower of
// logarithms and exponentials, integrated level by level from the top
// generator down (Hermite reduction in K[t], the logarithmic part only when
// the numerator is a rational multiple of the denominator's derivative, the
// polynomial part by the Risch differential equation or from the top
// coefficient down). Declines whenever the integrand does not fit a tower
// or a step fails; a result may hold unevaluated Integral residuals.
//
// When the polynomial part of a level cannot be integrated and the
// integration trace is on, the line "DEBUG risch: integrate_kpoly(level=N)
// returned None" is written on standard error; nothing otherwise.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/tower/build.hpp"
#include "calc/tower/elem.hpp"
#include "poly/sparse/rational.hpp"

namespace zelk_calc::integral::risch {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_calc::tower::build::GenInfo;
using zelk_calc::tower::elem::KElem;
using zelk_calc::tower::elem::KPoly;
using zelk_calc::tower::elem::KRat;
using zelk_domain::rational::Rational;
using zelk_poly::dense::QPoly;
using zelk_poly::rational::QPolynomial;

// Nested risch_integrate calls active on this thread; entry is refused at the limit.
inline thread_local std::uint64_t RISCH_DEPTH = 0;
// Taken (and cleared) by the next risch_integrate on this thread: its tower
// carries I as a constant. Only the trigonometric pass asks for it, so the
// nested calls of the fallback keep the general route.
inline thread_local bool UNIT_CONSTANT_NEXT = false;
inline constexpr std::uint64_t kMaxRischDepth = 16;

// Powers of t in one Laurent level (exp(-I*u) = 1/t): a level of n powers
// costs n*(n + 1) units of the Laurent budget, so one with
// n*(n + 1) > kLaurentBudget could never be paid for and declines before
// any work (446 powers: sin(x)^222).
constexpr std::size_t max_laurent_terms() {
    std::uint64_t n = 1;
    while ((n + 1) * (n + 2) <= kLaurentBudget) ++n;
    return static_cast<std::size_t>(n);
}
inline constexpr std::size_t kMaxLaurentTerms = max_laurent_terms();

// The variable x and the generators; variable k + 1 is generator k.
struct Tower {
    Atom x;
    std::vector<GenInfo> gens;
    std::vector<Atom> vars;  // x, then every generator's atom
    // I carried as a constant (a + I*b split, exp levels as Laurent
    // polynomials); off, the I level takes the general route.
    bool unit = false;

    std::uint64_t nvars() const { return gens.size() + 1; }
};

// rational + poly + elem + sum c*log(v) + sum residuals.
struct LevelResult {
    KRat rational;
    KPoly poly;
    std::vector<std::pair<Rational, KElem>> logs;
    std::vector<Atom> residuals;
    KElem elem;

    static LevelResult empty(std::size_t level, std::uint64_t nvars);
};

// A/D = (rational)' + a/d, d square-free in t.
struct HermiteTower {
    KRat rational;
    KPoly a;
    KPoly d;
};

struct SplitResult {
    KElem elem;
    std::vector<std::pair<Rational, KElem>> logs;
    std::vector<Atom> residuals;
};

std::optional<Atom> risch_integrate(AtomArena& arena, Atom f, std::string_view x);

// The tower of f (normalised) in the variable atom x, generators admitted
// and differentiated; nothing when f does not fit one.
std::optional<Tower> build_tower(AtomArena& arena, Atom f, Atom x, bool unit = false);

std::optional<LevelResult> integrate_level(AtomArena& arena, const Tower& tower, std::size_t l, const KRat& f);
// Nothing when a square-free factor of D shares a factor with its
// derivative (t itself over an exponential), where the reduction does not apply.
std::optional<HermiteTower> hermite_tower(const Tower& tower, std::size_t l, const KPoly& a, const KPoly& d);
std::optional<LevelResult> integrate_kelem_or_fallback(AtomArena& arena, const Tower& tower, std::size_t l,
                                                       const KElem& h);
SplitResult split_result(const LevelResult& r);
KPoly kpoly_pow(const KPoly& p, std::uint64_t n);
std::optional<QPoly> sparse_to_dpoly(const QPolynomial& p);
KPoly dpoly_to_kpoly(std::span<const Rational> c, std::uint64_t nvars);

}  // namespace zelk_calc::integral::risch
