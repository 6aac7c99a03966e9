// Cells of the dyadic grid: the bound the bisection starts from, and the
// refinement of an interval holding one root to the cell the halving ends in,
// usually named at once by Newton's method in exact arithmetic.
#include "poly/core/roots/cells.hpp"

#include <algorithm>
#include <optional>

#include "core/interrupt.hpp"

namespace zelk_poly::roots::detail {

RootInterval make_interval(Integer lo, Integer hi, std::uint32_t k) {
    RootInterval r;
    r.lo = dyadic_to_double(lo, k);
    r.hi = dyadic_to_double(hi, k);
    r.lo_num = std::move(lo);
    r.hi_num = std::move(hi);
    r.exponent = k;
    return r;
}

Integer rescale(const Integer& x, std::uint64_t a, std::uint64_t b) {
    return b >= a ? x.mul_2exp(b - a) : x.fdiv_2exp(a - b);
}

Integer cauchy_bound(const std::vector<Rational>& coeffs) {
    Rational m;
    for (std::size_t i = 0; i + 1 < coeffs.size(); ++i) m = std::max(m, coeffs[i].abs());
    Rational bound = m / coeffs.back().abs() + Rational(1);
    return Integer::cdiv(bound.numer(), bound.denom());
}

namespace {

// The cell of the level-K grid of (lo, hi] / 2^k (cells of numerator width
// hi - lo over 2^K) that holds the single simple root r, found from an
// approximation by Newton's method and proved by signs; nothing when the
// approximation does not settle it. The cell is the one that halving the
// interval would end in: halving only ever keeps the half holding r.
std::optional<RootInterval> newton_cell(const std::vector<Integer>& f, const std::vector<Integer>& df,
                                        const Integer& lo, const Integer& hi, std::uint32_t k, std::uint32_t big_k,
                                        int sign_hi) {
    const Integer w = hi - lo;
    // x >= r for x in [lo, hi] / 2^k: lo lies below r; elsewhere the sign of f tells.
    auto at_or_above = [&](const Integer& x, std::uint32_t level) {
        if (x == rescale(lo, k, level)) return false;
        const int s = homogeneous_value(f, x, level).sign();
        return s == 0 || s == sign_hi;
    };
    // Working precision: a sixty-fourth of a final cell.
    const std::int64_t p_signed = static_cast<std::int64_t>(big_k) - static_cast<std::int64_t>(w.bits()) + 6;
    if (p_signed < 0) return std::nullopt;
    const std::uint64_t p = static_cast<std::uint64_t>(p_signed);
    const Integer lo_p = rescale(lo, k, p), hi_p = rescale(hi, k, p) + Integer(1);
    Integer m = rescale(lo + hi, k + 1, p);
    bool settled = false;
    for (int iter = 0; iter < 8 && !settled; ++iter) {
        zelk_core::interrupt::poll();
        Integer fv = homogeneous_value(f, m, p);
        if (fv.is_zero()) break;
        Integer dv = homogeneous_value(df, m, p);
        if (dv.is_zero()) return std::nullopt;
        // f / f' at m / 2^p is fv / (dv 2^p): the step in units of 2^-p is fv / dv.
        const Integer step = Integer::fdiv(fv, dv);
        m -= step;
        if (m <= lo_p || m >= hi_p) return std::nullopt;
        settled = step.bits() <= 2;
    }
    // Cell index j from the approximation, then a short walk proved by signs.
    const std::uint64_t e = std::max<std::uint64_t>(big_k, p);
    const Integer lo_k = rescale(lo, k, big_k);
    Integer j = Integer::cdiv(rescale(m, p, e) - rescale(lo_k, big_k, e), rescale(w, big_k, e));
    j -= Integer(1);
    Integer cells(1);
    cells <<= big_k - k;
    for (int walk = 0; walk < 4; ++walk) {
        if (j < Integer(0)) j = Integer(0);
        if (j >= cells) j = cells - Integer(1);
        Integer left = lo_k + j * w;
        Integer right = left + w;
        if (!at_or_above(right, big_k)) {
            j += Integer(1);
        } else if (at_or_above(left, big_k)) {
            j -= Integer(1);
        } else {
            return make_interval(std::move(left), std::move(right), big_k);
        }
    }
    return std::nullopt;
}

}  // namespace

// Halving keeps the half that holds the root (a root on a midpoint belongs to
// the left half, as with the Sturm counts on half-open intervals) until the
// interval is narrower than 1e-10; Newton's method usually names that cell at once.
RootInterval refine(const ExactSturm& s, const std::vector<Integer>& df, Integer lo, Integer hi, std::uint32_t k) {
    int sign_hi = s.sign_at(0, hi, k);
    Integer scaled_w = hi - lo;
    scaled_w *= Integer(10000000000LL);
    const std::uint32_t big_k = std::max<std::uint32_t>(k, static_cast<std::uint32_t>(scaled_w.bits()));
    if (big_k - k > 8) {
        if (sign_hi == 0) {  // the root is hi: the last cell
            Integer top = rescale(hi, k, big_k);
            Integer bottom = top - (hi - lo);
            return make_interval(std::move(bottom), std::move(top), big_k);
        }
        if (auto cell = newton_cell(s.element(0), df, lo, hi, k, big_k, sign_hi)) return std::move(*cell);
    }
    while (!narrower_than_1e10(lo, hi, k)) {
        zelk_core::interrupt::poll();
        Integer mid = lo + hi;
        lo += lo;
        hi += hi;
        ++k;
        const int sign_mid = s.sign_at(0, mid, k);
        if (sign_mid != 0 && (sign_hi == 0 || sign_mid != sign_hi)) {
            lo = std::move(mid);  // the root is in (mid, hi]
        } else {
            hi = std::move(mid);
            sign_hi = sign_mid;
        }
    }
    return make_interval(std::move(lo), std::move(hi), k);
}

}  // namespace zelk_poly::roots::detail
