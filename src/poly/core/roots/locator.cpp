// The numeric locator: all complex roots approximated in double precision by
// the Aberth-Ehrlich iteration, the real ones polished in double-double, and
// the final cell of each proved by exact signs at its ends. Descartes' rule of
// signs (or the Sturm count) then proves that no root is missing. Any doubt
// sends the caller to the Sturm bisection, which ends in the same cells.
#include "poly/core/roots/locator.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "core/interrupt.hpp"
#include "domain/double_float.hpp"
#include "poly/core/roots/cells.hpp"
#include "poly/core/roots/fixed_point.hpp"
#include "poly/core/roots/sturm.hpp"

namespace zelk_poly::roots::detail {

namespace {

// Double-double numbers serve to polish roots beyond double precision. Not
// rigorous: their only job is to point at the right cell, which is then proved.
using zelk_domain::double_float::DoubleF64;

// Four points at once: Horner's rule is a chain of dependent operations, and
// four independent chains keep the processor busy. p and p' at x[0..3].
[[gnu::always_inline]] inline void horner_dd4(const DoubleF64* c, std::size_t n, const DoubleF64* x, DoubleF64* p,
                                              DoubleF64* dp) {
    DoubleF64 pv[4], dv[4];
    for (int l = 0; l < 4; ++l) {
        pv[l] = c[n];
        dv[l] = DoubleF64();
    }
    for (std::size_t j = n; j-- > 0;) {
        for (int l = 0; l < 4; ++l) {
            dv[l] = dv[l] * x[l] + pv[l];
            pv[l] = pv[l] * x[l] + c[j];
        }
    }
    for (int l = 0; l < 4; ++l) {
        p[l] = pv[l];
        dp[l] = dv[l];
    }
}

// The product errors come from a fused multiply-add: an instruction where the
// processor has one, else the C library's.
__attribute__((target("fma"))) void horner_dd_fma(const DoubleF64* c, std::size_t n, const DoubleF64* x,
                                                  DoubleF64* p, DoubleF64* dp) {
    horner_dd4(c, n, x, p, dp);
}

void horner_dd_plain(const DoubleF64* c, std::size_t n, const DoubleF64* x, DoubleF64* p, DoubleF64* dp) {
    horner_dd4(c, n, x, p, dp);
}

void horner_dd(const DoubleF64* c, std::size_t n, const DoubleF64* x, DoubleF64* p, DoubleF64* dp) {
    static const bool fma = __builtin_cpu_supports("fma");
    if (fma) horner_dd_fma(c, n, x, p, dp);
    else horner_dd_plain(c, n, x, p, dp);
}

DoubleF64 to_dd(const Integer& c) {
    const double hi = c.to_double();
    if (!std::isfinite(hi)) return DoubleF64(hi, 0.0);
    const Integer rest = c - Integer::from_double(hi);
    auto [s, e] = zelk_domain::double_float::detail::quick_two_sum(hi, rest.to_double());
    return DoubleF64(s, e);
}

// Sign variations of a coefficient list, zeros skipped; odd-degree terms
// negated when `negate_odd` (the variations of p(-x)).
std::size_t coefficient_variations(const std::vector<Integer>& c, bool negate_odd) {
    std::size_t count = 0;
    int previous = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        int s = c[i].sign();
        if (negate_odd && i % 2 == 1) s = -s;
        if (s == 0) continue;
        if (previous != 0 && s != previous) ++count;
        previous = s;
    }
    return count;
}

// Approximations to all complex roots of the polynomial with double
// coefficients a (ascending, a.back() == 1), by the Aberth-Ehrlich iteration;
// nothing when the numbers leave the double range.
std::optional<std::vector<std::complex<double>>> aberth(const std::vector<double>& a) {
    using C = std::complex<double>;
    const std::size_t n = a.size() - 1;
    // Start on a circle about the centroid of the roots, of radius the
    // geometric mean of their distances from it (from the shifted polynomial).
    const double centre = -a[n - 1] / double(n);
    std::vector<double> q(a);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = n - 1; j >= i && j < n; --j) q[j] += centre * q[j + 1];
    }
    double radius = std::pow(std::abs(q[0]), 1.0 / double(n));
    if (!(radius > 0.0) || !std::isfinite(radius)) {
        radius = 0.0;  // a root at the centroid: fall back on Fujiwara's bound
        for (std::size_t i = 1; i <= n; ++i) radius = std::max(radius, std::pow(std::abs(q[n - i]), 1.0 / double(i)));
    }
    if (!(radius > 0.0) || !std::isfinite(radius) || !std::isfinite(centre)) return std::nullopt;
    std::vector<C> z(n);
    std::vector<bool> done(n, false);
    for (std::size_t i = 0; i < n; ++i) z[i] = centre + std::polar(radius, 2.0 * M_PI * double(i) / double(n) + 0.4);
    // Complex arithmetic by hand: the library's division and modulus guard
    // against overflow at a cost that dominates here; the range is checked instead.
    const double eps = std::ldexp(1.0, -52) * 4.0 * double(n);
    std::vector<double> re(n), im(n);
    for (std::size_t i = 0; i < n; ++i) {
        re[i] = z[i].real();
        im[i] = z[i].imag();
    }
    std::size_t open = n;
    for (int sweep = 0; sweep < 200 && open > 0; ++sweep) {
        zelk_core::interrupt::poll();
        for (std::size_t i = 0; i < n; ++i) {
            if (done[i]) continue;
            const double xr = re[i], xi = im[i];
            const double ax = std::sqrt(xr * xr + xi * xi);
            double pr = 1.0, pi = 0.0, dr = 0.0, di = 0.0, bound = 1.0;
            for (std::size_t j = n; j-- > 0;) {
                const double ndr = dr * xr - di * xi + pr, ndi = dr * xi + di * xr + pi;
                dr = ndr;
                di = ndi;
                const double npr = pr * xr - pi * xi + a[j], npi = pr * xi + pi * xr;
                pr = npr;
                pi = npi;
                bound = bound * ax + std::abs(a[j]);
            }
            const double p2 = pr * pr + pi * pi, d2 = dr * dr + di * di;
            if (!std::isfinite(bound * bound) || !std::isfinite(p2) || !std::isfinite(d2) || d2 == 0.0) return std::nullopt;
            if (p2 <= (eps * bound) * (eps * bound)) {
                done[i] = true;
                --open;
                continue;
            }
            // ratio = p / p'
            const double rr = (pr * dr + pi * di) / d2, ri = (pi * dr - pr * di) / d2;
            double sr = 0.0, si = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                const double ur = xr - re[j], ui = xi - im[j];
                const double inv = 1.0 / (ur * ur + ui * ui);
                sr += ur * inv;
                si -= ui * inv;
            }
            // w = ratio / (1 - ratio s)
            const double qr = 1.0 - (rr * sr - ri * si), qi = -(rr * si + ri * sr);
            const double q2 = qr * qr + qi * qi;
            const double wr = (rr * qr + ri * qi) / q2, wi = (ri * qr - rr * qi) / q2;
            if (!std::isfinite(wr) || !std::isfinite(wi)) return std::nullopt;
            re[i] = xr - wr;
            im[i] = xi - wi;
            if (wr * wr + wi * wi <= 1e-30 * (re[i] * re[i] + im[i] * im[i])) {
                done[i] = true;
                --open;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) z[i] = C(re[i], im[i]);
    return z;
}

