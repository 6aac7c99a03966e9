#pragma once
// The sample points of the numeric checks and the verdict at one point:
// the values bound to x, y, the constants and the other names, and whether
// a residual vanishes there relative to the size of its terms. The probes
// at these points that solution_check.hpp declares are defined beside them.
#include <iterator>
#include <optional>
#include <string_view>

#include "atom/atom.hpp"
#include "calc/base/complex_eval.hpp"

namespace zelk_calc::ode::solution_check {

inline constexpr double kXs[] = {0.37, 0.83, 1.29, 1.71, 2.23};
inline constexpr double kYs[] = {0.61, 1.17, 0.93, 1.44, 0.52};  // paired with kXs for implicit solutions
// Points nearer 0, tried only when the others leave the verdict open: there
// exp(40*x) and x^30 are small enough for doubles to show a remainder.
inline constexpr double kNearScale = 0.2;
inline constexpr int kPoints = 2 * static_cast<int>(std::size(kXs));
inline constexpr double kC1 = 0.7, kC2 = 1.3;
// The other symbols, sorted by name, take these in turn.
inline constexpr double kParams[] = {0.7, 1.3, 0.37, 0.91, 1.73, 0.53, 1.11, 0.83, 1.47, 0.61};
inline constexpr int kMinUsable = 3;

// How a residual's value is judged against the size of its terms: it
// vanishes at a point when |sum| <= tolerance*(1 + size). Right answers
// leave rounding alone, well below the tolerance. A point confirms a zero
// only when the remainder the tolerance could hide stays below `hidden`:
// terms of 1e40 would hide a wrong answer's remainder of 1, whichever
// tolerance (exp(20*x)^2 - exp(40*x) - 1, which collecting cannot merge);
// such a point can only refute.
struct Judge {
    double tolerance = 1e-10;
    double hidden = 1e-5;
};
// The uncollected residual is trusted only where its terms are smaller
// still: many of them cancel in groups.
inline constexpr Judge kRawJudge{1e-12, 1e-6};
inline constexpr int kSamplePoints = 5;

// Whether the sum r vanishes at one point, relative to the size of its
// terms; nothing when a term has no finite value there or the terms are too
// large to tell.
std::optional<bool> vanishes_at(zelk_atom::Atom r, const zelk_calc::complex_eval::Env& env, Judge judge = {});

// x and y at point p: the sample points, then the near ones.
double point_x(int p);
double point_y(int p);

// A value in [0.3, 1.8) for the name at sample point p: the same for every
// call, different between names.
double sample_value(std::string_view name, int p);

// Every variable of r but i bound to its sample value at p (pi to pi).
zelk_calc::complex_eval::Env sample_env(zelk_atom::Atom r, int p);

}  // namespace zelk_calc::ode::solution_check
