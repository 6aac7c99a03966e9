#include "poly/groebner/hilbert.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <numeric>
#include <string>

#include "core/small_vector.hpp"

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_poly::groebner::hilbert {

using boost::container::small_vector;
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

// Two variables: the minimal generators sorted by their first exponent form a
// staircase, N = 1 - sum of t^deg(g_i) + sum of t^deg(lcm(g_i, g_i+1)).
template <class C>
Series<C> staircase(const Ideal& m) {
    small_vector<std::size_t, 16> order(m.k);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return m.row(a)[0] < m.row(b)[0]; });
    small_vector<std::pair<std::uint64_t, int>, 32> raw{{0, 1}};
    for (std::size_t i = 0; i < m.k; ++i) {
        const std::uint64_t* g = m.row(order[i]);
        raw.emplace_back(add_exponents(g[0], g[1]), -1);
        if (i + 1 < m.k) raw.emplace_back(add_exponents(m.row(order[i + 1])[0], g[1]), 1);
    }
    std::sort(raw.begin(), raw.end());
    Series<C> r;
    for (std::size_t i = 0; i < raw.size();) {
        std::int64_t c = 0;
        const std::uint64_t e = raw[i].first;
        for (; i < raw.size() && raw[i].first == e; ++i) c += raw[i].second;
        if (c != 0) r.emplace_back(e, C{c});
    }
    return r;
}

// N(t) of the quotient by a minimal monomial ideal, by the pivot recursion
//   N(M) = N(M + <p>) + t^a N(M : p),  p = x_v^a,
// after splitting off the generators that share no variable with the rest
// (each contributes a factor 1 - t^deg). N does not depend on unused
// variables, so they are dropped as they appear; two variables left are a
// staircase.
template <class C>
Series<C> pivot(const Ideal& m, std::span<const std::uint32_t> uses, std::span<const std::uint32_t> cols);

template <class C>
Series<C> numerator(const Ideal& m) {
    if (m.k == 0) return {{0, C{1}}};
    small_vector<std::uint32_t, 16> uses(m.n, 0);
    for (std::size_t g = 0; g < m.k; ++g) {
        const std::uint64_t* r = m.row(g);
        bool unit = true;
        for (std::size_t v = 0; v < m.n; ++v) {
            if (r[v] != 0) ++uses[v], unit = false;
        }
        if (unit) return {};  // minimal, so 1 is the only generator
    }

    small_vector<std::uint64_t, 16> lone_degrees;
    small_vector<std::uint32_t, 64> shared;  // the other generators
    small_vector<char, 16> keep(m.n, 0);     // and the variables they use
    for (std::size_t g = 0; g < m.k; ++g) {
        const std::uint64_t* r = m.row(g);
        bool lone = true;
        for (std::size_t v = 0; v < m.n && lone; ++v) lone = r[v] == 0 || uses[v] == 1;
        if (lone) {
            lone_degrees.push_back(m.degree(g));
            continue;
        }
        shared.push_back(static_cast<std::uint32_t>(g));
        for (std::size_t v = 0; v < m.n; ++v) keep[v] |= r[v] != 0;
    }

    Series<C> result;
    if (shared.empty()) {
        result = {{0, C{1}}};
    } else {
        small_vector<std::uint32_t, 16> cols;
        for (std::size_t v = 0; v < m.n; ++v) {
            if (keep[v]) cols.push_back(static_cast<std::uint32_t>(v));
        }
        Ideal compact;
        const bool whole = shared.size() == m.k && cols.size() == m.n;
        if (!whole) {
            compact.n = cols.size();
            compact.e.reserve(shared.size() * cols.size());
            for (std::size_t g : shared) {
                for (std::size_t v : cols) compact.e.push_back(m.row(g)[v]);
                ++compact.k;
            }
        }
        const Ideal& rest = whole ? m : compact;
        if (rest.n == 2) {
            result = staircase<C>(rest);
        } else {
            result = pivot<C>(rest, uses, cols);
        }
    }
    for (std::uint64_t d : lone_degrees) result = merge(result, result, d, true);
    return result;
}