// Approximations to the real roots of g (integer coefficients, g(0) != 0):
// xs, the derivative there (dps) and whether each settled (1), gave up (2) or
// ran out of sweeps (0). Nothing when the numbers leave the double range.
struct RealApproximations {
    std::vector<DoubleF64> xs, dps;
    std::vector<char> settled;
};

// g divided by its leading coefficient, in doubles; nothing when the
// coefficients span too many binades for that.
std::optional<std::vector<double>> monic_doubles(const std::vector<Integer>& g) {
    const std::size_t n = g.size() - 1;
    std::vector<double> a(n + 1);
    std::int64_t lead_exp = 0;
    const double lead = g[n].to_double_2exp(lead_exp);
    for (std::size_t i = 0; i <= n; ++i) {
        if (g[i].is_zero()) continue;
        std::int64_t e = 0;
        const double m = g[i].to_double_2exp(e);
        const std::int64_t shift = e - lead_exp;
        if (shift > 900 || shift < -900) return std::nullopt;
        a[i] = std::ldexp(m / lead, static_cast<int>(shift));
    }
    a[n] = 1.0;
    return a;
}

// g'(x) when double precision already pins the root near x down to a small
// part of a cell (the value with its rounding bound is small beside g'),
// from the high parts gh of g's coefficients; nothing otherwise.
std::optional<double> pinned_by_doubles(const std::vector<double>& gh, double x, double cell_width) {
    const std::size_t n = gh.size() - 1;
    const double ax = std::abs(x);
    double ph = gh[n], dh = 0.0, bp = std::abs(gh[n]), bd = 0.0;
    for (std::size_t j = n; j-- > 0;) {
        dh = dh * x + ph;
        bd = bd * ax + bp;
        ph = ph * x + gh[j];
        bp = bp * ax + std::abs(gh[j]);
    }
    const double noise = 1e-15 * double(n + 1);
    if (std::isfinite(bp) && std::isfinite(bd) && std::abs(dh) > 4.0 * noise * bd &&
        (std::abs(ph) + noise * bp) <= cell_width * 1e-3 * 0.5 * std::abs(dh)) {
        return dh;
    }
    return std::nullopt;
}

