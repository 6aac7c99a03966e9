#include "poly/ideal/solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/small_vector.hpp"

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/hilbert.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/zero_dim.hpp"
#include "poly/core/roots.hpp"

namespace zelk_poly::ideal {

using zelk_poly::sparse::RationalDomain;

namespace {

constexpr const char* kCoefficientOverflow = "coefficient overflow while substituting a root";

// m_n 2^e_n / (m_d 2^e_d) with both mantissas in [0.5, 1): no overflow on
// the way, only in the result (to inf or 0).
double to_double(const Integer& n, const Integer& d, std::int64_t shift = 0) {
    std::int64_t en = 0;
    std::int64_t ed = 0;
    const double mn = n.to_double_2exp(en);
    const double md = d.to_double_2exp(ed);
    const std::int64_t e = std::clamp<std::int64_t>(en - ed - shift, -4000, 4000);
    return std::ldexp(mn / md, static_cast<int>(e));
}

double to_double(const Rational& r) { return to_double(r.numer(), r.denom()); }

// The finite double x as the dyadic rational it is.
Rational exact_value(double x) {
    if (x == 0.0) return Rational(0);
    int e = 0;
    const double m = std::frexp(x, &e);
    Integer mantissa = Integer::from_double(std::ldexp(m, 53));
    Integer power(1);
    const int shift = e - 53;
    power <<= static_cast<std::uint32_t>(shift < 0 ? -shift : shift);
    return shift < 0 ? Rational(mantissa, power) : Rational(mantissa * power);
}

// The coefficients scaled by one power of two so that the largest is near 1:
// signs and ratios survive even when the values leave the double range.
std::vector<double> scaled_coefficients(const QPoly& u) {
    std::int64_t top = INT64_MIN;
    std::vector<std::pair<Integer, Integer>> parts;
    parts.reserve(u.coeffs.size());
    for (const Rational& c : u.coeffs) {
        parts.emplace_back(c.numer(), c.denom());
        if (c.is_zero()) continue;
        std::int64_t en = 0;
        std::int64_t ed = 0;
        parts.back().first.to_double_2exp(en);
        parts.back().second.to_double_2exp(ed);
        top = std::max(top, en - ed);
    }
    std::vector<double> out;
    out.reserve(parts.size());
    for (const auto& [n, d] : parts) out.push_back(n.is_zero() ? 0.0 : to_double(n, d, top));
    return out;
}

// p(x) and the sum of the magnitudes of its terms (the scale of the rounding error).
std::pair<double, double> horner(const std::vector<double>& c, double x) {
    double v = 0.0;
    double m = 0.0;
    const double ax = std::fabs(x);
    for (std::size_t i = c.size(); i-- > 0;) {
        v = v * x + c[i];
        m = m * ax + std::fabs(c[i]);
    }
    return {v, m};
}

// Below this the sign of a Horner value is rounding noise.
bool drowned(std::pair<double, double> value) { return std::fabs(value.first) <= 1e-15 * value.second; }

double refine(const std::vector<double>& c, double lo, double hi) {
    if (horner(c, hi).first == 0.0) return hi;
    const auto at_lo = horner(c, lo);
    if (drowned(at_lo)) return lo;
    const bool lo_negative = at_lo.first < 0.0;
    while (hi - lo > 1e-14) {
        const double m = (lo + hi) * 0.5;
        // Past 2^6 adjacent doubles are further apart than 1e-14.
        if (!(lo < m && m < hi)) break;
        const auto at_m = horner(c, m);
        if (drowned(at_m)) return m;
        if ((at_m.first < 0.0) != lo_negative) hi = m;
        else lo = m;
    }
    return (lo + hi) * 0.5;
}

// A coordinate: the double handed out and an exact value substitutions use.
struct Root {
    double value;
    Rational exact;
};

// floor(r 2^k) for a finite double r.
Integer scaled_floor(double r, std::uint32_t k) {
    const Rational v = exact_value(r);
    Integer unit(1);
    unit <<= k;
    return Integer::fdiv(v.numer() * unit, v.denom());
}

// The coefficients of u times the lcm of their denominators.
std::vector<Integer> cleared(const QPoly& u) {
    Integer l(1);
    for (const Rational& c : u.coeffs) l = Integer::lcm(l, c.denom());
    std::vector<Integer> out;
    out.reserve(u.coeffs.size());
    for (const Rational& c : u.coeffs) out.push_back(c.numer() * Integer::divexact(l, c.denom()));
    return out;
}

// The root of the square-free s in its isolating interval to about 200
// significant bits: Newton steps from the double estimate r on the grid
// 2^-k, in integers (homogeneous values, no gcds), each kept inside the
// bracket and replaced by the midpoint when it would leave it. Levels below
// then see their coefficients as they are, not through the rounding of r:
// near a close pair of roots that rounding is amplified.
Rational polish(const std::vector<Integer>& c, const std::vector<Integer>& dc,
                const zelk_poly::roots::RootInterval& iv, double r) {
    using zelk_poly::roots::homogeneous_value;
    int e = 0;
    // A root past the double range starts from the bracket's midpoint.
    if (!std::isfinite(r)) r = 0.0;
    std::frexp(r, &e);
    const std::uint32_t k = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::clamp(200 - e, 64, 4000)),
                                                    iv.exponent);
    Integer unit(1);
    unit <<= k;
    Integer lo = iv.lo_num;
    lo <<= k - iv.exponent;
    Integer hi = iv.hi_num;
    hi <<= k - iv.exponent;
    if (homogeneous_value(c, hi, k).is_zero()) return Rational(hi, unit);
    const int lo_sign = homogeneous_value(c, lo, k).sign();
    const auto midpoint = [&] { return Integer::fdiv(lo + hi, Integer(2)); };
    Integer x = scaled_floor(r, k);
    if (!(lo < x && x < hi)) x = midpoint();
    for (int step = 0; step < 4 * 4000; ++step) {
        // Each step evaluates two polynomials at k-bit points.
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(2 * c.size()));
        const Integer value = homogeneous_value(c, x, k);
        if (value.is_zero()) break;
        (value.sign() == lo_sign ? lo : hi) = x;
        if (hi - lo <= Integer(1)) break;
        // value / slope is 2^k s(x) / s'(x): the step in grid units.
        const Integer slope = homogeneous_value(dc, x, k);
        Integer next = slope.is_zero() ? midpoint() : x - Integer::fdiv(value, slope);
        if (!(lo < next && next < hi)) next = midpoint();
        const bool settled = (next - x).abs() <= Integer(1);
        x = std::move(next);
        if (settled) break;
    }
    return Rational(x, unit);
}

