#include "poly/groebner/hilbert.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <numeric>
#include <string>

#include "core/error.hpp"

namespace zelk_poly::groebner::hilbert {

using zelk_poly::sparse::add_exponents;

namespace {

// ---- Exact coefficients with a 64-bit fast path ----

// Thrown when a 64-bit coefficient would leave its range; the whole
// numerator is then computed again with Integer.
struct Wide {};

inline std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) [[unlikely]] throw Wide{};
    return r;
}
inline std::int64_t minus(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) [[unlikely]] throw Wide{};
    return r;
}
inline Integer plus(const Integer& a, const Integer& b) { return a + b; }
inline Integer minus(const Integer& a, const Integer& b) { return a - b; }
inline bool is_zero(std::int64_t a) { return a == 0; }
inline bool is_zero(const Integer& a) { return a.is_zero(); }

// A polynomial in t: (exponent, coefficient), ascending, no zero coefficient.
template <class C>
using Series = std::vector<std::pair<std::uint64_t, C>>;

// a + t^shift * sign * b, merged.
template <class C>
Series<C> merge(const Series<C>& a, const Series<C>& b, std::uint64_t shift, bool negate) {
    Series<C> r;
    r.reserve(a.size() + b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const std::uint64_t eb = j < b.size() ? add_exponents(b[j].first, shift) : 0;
        if (j == b.size() || (i < a.size() && a[i].first < eb)) {
            r.push_back(a[i++]);
        } else if (i == a.size() || eb < a[i].first) {
            r.emplace_back(eb, negate ? minus(C{}, b[j].second) : b[j].second);
            ++j;
        } else {
            C c = negate ? minus(a[i].second, b[j].second) : plus(a[i].second, b[j].second);
            if (!is_zero(c)) r.emplace_back(eb, std::move(c));
            ++i, ++j;
        }
    }
    return r;
}

// ---- Monomial ideals by their minimal generators ----

// k generators of n entries each, stored row after row.
struct Ideal {
    std::size_t n = 0;
    std::size_t k = 0;
    std::vector<std::uint64_t> e;

    const std::uint64_t* row(std::size_t g) const { return e.data() + g * n; }
    std::uint64_t degree(std::size_t g) const {
        std::uint64_t d = 0;
        for (std::size_t v = 0; v < n; ++v) d = add_exponents(d, row(g)[v]);
        return d;
    }
    void push(const std::uint64_t* r) {
        e.insert(e.end(), r, r + n);
        ++k;
    }
};

bool divides(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
    for (std::size_t v = 0; v < n; ++v) {
        if (a[v] > b[v]) return false;
    }
    return true;
}

// Drops every generator that another one divides (and repeats).
Ideal minimalize(const Ideal& in) {
    std::vector<std::uint64_t> deg(in.k);
    std::vector<std::size_t> order(in.k);
    for (std::size_t g = 0; g < in.k; ++g) deg[g] = in.degree(g);
    std::iota(order.begin(), order.end(), 0);
    // A divisor has a smaller degree or is equal, so it is kept first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return deg[a] < deg[b]; });
    Ideal out{in.n, 0, {}};
    out.e.reserve(in.e.size());
    for (std::size_t g : order) {
        const std::uint64_t* r = in.row(g);
        bool redundant = false;
        for (std::size_t h = 0; h < out.k && !redundant; ++h) redundant = divides(out.row(h), r, in.n);
        if (!redundant) out.push(r);
    }
    return out;
}