std::optional<RealApproximations> approximate_real_roots(const std::vector<Integer>& g, double cell_width) {
    const std::size_t n = g.size() - 1;
    std::optional<std::vector<double>> a = monic_doubles(g);
    if (!a) return std::nullopt;
    std::optional<std::vector<std::complex<double>>> z = aberth(*a);
    if (!z) return std::nullopt;
    std::vector<DoubleF64> gd(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        gd[i] = to_dd(g[i]);
        if (!std::isfinite(gd[i].hi)) return std::nullopt;
    }
    // The candidates for real roots, polished together by the Aberth
    // iteration on the real line in double-double arithmetic: each one is
    // kept away from the others, so two do not settle on the same root.
    RealApproximations r;
    std::vector<DoubleF64>& xs = r.xs;
    for (const std::complex<double>& root : *z) {
        if (std::abs(root.imag()) <= 0.5 * std::abs(root)) xs.push_back(DoubleF64(root.real(), 0.0));
    }
    const std::size_t m = xs.size();
    std::vector<double> gh(n + 1);
    for (std::size_t i = 0; i <= n; ++i) gh[i] = gd[i].hi;
    r.dps.resize(m);
    r.settled.assign(m, 0);
    std::vector<DoubleF64>& dps = r.dps;
    std::vector<char>& settled = r.settled;
    std::vector<DoubleF64> vals(m);
    std::size_t open = m;
    for (int sweep = 0; sweep < 40 && open > 0; ++sweep) {
        zelk_core::interrupt::poll();
        if (sweep == 0) {
            // Roots that double precision already pins down need no more.
            for (std::size_t i = 0; i < m; ++i) {
                if (std::optional<double> dh = pinned_by_doubles(gh, xs[i].hi, cell_width)) {
                    dps[i] = DoubleF64(*dh, 0.0);
                    settled[i] = 1;
                    --open;
                }
            }
        }
        std::vector<std::size_t> todo;
        for (std::size_t i = 0; i < m; ++i) {
            if (!settled[i]) todo.push_back(i);
        }
        for (std::size_t b = 0; b < todo.size(); b += 4) {
            DoubleF64 x4[4], p4[4], d4[4];
            for (std::size_t l = 0; l < 4; ++l) x4[l] = xs[todo[std::min(b + l, todo.size() - 1)]];
            horner_dd(gd.data(), n, x4, p4, d4);
            for (std::size_t l = 0; l < 4 && b + l < todo.size(); ++l) {
                vals[todo[b + l]] = p4[l];
                dps[todo[b + l]] = d4[l];
            }
        }
        for (std::size_t i : todo) {
            const DoubleF64 x = xs[i];
            const DoubleF64 p = vals[i], dp = dps[i];
            if (p.hi == 0.0) {
                settled[i] = 1;
                --open;
                continue;
            }
            if (dp.hi == 0.0 || !std::isfinite(dp.hi) || !std::isfinite(p.hi)) {
                settled[i] = 2;  // given up
                --open;
                continue;
            }
            // The step is small beside x: double precision serves for it.
            const double ratio = (p.hi + p.lo) / (dp.hi + dp.lo);
            double s = 0.0, nearest = INFINITY;
            for (std::size_t j = 0; j < m; ++j) {
                if (j == i || xs[j].hi == x.hi) continue;
                const double u = x.hi - xs[j].hi;
                s += 1.0 / u;
                nearest = std::min(nearest, std::abs(u));
            }
            const double step = ratio / (1.0 - ratio * s);
            if (!std::isfinite(step)) {
                settled[i] = 2;
                --open;
                continue;
            }
            xs[i] = x - DoubleF64(step, 0.0);
            // Near a simple root the error after a step is about step^2 |p''/2p'|, and
            // |p''/p'| is at most about 2n / (distance to the nearest other root).
            const double tolerance = cell_width * 1e-3;
            if (std::abs(step) <= tolerance ||
                (std::abs(step) <= 1e-3 * nearest && double(n) * step * step <= tolerance * nearest)) {
                settled[i] = 1;
                --open;
            }
        }
    }
    return r;
}

