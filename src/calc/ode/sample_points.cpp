/*
 * Numeric probes that decide whether an expression vanishes, blows up, jumps or settles, by
 * evaluating it in complex arithmetic at a few fixed sample points. sample_env binds the variables
 * of an expression, except i, to per-name values from sample_value, and pi to its value. Some
 * probes then put bindings for x, y or the constants C1 and C2 at the front of that environment
 * before calling ce::evaluate. vanishes_at gives the verdict at one point, weighing the sum
 * against the size of its terms; vanishes_at_samples and nonzero_at_sample combine those verdicts
 * over the kSamplePoints points.
 */
#include "calc/ode/sample_points.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string_view>

#include "atom/traverse.hpp"
#include "calc/ode/function_values.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/terms/parts.hpp"

namespace zelk_calc::ode::solution_check {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_calc::terms::terms_of;
namespace traverse = zelk_atom::traverse;
namespace ce = zelk_calc::complex_eval;
using ce::Complex;

// Three outcomes: false refutes a zero, true confirms it, and nullopt means the point cannot tell,
// either because a term is not finite there or because the terms are so large that the tolerance
// could hide a real remainder.
std::optional<bool> vanishes_at(Atom r, const ce::Env& env, Judge judge) {
    Complex total = 0.0;
    double size = 0.0;
    // a raw residual's terms share most of their subterms
    ce::Memo memo;
    for (Atom t : terms_of(r)) {
        auto v = ce::evaluate(t, env, solution_functions(), &memo);
        if (!v || !finite(*v)) return std::nullopt;
        total += *v;
        // size adds the magnitudes of the terms, not of their sum, so cancelling large terms still
        // widen the bound.
        size += std::abs(*v);
    }
    const double bound = judge.tolerance * (1.0 + size);
    // Refuting is tested before the size check, so even a point with huge terms can reject a wrong
    // answer. With the default judge and terms whose magnitudes add to 1e3, bound is about 1e-7,
    // and a sum of 1e-3 returns false here.
    if (std::abs(total) > bound) return false;
    // With terms whose magnitudes add to 1e6 the default bound is about 1e-4, above hidden (1e-5),
    // so a small sum there confirms nothing and the point is skipped.
    if (bound > judge.hidden) return std::nullopt;
    return true;
}

double point_x(int p) {
    const int n = static_cast<int>(std::size(kXs));
    // Indices past the kXs table reuse it scaled by kNearScale, so p = 5 gives 0.2*0.37.
    return p < n ? kXs[p] : kNearScale * kXs[p - n];
}
double point_y(int p) {
    const int n = static_cast<int>(std::size(kYs));
    return p < n ? kYs[p] : kNearScale * kYs[p - n];
}

double sample_value(std::string_view name, int p) {
    std::uint64_t h = 1469598103934665603ull;
    // Each byte of the name is folded into the hash, so names differing in any character get
    // unrelated values.
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // The point index is mixed in so the same name gets a different value at each point, while
    // repeated calls with the same name and p agree.
    h ^= static_cast<std::uint64_t>(p + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    // h >> 11 keeps the top 53 bits, and the division maps them into [0, 1). The value therefore
    // lands in [0.3, 1.8), away from 0 where many functions have poles.
    return 0.3 + 1.5 * static_cast<double>(h >> 11) / 9007199254740992.0;
}

ce::Env sample_env(Atom r, int p) {
    ce::Env env;
    traverse::Memo<traverse::Unit> seen;  // shared subterms once
    traverse::fold<traverse::Unit>(r, [&](const traverse::Node<traverse::Unit>& n) {
        // The name i is left unbound so that it keeps its meaning as the imaginary unit.
        if (n.atom.is_var() && n.atom.name().name() != "i") {
            const Symbol s = n.atom.name();
            const double v = s.name() == "pi" ? std::numbers::pi : sample_value(s.name(), p);
            env.push_back({s, Complex(v, 0.0)});
        }
        return traverse::Unit{};
    }, &seen);
    return env;
}

bool vanishes_at_samples(Atom r) {
    int usable = 0;
    for (int p = 0; p < kSamplePoints; ++p) {
        // Points that cannot decide are skipped; a single refuting point ends the test with false.
        const auto zero = vanishes_at(r, sample_env(r, p));
        if (!zero) continue;
        if (!*zero) return false;
        ++usable;
    }
    // Confirmations must come from at least kMinUsable points, so an expression that can be judged
    // at only one or two points is not taken as zero.
    return usable >= kMinUsable;
}

bool nonzero_at_sample(Atom r) {
    // True only when some point refutes a zero; points that cannot decide count as no evidence
    // either way.
    for (int p = 0; p < kSamplePoints; ++p)
        if (vanishes_at(r, sample_env(r, p)) == std::optional<bool>(false)) return true;
    return false;
}

// Tries to find one point where f, with C1 and C2 set to the negatives of kC1 and kC2, is real.
bool real_with_negative_constants(Atom f, std::string_view x) {
    const Symbol xs = Symbol::intern(x);
    // Ten tries: the first kSamplePoints use the positive x values of kXs, the rest use their
    // negatives; the other names take the values of sample point p modulo kSamplePoints.
    for (int p = 0; p < 2 * static_cast<int>(std::size(kXs)); ++p) {
        ce::Env env = sample_env(f, p % kSamplePoints);
        const double at = p < kSamplePoints ? kXs[p] : -kXs[p - kSamplePoints];
        env.insert(env.begin(), {xs, Complex(at, 0.0)});
        env.insert(env.begin(), {Symbol::intern("C1"), Complex(-kC1, 0.0)});
        env.insert(env.begin(), {Symbol::intern("C2"), Complex(-kC2, 0.0)});
        const auto v = ce::evaluate(f, env, solution_functions());
        // Real means the imaginary part is within 1e-9 of the real part's scale; f = sqrt(x) at x
        // = -0.37 fails on every try, while a real combination succeeds at the first finite point.
        if (v && finite(*v) && std::fabs(v->imag()) <= 1e-9 * (1.0 + std::fabs(v->real()))) return true;
    }
    return false;
}

bool finite_at_sample(Atom r) {
    // An unevaluated derivative or integral has no numeric value, so such an r is reported as not
    // finite.
    if (traverse::any_node(r, [](Atom t) {
            return t.is_fun() && (t.name().name() == "Derivative" || t.name().name() == "Integral");
        }))
        return false;
    auto v = ce::evaluate(r, sample_env(r, 0), solution_functions());
    return v && finite(*v);
}

bool jumps_where_crossed(Atom f, Atom slope, std::string_view y, std::string_view x) {
    const Symbol ys = Symbol::intern(y), xs = Symbol::intern(x);
    std::vector<Atom> poles;  // tan, cot, sec, csc of an argument in y
    // The lambda always answers false, so any_node walks the whole tree and serves only to collect
    // the pole-carrying calls.
    traverse::any_node(f, [&](Atom t) {
        if (!t.is_fun() || t.args().size() != 1) return false;
        const std::string_view n = t.name().name();
        if ((n == "tan" || n == "cot" || n == "sec" || n == "csc") &&
            traverse::any_node(t.args()[0], [&](Atom v) { return v.is_var() && v.name() == ys; }))
            poles.push_back(t);
        return false;
    });
    for (Atom t : poles) {
        // tan and sec have poles where the argument is pi/2 + k*pi; cot and csc where it is k*pi.
        const bool half = t.name().name() == "tan" || t.name().name() == "sec";
        for (int p = 0; p < kSamplePoints; ++p) {
            ce::Env env = sample_env(f, p);
            const ce::Env more = sample_env(slope, p);
            // Names shared by f and slope appear twice, with equal values, since sample_value
            // depends only on the name and p.
            env.insert(env.end(), more.begin(), more.end());
            // y is bound at the front so the steps below can move it through env.front().
            env.insert(env.begin(), {ys, Complex(0.0, 0.0)});
            // the argument q*y + r, read at y = 0, 1, 2
            std::optional<Complex> at[3];
            for (int k = 0; k < 3; ++k) {
                env.front().value = Complex(k, 0.0);
                at[k] = ce::evaluate(t.args()[0], env, solution_functions());
                if (!at[k] || !finite(*at[k])) break;
            }
            // A failed evaluation at any of the three y values leaves at[2] empty and skips this
            // point.
            if (!at[2] || !finite(*at[2])) continue;
            const Complex q = *at[1] - *at[0];
            // The argument must be affine in y with a real, nonzero slope q and a real intercept.
            // For 3*y + 1 the reads are 1, 4 and 7, q = 3, and 7 - 1 - 2*3 = 0 passes; y^2 gives
            // 0, 1 and 4, which fails.
            if (std::abs(*at[2] - *at[0] - 2.0 * q) > 1e-9 * (1.0 + std::abs(q)) || std::abs(q.imag()) > 1e-12 ||
                std::abs(at[0]->imag()) > 1e-12 || std::abs(q) < 1e-12)
                continue;
            // x as bound at this point (sample_env binds every variable)
            const auto bound_x = std::find_if(env.begin(), env.end(), [&](const ce::Binding& b) { return b.name == xs; });
            for (int k = 0; k < 2; ++k) {
                const double target = (half ? 0.5 : 0.0) * std::numbers::pi + k * std::numbers::pi;
                // The y at which the argument hits the k-th pole: for tan(3*y + 1) with k = 0 it
                // is (pi/2 - 1)/3.
                const double y0 = (target - at[0]->real()) / q.real();
                env.front().value = Complex(y0, 0.0);
                const auto v = ce::evaluate(slope, env, solution_functions());
                // A slope that is not finite or exceeds 1e6 at the pole leaves the crossing
                // undecided, and this pole is skipped.
                if (!v || !finite(*v) || std::abs(*v) > 1e6) continue;
                // the argument's rate along the curve, q*y' + its rate in x
                Complex rate = q * *v;
                // When x is not bound, f and slope do not depend on it and the rate is q*y' alone.
                if (bound_x != env.end()) {
                    const Complex x0 = bound_x->value;
                    const double h = 1e-5;
                    bound_x->value = x0 + h;
                    const auto up = ce::evaluate(t.args()[0], env, solution_functions());
                    bound_x->value = x0 - h;
                    const auto down = ce::evaluate(t.args()[0], env, solution_functions());
                    // x is restored before the jump test so that f is read at the sample x.
                    bound_x->value = x0;
                    if (!up || !down) continue;
                    // Central difference with step h: the error is of order h^2 for a smooth
                    // argument.
                    rate += (*up - *down) / (2.0 * h);
                }
                // the curves cross the pole where the argument moves along
                // them; f jumps unless its poles cancel (tan(u) + sec(u) at
                // u = -pi/2)
                if (std::abs(rate) < 1e-4) continue;
                // The step is relative to y0, so a pole far from zero is not probed inside
                // rounding noise.
                const double e = 1e-6 * std::max(1.0, std::fabs(y0));
                env.front().value = Complex(y0 - e, 0.0);
                const auto below = ce::evaluate(f, env, solution_functions());
                env.front().value = Complex(y0 + e, 0.0);
                const auto above = ce::evaluate(f, env, solution_functions());
                // A value that is not finite beside the pole counts as a jump.
                if (!below || !above || !finite(*below) || !finite(*above)) return true;
                // A relative difference above 1e-4 across a gap of 2e-6 in y marks a discontinuity
                // rather than a steep but continuous change.
                if (std::abs(*above - *below) > 1e-4 * (1.0 + std::abs(*above) + std::abs(*below))) return true;
            }
        }
    }
    return false;
}

// Whether r tends to one finite value as x approaches 0 from both sides, judged from readings at
// 0.1, 0.01, ..., 1e-5 and their negatives.
bool settles_at_zero(Atom r, std::string_view x) {
    if (traverse::any_node(r, [](Atom t) {
            return t.is_fun() && (t.name().name() == "Derivative" || t.name().name() == "Integral");
        }))
        return false;
    ce::Env env = sample_env(r, 0);
    const Symbol xs = Symbol::intern(x);
    // x goes in front, so each step below rewrites only env.front().
    env.insert(env.begin(), {xs, Complex(0.0, 0.0)});
    Complex limit[2];
    double last[2] = {0.0, 0.0};
    for (int side = 0; side < 2; ++side) {
        std::optional<Complex> prev;
        // Starting at infinity lets the first difference pass unconditionally.
        double step = std::numeric_limits<double>::infinity();
        for (int k = 1; k <= 5; ++k) {
            // Reads at 10^-1 down to 10^-5, on the positive side first, then on the negative side.
            env.front().value = Complex((side == 0 ? 1.0 : -1.0) * std::pow(10.0, -k), 0.0);
            const auto v = ce::evaluate(r, env, solution_functions());
            // A value that is not finite near 0, as for 1/x, means r does not settle.
            if (!v || !finite(*v)) return false;
            if (prev) {
                // log(x) steps by log(10) each time, 1/x by ever more; the
                // steps of an analytic r shrink until rounding hides them
                const double d = std::abs(*v - *prev);
                // A difference must either be negligible or at most half the previous one. For
                // log(x) each difference is about 2.3, more than half the last, so the test fails
                // on the third read.
                if (d > 1e-6 * (1.0 + std::abs(*v)) && d > 0.5 * step) return false;
                step = d;
            }
            prev = v;
        }
        // prev always holds the read at 10^-5 here, since each failed read has already returned.
        limit[side] = *prev;
        last[side] = step;
    }
    // sign(x) settles on each side, to different values
    return std::abs(limit[0] - limit[1]) <= 4.0 * (last[0] + last[1]) + 1e-6 * (1.0 + std::abs(limit[0]));
}

}  // namespace zelk_calc::ode::solution_check