// The distinct real roots of u, in the order of their isolating intervals
// (descending); with `precise`, exact values to about 200 bits.
std::vector<Root> real_roots(const QPoly& u, bool precise) {
    if (u.degree() < 1) return {};
    const QPoly s = square_free_part(u);
    if (s.degree() == 1) {
        const Rational r = -s.coeffs[0] / s.coeffs[1];
        return {Root{to_double(r), r}};
    }
    const std::vector<double> c = scaled_coefficients(s);
    std::vector<Integer> ci;
    std::vector<Integer> dci;
    if (precise) {
        ci = cleared(s);
        for (std::size_t i = 1; i < ci.size(); ++i) dci.push_back(ci[i] * Integer(static_cast<std::uint64_t>(i)));
    }
    std::vector<Root> roots;
    for (const auto& iv : s.isolate_real_roots()) {
        const double r = refine(c, iv.lo, iv.hi);
        if (!precise) {
            roots.push_back(Root{r, exact_value(r)});
            continue;
        }
        Rational x = polish(ci, dci, iv, r);
        roots.push_back(Root{to_double(x), std::move(x)});
    }
    return roots;
}

// One term of a candidate with its coefficient as a double: c x_var^e_var
// times the powers of later variables in `later`.
struct Term {
    double c;
    std::uint64_t e_var;
    boost::container::small_vector<std::pair<std::size_t, std::uint64_t>, 4> later;
};