// The index j of the cell (origin + j w, origin + (j + 1) w] / 2^level of the
// final grid (w = 2B) that holds the root near x, where g has the sign sigma
// just above the root: guessed from x, then proved or corrected by signs.
template <class SignOfG>
std::optional<Integer> proved_cell(const DoubleF64& x, int sigma, const Integer& origin, const Integer& w,
                                   const Integer& cells, std::uint32_t level, const SignOfG& sign_of_g) {
    Integer num = Integer::from_double_2exp(x.hi, level);
    num += Integer::from_double_2exp(x.lo, level);
    Integer j = Integer::cdiv(num - origin, w);
    j -= Integer(1);
    for (int walk = 0; walk < 4; ++walk) {
        if (j < Integer(0) || j >= cells) break;
        const Integer left = origin + j * w;
        const Integer right = left + w;
        const int s_right = sign_of_g(right);
        if (s_right != 0 && s_right != sigma) {
            j += Integer(1);
            continue;
        }
        const int s_left = sign_of_g(left);
        if (s_left == 0 || s_left == sigma) {
            j -= Integer(1);
            continue;
        }
        return j;  // g changes sign on (left, right] or vanishes at right
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<RootInterval>> located_roots(const QPoly& poly,
                                                       const std::function<std::size_t()>& distinct_real_roots) {
    const std::vector<Rational>& coeffs = poly.coeffs;
    // Integer coefficients, and the Cauchy bound and final level of the bisection.
    std::vector<Integer> f = cleared_numerators(coeffs);
    Integer b = cauchy_bound(coeffs);
    Integer two_b = b + b;
    const std::uint64_t level64 = (two_b * Integer(10000000000LL)).bits();
    if (level64 > 4000) return std::nullopt;
    const std::uint32_t level = static_cast<std::uint32_t>(level64);
    Integer origin = -b;
    origin <<= level;  // numerator of -B at the final level

    // g: f without its roots at zero.
    std::size_t zeros = 0;
    while (f[zeros].is_zero()) ++zeros;
    std::vector<Integer> g(f.begin() + static_cast<std::ptrdiff_t>(zeros), f.end());
    const std::size_t n = g.size() - 1;
    const std::size_t v_plus = coefficient_variations(g, false), v_minus = coefficient_variations(g, true);
    if (n > 400) return std::nullopt;

    Integer cells(1);
    cells <<= level;
    Integer zero_cell(1);
    zero_cell <<= level - 1;
    zero_cell -= Integer(1);  // the cell (-2B, 0]
    std::vector<Integer> found;  // cell indices, proved to hold a root of g
    if (v_plus + v_minus > 0) {
        const double cell_width = dyadic_to_double(two_b, level);
        std::optional<RealApproximations> approx = approximate_real_roots(g, cell_width);
        if (!approx) return std::nullopt;
        const std::size_t m = approx->xs.size();
        double max_abs = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            if (approx->settled[i] == 1) max_abs = std::max(max_abs, std::abs(approx->xs[i].hi));
        }
        const FixedHorner fixed(g, level, max_abs + 1.0);
        auto sign_of_g = [&](const Integer& end) {
            const double abs_x = std::abs(dyadic_to_double(end, level));
            if (std::optional<int> s = fixed.sign_at(end, abs_x)) return *s;
            return homogeneous_value(g, end, level).sign();
        };
        for (std::size_t i = 0; i < m; ++i) {
            const DoubleF64 dp = approx->dps[i];
            if (approx->settled[i] != 1 || dp.hi == 0.0) continue;
            const int sigma = dp.hi > 0.0 ? 1 : -1;  // the sign of g just above the root
            std::optional<Integer> j = proved_cell(approx->xs[i], sigma, origin, two_b, cells, level, sign_of_g);
            if (!j) continue;
            if (std::find(found.begin(), found.end(), *j) == found.end()) found.push_back(std::move(*j));
        }
    }
    // Each proved cell holds a root; as many cells on each side as Descartes'
    // bound allows leaves room for no other root, nor for a repeated one.
    // Failing that, as many cells in all as the Sturm sequence counts distinct
    // real roots leaves room for no other root.
    std::size_t positive = 0, negative = 0;
    for (const Integer& j : found) {
        if (j > zero_cell) ++positive;
        else ++negative;
        if (zeros > 0 && j == zero_cell) return std::nullopt;  // shares the cell of 0
    }
    if ((positive != v_plus || negative != v_minus) && distinct_real_roots() != found.size() + (zeros > 0 ? 1 : 0)) {
        return std::nullopt;
    }
    if (zeros > 0) found.push_back(zero_cell);
    std::sort(found.begin(), found.end(), [](const Integer& u, const Integer& v) { return u > v; });
    std::vector<RootInterval> out;
    out.reserve(found.size());
    for (const Integer& j : found) {
        Integer left = origin + j * two_b;
        Integer right = left + two_b;
        out.push_back(make_interval(std::move(left), std::move(right), level));
    }
    return out;
}

}  // namespace zelk_poly::roots::detail