// N(t) of the quotient by a minimal monomial ideal, by the pivot recursion
//   N(M) = N(M + <p>) + t^deg(p) N(M : p),  p = x_v^a,
// after splitting off the generators that share no variable with the rest
// (each contributes a factor 1 - t^deg). N does not depend on unused
// variables, so they are dropped as they appear.
template <class C>
Series<C> numerator(Ideal m) {
    if (m.k == 0) return {{0, C{1}}};
    std::vector<std::size_t> uses(m.n, 0);
    for (std::size_t g = 0; g < m.k; ++g) {
        bool unit = true;
        for (std::size_t v = 0; v < m.n; ++v) {
            if (m.row(g)[v] != 0) ++uses[v], unit = false;
        }
        if (unit) return {};  // minimal, so 1 is the only generator
    }

    std::vector<std::uint64_t> lone_degrees;
    Ideal rest{0, 0, {}};
    std::vector<std::size_t> used;
    for (std::size_t v = 0; v < m.n; ++v) {
        if (uses[v] != 0) used.push_back(v);
    }
    rest.n = used.size();
    for (std::size_t g = 0; g < m.k; ++g) {
        const std::uint64_t* r = m.row(g);
        bool lone = true;
        for (std::size_t v : used) {
            if (r[v] != 0 && uses[v] > 1) lone = false;
        }
        if (lone) {
            lone_degrees.push_back(m.degree(g));
            continue;
        }
        for (std::size_t v : used) rest.e.push_back(r[v]);
        ++rest.k;
    }

    Series<C> result;
    if (rest.k == 0) {
        result = {{0, C{1}}};
    } else {
        // Pivot on the variable in most generators (at least two share it),
        // at a lower median of its exponents: below the largest one, so p is
        // not in the ideal and both branches shrink.
        std::size_t best = 0, best_uses = 0;
        for (std::size_t v = 0; v < m.n; ++v) {
            if (uses[v] > best_uses) best = v, best_uses = uses[v];
        }
        const std::size_t pv = static_cast<std::size_t>(std::find(used.begin(), used.end(), best) - used.begin());
        std::vector<std::uint64_t> exps;
        for (std::size_t g = 0; g < rest.k; ++g) {
            if (rest.row(g)[pv] != 0) exps.push_back(rest.row(g)[pv]);
        }
        auto mid = exps.begin() + static_cast<std::ptrdiff_t>((exps.size() - 1) / 2);
        std::nth_element(exps.begin(), mid, exps.end());
        const std::uint64_t a = *mid;

        // M + <p>: the generators p does not divide, and p; still minimal.
        Ideal sum{rest.n, 0, {}};
        Ideal quotient{rest.n, 0, {}};
        sum.e.reserve(rest.e.size() + rest.n);
        quotient.e.reserve(rest.e.size());
        for (std::size_t g = 0; g < rest.k; ++g) {
            const std::uint64_t* r = rest.row(g);
            if (r[pv] < a) sum.push(r);
            quotient.push(r);
            std::uint64_t& x = quotient.e[quotient.e.size() - rest.n + pv];
            x = x > a ? x - a : 0;
        }
        std::vector<std::uint64_t> p(rest.n, 0);
        p[pv] = a;
        sum.push(p.data());

        result = numerator<C>(std::move(sum));
        Series<C> q = numerator<C>(minimalize(quotient));
        result = merge(result, q, a, false);
    }
    for (std::uint64_t d : lone_degrees) result = merge(result, result, d, true);
    return result;
}

// The Taylor coefficients of N at t = 1: [s^i] N(1 + s) = sum of c_j C(j, i).
// Returns the first i < n_vars with a nonzero value, or n_vars and its value.
std::pair<std::uint64_t, Integer> order_at_one(const HilbertSeries& hs) {
    std::vector<Integer> binom(hs.terms.size(), Integer(1));  // C(j, i)
    for (std::uint64_t i = 0;; ++i) {
        Integer value;
        for (std::size_t t = 0; t < hs.terms.size(); ++t) value.add_mul(hs.terms[t].second, binom[t]);
        if (!value.is_zero() || i >= hs.n_vars) return {i, value};
        for (std::size_t t = 0; t < hs.terms.size(); ++t) {
            const std::uint64_t j = hs.terms[t].first;
            binom[t] = j > i ? Integer::divexact(binom[t] * Integer(j - i), Integer(i + 1)) : Integer(0);
        }
    }
}

}  // namespace