// One pivot step on a minimal ideal in three or more variables, each used by
// some generator and some by two. The pivot is the variable in most
// generators at a lower median of its exponents: below the largest one, so
// p is not in the ideal and both branches shrink.
template <class C>
Series<C> pivot(const Ideal& m, std::span<const std::uint32_t> uses, std::span<const std::uint32_t> cols) {
    const std::size_t n = m.n;
    std::size_t pv = 0;
    for (std::size_t c = 1; c < n; ++c) {
        if (uses[cols[c]] > uses[cols[pv]]) pv = c;
    }
    small_vector<std::uint64_t, 64> exps;
    for (std::size_t g = 0; g < m.k; ++g) {
        if (m.row(g)[pv] != 0) exps.push_back(m.row(g)[pv]);
    }
    auto mid = exps.begin() + static_cast<std::ptrdiff_t>((exps.size() - 1) / 2);
    std::nth_element(exps.begin(), mid, exps.end());
    const std::uint64_t a = *mid;

    // M + <p>: the generators p does not divide, and p; still minimal.
    Ideal sum{n, 0, {}};
    sum.e.reserve(m.e.size() + n);
    for (std::size_t g = 0; g < m.k; ++g) {
        if (m.row(g)[pv] < a) sum.push(m.row(g));
    }
    sum.e.insert(sum.e.end(), n, 0);
    sum.e[sum.e.size() - n + pv] = a;
    ++sum.k;
    Series<C> result = numerator<C>(sum);
    sum = Ideal{};

    // M : p. Only a generator that had 0 < x_v^b <= p can now divide another
    // (the rest keep x_v or never changed), so only those are tried.
    Ideal images{n, m.k, m.e};
    small_vector<std::uint32_t, 64> divisors;
    for (std::size_t g = 0; g < m.k; ++g) {
        std::uint64_t& b = images.e[g * n + pv];
        if (b != 0 && b <= a) divisors.push_back(static_cast<std::uint32_t>(g));
        b = b > a ? b - a : 0;
    }
    Ideal quotient{n, 0, {}};
    quotient.e.reserve(m.e.size());
    for (std::size_t g = 0; g < m.k; ++g) {
        const std::uint64_t* r = images.row(g);
        bool redundant = false;
        for (std::size_t h : divisors) {
            if (h != g && divides(images.row(h), r, n)) {
                // Of equal images the first stays.
                redundant = h < g || !std::equal(r, r + n, images.row(h));
                if (redundant) break;
            }
        }
        if (!redundant) quotient.push(r);
    }
    return merge(result, numerator<C>(quotient), a, false);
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

// Product of top + 1, ..., top + (hi - lo) over factor indices (lo, hi], by binary splitting so
// large values cost a few fast multiplications rather than one pass per factor.
Integer rising_product(const Integer& top, std::uint64_t lo, std::uint64_t hi) {
    if (hi - lo <= 16) {
        zelk_core::interrupt::poll();
        Integer p(1);
        for (std::uint64_t i = lo + 1; i <= hi; ++i) p *= top + Integer(i);
        return p;
    }
    const std::uint64_t mid = lo + (hi - lo) / 2;
    return rising_product(top, lo, mid) * rising_product(top, mid, hi);
}

// Values past this many bits in the numerator product are declined: 2 MiB of digits keeps the
// last unpolled multiplications and the division well under a second.
constexpr std::uint64_t kHilbertFunctionBits = std::uint64_t{1} << 24;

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
        // C(m + n - 1, n - 1) = C(m + n - 1, m) = (top + 1)...(top + steps) / steps!.
        const std::uint64_t steps = std::min(m, n - 1);
        const Integer top = Integer(m) + Integer(n - 1) - Integer(steps);
        const std::uint64_t width = (top + Integer(steps)).bits();
        if (steps > kHilbertFunctionBits / std::max<std::uint64_t>(width, 1)) {
            throw zelk_core::OverflowError("Hilbert function at degree " + std::to_string(d) + " is too large to compute");
        }
        h.add_mul(c, Integer::divexact(rising_product(top, 0, steps), rising_product(Integer(0), 0, steps)));
    }
    return h;
}

std::uint64_t HilbertSeries::dimension() const { return hilbert::dimension(*this); }
Integer HilbertSeries::degree() const { return hilbert::degree(*this); }
Integer HilbertSeries::hilbert_function(std::uint64_t d) const { return hilbert::hilbert_function(*this, d); }

}  // namespace zelk_poly::groebner::hilbert