struct Candidate {
    const QPolynomial* poly;
    std::uint64_t degree;
    // Free of later variables: its roots are the same on every branch.
    bool exact;
    std::vector<Term> terms;
    std::optional<std::vector<Root>> roots;
};

// c times the known values raised to their powers.
double term_value(const Term& t, const std::vector<double>& point) {
    double v = t.c;
    for (const auto& [j, e] : t.later) v *= std::pow(point[j], static_cast<double>(e));
    return v;
}

class Solver {
public:
    Solver(std::span<const QPolynomial> basis, std::size_t top) : levels_(top + 1) {
        for (std::size_t var = 0; var <= top; ++var) {
            for (const QPolynomial& g : basis) {
                const std::uint64_t degree = g.degree_in(var);
                if (degree == 0 || mentions_earlier(g, var)) continue;
                levels_[var].push_back(candidate(g, var, degree));
            }
        }
    }

    // Every real point over point[var + 1 ..], each listing x_0 .. x_var.
    void solve(std::size_t var, std::vector<double>& point, std::vector<Rational>& exact,
               std::vector<RealSolution>& out) {
        Candidate* chosen = choose(var, point);
        if (chosen == nullptr) return;
        const std::vector<Root> roots =
            chosen->exact ? cached_roots(*chosen, var) : substituted_roots(*chosen, var, exact);
        for (const Root& r : roots) {
            zelk_core::interrupt::poll();
            point[var] = r.value;
            exact[var] = r.exact;
            if (var == 0) {
                out.push_back(RealSolution{std::vector<double>(point.begin(), point.begin() + levels_.size()), 1});
            } else {
                solve(var - 1, point, exact, out);
            }
        }
    }

private:
    static bool mentions_earlier(const QPolynomial& g, std::size_t var) {
        for (const auto& [e, c] : g.terms()) {
            for (std::size_t j = 0; j < var; ++j) {
                if (e[j] != 0) return true;
            }
        }
        return false;
    }

    static Candidate candidate(const QPolynomial& g, std::size_t var, std::uint64_t degree) {
        Candidate cand{&g, degree, true, {}, std::nullopt};
        cand.terms.reserve(g.size());
        for (const auto& [e, c] : g.terms()) {
            Term t{to_double(c), e[var], {}};
            for (std::size_t j = var + 1; j < e.size(); ++j) {
                if (e[j] != 0) t.later.emplace_back(j, e[j]);
            }
            if (!t.later.empty()) cand.exact = false;
            cand.terms.push_back(std::move(t));
        }
        return cand;
    }

    // The first candidate whose leading coefficient in x_var survives at the
    // point; a pure power of x_var always does.
    Candidate* choose(std::size_t var, const std::vector<double>& point) {
        for (Candidate& cand : levels_[var]) {
            if (cand.exact) return &cand;
            double value = 0.0;
            double size = 0.0;
            for (const Term& t : cand.terms) {
                if (t.e_var != cand.degree) continue;
                const double v = term_value(t, point);
                value += v;
                size += std::fabs(v);
            }
            if (std::fabs(value) > 1e-10 * size) return &cand;
        }
        return nullptr;
    }

    std::vector<Root> cached_roots(Candidate& cand, std::size_t var) {
        if (!cand.roots) cand.roots = real_roots(extract_univariate(*cand.poly, var), true);
        return *cand.roots;
    }

    // The coefficients in x_var are summed exactly at the coordinates' exact
    // values and rounded once: a lex basis is often ill-conditioned (large
    // coefficients that cancel at the point), and double sums would lose the
    // digits the next level needs.
    static std::vector<Root> substituted_roots(const Candidate& cand, std::size_t var,
                                               const std::vector<Rational>& exact) {
        std::vector<Rational> sums(cand.degree + 1);
        for (const auto& [e, c] : cand.poly->terms()) {
            Rational v = c;
            for (std::size_t j = var + 1; j < e.size(); ++j) {
                if (e[j] != 0) v *= exact[j].pow_u64(e[j]);
            }
            sums[e[var]] += v;
        }
        std::vector<Rational> coeffs;
        coeffs.reserve(sums.size());
        for (const Rational& c : sums) coeffs.push_back(rational_from_double(to_double(c)));
        return real_roots(QPoly::from_coeffs(std::move(coeffs), RationalDomain{}), false);
    }

