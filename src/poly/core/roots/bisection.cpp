#include "poly/core/roots/bisection.hpp"

#include "core/interrupt.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/roots/cells.hpp"
#include "poly/core/roots/sturm.hpp"

namespace zelk_poly::roots::detail {

namespace {

// One interval of the bisection with the Sturm counts at its two ends.
struct Entry {
    Integer lo, hi;
    std::uint32_t k;
    std::size_t count_lo, count_hi;
};

}  // namespace

std::vector<QPoly> squarefree_sturm_sequence(const QPoly& f) {
    // Any associate of gcd(f, f') serves, so it is taken over the integers.
    using zelk_domain::domain::IntegerDomain;
    zelk_poly::dense::DenseUnivariatePolynomial<IntegerDomain> fz(IntegerDomain{});
    fz.coeffs = cleared_numerators(f.coeffs);
    auto g = fz.gcd(fz.derivative());
    if (g.degree() <= 0) return f.sturm_sequence();
    QPoly part = f;
    part.coeffs.clear();
    auto qr = fz.div_rem(g);
    for (const Integer& c : qr->first.coeffs) part.coeffs.emplace_back(c);
    return part.sturm_sequence();
}

std::size_t distinct_real_roots(const std::vector<QPoly>& sequence) {
    if (sequence.size() < 2) return 0;
    const std::size_t lo = count_sign_changes_at_infinity(sequence, true);
    const std::size_t hi = count_sign_changes_at_infinity(sequence, false);
    return lo > hi ? lo - hi : 0;
}

std::vector<RootInterval> bisected_roots(const QPoly& f, const std::vector<QPoly>& sequence) {
    std::vector<RootInterval> out;
    const std::size_t total = distinct_real_roots(sequence);
    if (total == 0) return out;

    const Integer b = cauchy_bound(f.coeffs);

    const ExactSturm exact(sequence);
    const std::uint64_t root_exponent = exact.root_bound_exponent();
    std::vector<Integer> df;
    for (std::size_t j = 1; j < exact.element(0).size(); ++j) {
        df.push_back(exact.element(0)[j] * Integer(static_cast<std::uint64_t>(j)));
    }
    std::vector<Entry> stack;
    Integer neg_b = -b;
    stack.push_back(Entry{neg_b, b, 0, exact.count_at(neg_b, 0), exact.count_at(b, 0)});
    while (!stack.empty() && out.size() < total) {
        zelk_core::interrupt::poll();
        Entry e = std::move(stack.back());
        stack.pop_back();
        if (e.count_lo <= e.count_hi) continue;
        if (e.count_lo - e.count_hi == 1) {
            out.push_back(refine(exact, df, std::move(e.lo), std::move(e.hi), e.k));
            continue;
        }
        // Two or more roots: split at the midpoint; the right half is explored first.
        Integer mid = e.lo + e.hi;
        const std::uint32_t k = e.k + 1;
        ZELK_ASSERT(k != 0, "bisection depth fits in 32 bits");
        // Midpoints outside (-R, R) have all roots on one side: the count is known.
        Integer r_k(1);
        r_k <<= static_cast<std::uint32_t>(root_exponent + k);
        std::size_t count_mid;
        if (mid >= r_k) count_mid = e.count_hi;
        else if (mid <= -r_k) count_mid = e.count_lo;
        else count_mid = exact.count_at(mid, k);
        stack.push_back(Entry{e.lo + e.lo, mid, k, e.count_lo, count_mid});
        stack.push_back(Entry{mid, e.hi + e.hi, k, count_mid, e.count_hi});
    }
    return out;
}

}  // namespace zelk_poly::roots::detail