HilbertSeries hilbert_series(std::span<const ExponentVector> monomials, std::uint64_t n_vars) {
    HilbertSeries hs{{}, n_vars};
    Ideal m{static_cast<std::size_t>(n_vars), 0, {}};
    m.e.reserve(monomials.size() * n_vars);
    for (const ExponentVector& e : monomials) {
        ZELK_ASSERT(e.size() == n_vars, "exponent vector must have length " + std::to_string(n_vars));
        m.push(e.data());
    }
    m = minimalize(m);
    try {
        for (auto& [j, c] : numerator<std::int64_t>(m)) hs.terms.emplace_back(j, Integer(c));
    } catch (const Wide&) {
        hs.terms = numerator<Integer>(std::move(m));
    }
    return hs;
}

HilbertSeries hilbert_series_by_subsets(std::span<const ExponentVector> monomials, std::uint64_t n_vars) {
    const std::size_t k = monomials.size();
    ZELK_ASSERT(k < 64, "subset enumeration takes fewer than 64 monomials");
    std::map<std::uint64_t, std::int64_t> counts;
    ExponentVector lcm(n_vars);
    for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << k); ++mask) {
        std::fill(lcm.begin(), lcm.end(), 0);
        for (std::size_t j = 0; j < k; ++j) {
            if (!(mask >> j & 1)) continue;
            ZELK_ASSERT(monomials[j].size() == n_vars, "exponent vector must have length " + std::to_string(n_vars));
            for (std::size_t v = 0; v < n_vars; ++v) lcm[v] = std::max(lcm[v], monomials[j][v]);
        }
        std::uint64_t deg = 0;
        for (std::uint64_t x : lcm) deg = add_exponents(deg, x);
        counts[deg] += std::popcount(mask) % 2 ? 1 : -1;
    }
    counts[0] -= 1;  // the empty subset
    HilbertSeries hs{{}, n_vars};
    for (const auto& [deg, c] : counts) {
        if (c != 0) hs.terms.emplace_back(deg, Integer(-c));
    }
    return hs;
}

std::vector<Integer> HilbertSeries::numerator() const {
    const std::uint64_t deg = numerator_degree();
    if (deg > (std::uint64_t{1} << 24)) {
        throw zelk_core::OverflowError("Hilbert series numerator of degree " + std::to_string(deg) +
                                       " is too large to list");
    }
    std::vector<Integer> dense(deg + 1);
    for (const auto& [j, c] : terms) dense[j] = c;
    return dense;
}

std::uint64_t dimension(const HilbertSeries& hs) { return hs.n_vars - order_at_one(hs).first; }

Integer degree(const HilbertSeries& hs) {
    auto [k, value] = order_at_one(hs);
    return k % 2 ? -value : value;
}

Integer hilbert_function(const HilbertSeries& hs, std::uint64_t d) {
    const std::uint64_t n = hs.n_vars;
    Integer h;
    for (const auto& [j, c] : hs.terms) {
        if (j > d) break;
        const std::uint64_t m = d - j;
        if (n == 0) {
            if (m == 0) h += c;
            continue;
        }
        // C(m + n - 1, n - 1) = C(m + n - 1, m), in min(m, n - 1) exact steps.
        const std::uint64_t steps = std::min(m, n - 1);
        const Integer top = Integer(m) + Integer(n - 1) - Integer(steps);
        Integer binom(1);
        for (std::uint64_t i = 1; i <= steps; ++i) binom = Integer::divexact(binom * (top + Integer(i)), Integer(i));
        h.add_mul(c, binom);
    }
    return h;
}

std::uint64_t HilbertSeries::dimension() const { return hilbert::dimension(*this); }
Integer HilbertSeries::degree() const { return hilbert::degree(*this); }
Integer HilbertSeries::hilbert_function(std::uint64_t d) const { return hilbert::hilbert_function(*this, d); }

}  // namespace zelk_poly::groebner::hilbert