    std::vector<std::vector<Candidate>> levels_;
};

}  // namespace

Rational rational_from_double(double c) {
    if (!std::isfinite(c)) throw zelk_core::OverflowError(kCoefficientOverflow);
    if (c == 0.0) return Rational(0);
    const double a = std::fabs(c);
    const double a0 = std::floor(a);
    Integer h = Integer::from_double(a0);
    Integer h_prev(1);
    Integer k(1);
    Integer k_prev(0);
    const Integer limit(1000000);
    double frac = a - a0;
    for (int step = 0; step < 50; ++step) {
        if (std::fabs(frac) < 1e-12) break;
        const double x = 1.0 / frac;
        const double ai = std::floor(x);
        const Integer q = Integer::from_double(ai);
        Integer h_next = q * h + h_prev;
        Integer k_next = q * k + k_prev;
        h_prev = std::exchange(h, std::move(h_next));
        k_prev = std::exchange(k, std::move(k_next));
        if (k > limit) break;
        frac = x - ai;
    }
    Rational r(h, k);
    return c < 0 ? -r : r;
}

double refine_root(const QPoly& u, double lo, double hi) {
    return refine(scaled_coefficients(square_free_part(u)), lo, hi);
}

std::vector<RealSolution> solve_recursive(std::span<const QPolynomial> basis, std::size_t var,
                                          std::span<const double> fixed) {
    if (basis.empty()) return {};
    const std::uint64_t n = basis.front().n_vars();
    ZELK_ASSERT(var < n, "solve_recursive: variable out of range");
    std::vector<double> point(n, 0.0);
    std::vector<Rational> exact(n);
    for (std::size_t i = 0; i < fixed.size() && var + 1 + i < n; ++i) {
        point[var + 1 + i] = fixed[i];
        if (!std::isfinite(fixed[i])) throw zelk_core::OverflowError(kCoefficientOverflow);
        exact[var + 1 + i] = exact_value(fixed[i]);
    }
    Solver solver(basis, var);
    std::vector<RealSolution> out;
    solver.solve(var, point, exact, out);
    return out;
}

PolynomialSystemSolution solve_polynomial_system(std::span<const QPolynomial> equations,
                                                 GroebnerAlgorithm algorithm) {
    using Kind = PolynomialSystemSolution::Kind;
    PolynomialSystemSolution result;
    if (equations.empty()) return result;
    std::vector<QPolynomial> g = algorithm == GroebnerAlgorithm::Auto
                                     ? reduced_basis(equations)
                                     : zelk_poly::groebner::groebner_basis(equations, algorithm).polys;
    if (g.size() == 1 && g.front().total_degree() == 0) {
        result.kind = Kind::Empty;
        return result;
    }
    if (!is_zero_dimensional(g)) {
        result.basis = std::move(g);
        return result;
    }
    result.kind = Kind::ZeroDimensional;
    result.vector_space_dimension = zelk_poly::groebner::hilbert::hilbert_series(g).degree();
    const std::uint64_t n = g.front().n_vars();
    if (n == 0) {
        result.solutions.push_back(RealSolution{});
        return result;
    }
    // The smallest leading monomial is a power of x_{n-1}: when that element
    // is square-free with as many roots as the quotient has dimensions, x_{n-1}
    // separates the points and the ideal is its own radical.
    const QPoly last = extract_univariate(g.front(), n - 1);
    const bool shape = Integer(static_cast<std::uint64_t>(last.degree())) == result.vector_space_dimension &&
                       square_free_part(last).degree() == last.degree();
    const std::vector<QPolynomial> radical = shape ? std::move(g) : radical_zero_dim(g);
    result.solutions = solve_recursive(radical, n - 1);
    return result;
}

}  // namespace zelk_poly::ideal
