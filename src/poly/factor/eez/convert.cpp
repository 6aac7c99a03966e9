/*
 * Evaluates integer polynomials in several variables at integer points, over and over, as the
 * sample search needs. PointEvaluator lays f's terms out once: each term keeps its x_0 exponent
 * apart and points to a slice of a shared table of its other (variable, exponent) pairs. At each
 * point it fills every coordinate's powers and adds the terms either into coefficients of x_0
 * (image) or into one number (value). It tries 64-bit words first, then 128 bits, then full
 * Integers, and drops to the next tier whenever an overflow check fires. The power tables are
 * mutable scratch reused from point to point, so one evaluator serves one evaluation at a time.
 */
#include "poly/factor/eez/convert.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/sparse/word_image.hpp"

namespace zelk_poly::factor::eez {

bool equal_up_to_unit(const ZPolynomial& a, const ZPolynomial& b) {
    if (a.is_zero() || b.is_zero()) return a.is_zero() && b.is_zero();
    if (a.size() != b.size()) return false;
    // The ratio u comes from a's first term, and every term of a must then be u times b's
    // coefficient at the same monomial. Example: a = 6x+6, b = x+1 gives u = 6 and passes; a =
    // x+1, b = 2x+2 fails the divisibility test.
    const auto& [e, alpha] = *a.terms().begin();
    const Integer beta = b.coeff(e);
    // A zero beta means b has no term at a's first monomial.
    if (beta.is_zero() || !alpha.divisible_by(beta)) return false;
    const Integer u = Integer::divexact(alpha, beta);
    for (const auto& [m, c] : a.terms()) {
        if (c != u * b.coeff(m)) return false;
    }
    return true;
}

ZPoly eval_to_image_z(const ZPolynomial& f, std::span<const Integer> point) {
    return PointEvaluator(f).image(point);
}

// degrees_ keeps each variable's highest exponent so the power tables can be sized, and each term
// stores only its nonzero exponents past x_0 as the slice [first, end) of powers_used_.
PointEvaluator::PointEvaluator(const ZPolynomial& f) : n_(f.n_vars()), degrees_(f.n_vars(), 0) {
    terms_.reserve(f.size());
    for (const auto& [e, x] : f.terms()) {
        Term t{x, e.empty() ? 0 : e[0], static_cast<std::uint32_t>(powers_used_.size()), 0};
        for (std::uint64_t i = 0; i < n_; ++i) {
            degrees_[i] = std::max(degrees_[i], e[i]);
            if (i > 0 && e[i] != 0) powers_used_.emplace_back(i, e[i]);
        }
        t.end = static_cast<std::uint32_t>(powers_used_.size());
        main_degree_ = std::max(main_degree_, t.main);
        terms_.push_back(std::move(t));
    }
    start_.assign(n_ + 1, 0);
    // Variable i gets degrees_[i]+1 slots, for the powers 0 through its degree; degrees {2,0,3}
    // give start {0,3,4,8}.
    for (std::uint64_t i = 0; i < n_; ++i) start_[i + 1] = start_[i] + static_cast<std::uint32_t>(degrees_[i] + 1);
    powers_.resize(start_[n_]);
    small_powers_.resize(start_[n_]);
    while (first_variable_ < n_ && degrees_[first_variable_] == 0) ++first_variable_;
    // lone_variable_ is set only for a single term with coefficient 1 that is exactly x_0 or one
    // other variable to the first power.
    if (terms_.size() == 1 && terms_[0].coeff.is_one()) {
        const Term& t = terms_[0];
        if (t.main == 1 && t.end == t.first) lone_variable_ = 0;
        if (t.main == 0 && t.end == t.first + 1 && powers_used_[t.first].second == 1) {
            lone_variable_ = powers_used_[t.first].first;
        }
    }
    // small_coeffs_ is all or nothing: one coefficient past 64 bits empties it, so callers compare
    // its size with terms_.size().
    for (const Term& t : terms_) {
        const auto c = t.coeff.to_i64();
        if (!c) {
            small_coeffs_.clear();
            break;
        }
        small_coeffs_.push_back(*c);
    }
}

// add(term, value of its part in x_from .. x_{n-1}); x_0 counts only when
// from is 0.
template <class Add>
void PointEvaluator::for_each_term(std::span<const Integer> point, std::uint64_t from, Add&& add) const {
    ZELK_ASSERT(point.size() >= n_, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                        std::to_string(n_) + " variables");
    // Powers of every coordinate side by side; coordinates are small, so
    // these stay single words for all but high degrees.
    const auto& start = start_;
    auto& powers = powers_;
    // Only rows from `from` on are filled; with from = 1 the x_0 row is stale, and the next loop
    // reads it only when from is 0.
    for (std::uint64_t i = from; i < n_; ++i) {
        powers[start[i]] = Integer(1);
        for (std::uint64_t k = 1; k <= degrees_[i]; ++k) powers[start[i] + k] = powers[start[i] + k - 1] * point[i];
    }
    Integer t;
    for (const Term& term : terms_) {
        t = term.coeff;
        if (from == 0 && term.main != 0) t *= powers[start[0] + term.main];
        // Once the product is zero, for example at a zero coordinate, the remaining powers are
        // skipped.
        for (std::uint32_t j = term.first; j < term.end && !t.is_zero(); ++j) {
            const auto& [i, k] = powers_used_[j];
            t *= powers[start[i] + k];
        }
        add(term, t);
    }
}

template <class Coordinate>
bool PointEvaluator::fill_small_powers(std::uint64_t from, Coordinate coordinate) const {
    auto& powers = small_powers_;
    for (std::uint64_t i = from; i < n_; ++i) {
        powers[start_[i]] = 1;
        // A variable f does not contain needs no coordinate value, so a huge entry there cannot
        // make the fill fail.
        if (degrees_[i] == 0) continue;
        const std::optional<std::int64_t> a = coordinate(i);
        if (!a) return false;
        for (std::uint64_t k = 1; k <= degrees_[i]; ++k) {
            // On overflow the table is left half filled, and the caller must not read it.
            if (__builtin_mul_overflow(powers[start_[i] + k - 1], *a, &powers[start_[i] + k])) return false;
        }
    }
    return true;
}

bool PointEvaluator::small_powers(std::span<const Integer> point) const {
    return fill_small_powers(1, [&](std::uint64_t i) { return point[i].to_i64(); });
}

bool PointEvaluator::image_small(std::span<const Integer> point, ZPoly::Coeffs& out) const {
    if (!small_powers(point)) return false;
    const auto& powers = small_powers_;
    // Each term's monomial at the point as a word.
    auto monomial = [&](const Term& term, std::int64_t& m) {
        m = 1;
        for (std::uint32_t u = term.first; u < term.end && m != 0; ++u) {
            const auto& [i, k] = powers_used_[u];
            if (__builtin_mul_overflow(m, powers[start_[i] + k], &m)) return false;
        }
        return true;
    };
    // One slot per power of x_0 up to main_degree_; the zero polynomial gets an empty list.
    const std::size_t len = terms_.empty() ? 0 : main_degree_ + 1;
    // This is the fastest tier: every coefficient, monomial and running sum is a word.
    if (small_coeffs_.size() == terms_.size()) {
        std::vector<std::int64_t> c(len, 0);
        std::size_t j = 0;
        for (; j < terms_.size(); ++j) {
            const Term& term = terms_[j];
            std::int64_t m = 0, sum = 0;
            // On an overflow the loop stops with j at the term that overflowed, and c still holds
            // the sums of the terms before it.
            if (!monomial(term, m) || __builtin_mul_overflow(small_coeffs_[j], m, &m) ||
                __builtin_add_overflow(c[term.main], m, &sum)) {
                break;
            }
            c[term.main] = sum;
        }
        if (j == terms_.size()) {
            out.reserve(len);
            for (const std::int64_t x : c) out.emplace_back(x);
            return true;
        }
        // A monomial or sum past a word: on in two words from that term
        // (with many variables most points have such terms; in integers
        // they cost several times as much: rows variables=8 and factors=4
        // of bench/factor/multivariate_factor_sweep.py).
        if (image_wide(c, j, out)) return true;
    }
    // Coefficients past a word (or sums that leave it): one multiply-add of
    // the coefficient by the monomial's word per term.
    ZPoly::Coeffs c(len, Integer());
    // Here the coefficients are Integers but the monomials are still words; a monomial overflow
    // returns false, and image() then evaluates everything in Integers.
    for (const Term& term : terms_) {
        std::int64_t m = 0;
        if (!monomial(term, m)) return false;
        // Zero monomials add nothing.
        if (m != 0) c[term.main].add_mul(term.coeff, Integer(m));
    }
    out = std::move(c);
    return true;
}

bool PointEvaluator::image_wide(std::span<const std::int64_t> sums, std::size_t from, ZPoly::Coeffs& out) const {
    __extension__ typedef __int128 i128;
    const auto& powers = small_powers_;
    // The word sums of the terms before `from` are carried over; term `from` itself, whose word
    // step overflowed, is redone here in 128 bits.
    std::vector<i128> c(sums.begin(), sums.end());
    for (std::size_t j = from; j < terms_.size(); ++j) {
        const Term& term = terms_[j];
        // This reads small_coeffs_ by index, so it may run only when every coefficient fits a
        // word, which image_small checks before calling it.
        i128 t = small_coeffs_[j];
        for (std::uint32_t u = term.first; u < term.end && t != 0; ++u) {
            const auto& [i, k] = powers_used_[u];
            if (__builtin_mul_overflow(t, i128(powers[start_[i] + k]), &t)) return false;
        }
        if (__builtin_add_overflow(c[term.main], t, &c[term.main])) return false;
    }
    out.reserve(c.size());
    for (const i128 x : c) {
        // Sums that fit 64 bits go back into single words.
        if (x >= std::numeric_limits<std::int64_t>::min() && x <= std::numeric_limits<std::int64_t>::max()) {
            out.emplace_back(static_cast<std::int64_t>(x));
            continue;
        }
        // |x| < 2^127: its two words.
        const auto m = x < 0 ? 0 - static_cast<unsigned __int128>(x) : static_cast<unsigned __int128>(x);
        const std::uint64_t w[2] = {static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)};
        out.push_back(Integer::from_words(std::span<const std::uint64_t>(w), x < 0));
    }
    return true;
}

ZPoly PointEvaluator::image(std::span<const Integer> point) const {
    ZELK_ASSERT(point.size() >= n_, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                        std::to_string(n_) + " variables");
    // A pass over every term, once per point of the search.
    zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(terms_.size(), std::size_t{1} << 20)));
    if (ZPoly::Coeffs small; image_small(point, small)) return ZPoly::from_coeffs(std::move(small), IntegerDomain{});
    ZPoly::Coeffs c(terms_.empty() ? 0 : main_degree_ + 1, Integer());
    // from = 1 leaves x_0 symbolic; each term's value goes into the coefficient of x_0^main.
    for_each_term(point, 1, [&](const Term& term, const Integer& t) { c[term.main] += t; });
    return ZPoly::from_coeffs(std::move(c), IntegerDomain{});
}

std::optional<std::int64_t> PointEvaluator::value_small(std::span<const std::int64_t> point) const {
    ZELK_ASSERT(point.size() >= n_, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                        std::to_string(n_) + " variables");
    // The word path needs every coefficient as a word.
    if (small_coeffs_.size() != terms_.size()) return std::nullopt;
    // A leading coefficient's factor is often one variable.
    if (lone_variable_) return point[*lone_variable_];
    // The fill starts at 0 because the value includes x_0.
    if (!fill_small_powers(0, [&](std::uint64_t i) { return std::optional<std::int64_t>(point[i]); })) {
        return std::nullopt;
    }
    const auto& powers = small_powers_;
    std::int64_t v = 0;
    for (std::size_t j = 0; j < terms_.size(); ++j) {
        const Term& term = terms_[j];
        std::int64_t t = small_coeffs_[j];
        // The x_0 row is filled here because the fill started at 0; when x_0 does not occur, main
        // is 0 and the stored power is 1.
        if (__builtin_mul_overflow(t, powers[start_[0] + term.main], &t)) return std::nullopt;
        for (std::uint32_t u = term.first; u < term.end && t != 0; ++u) {
            const auto& [i, k] = powers_used_[u];
            if (__builtin_mul_overflow(t, powers[start_[i] + k], &t)) return std::nullopt;
        }
        if (__builtin_add_overflow(v, t, &v)) return std::nullopt;
    }
    return v;
}

Integer PointEvaluator::value(std::span<const Integer> point) const {
    Integer v;
    // from = 0 also multiplies in x_0's power, so every term becomes a number.
    for_each_term(point, 0, [&](const Term&, const Integer& t) { v += t; });
    return v;
}

Integer content_z(const ZPolynomial& f) {
    Integer c;
    for (const auto& [e, x] : f.terms()) {
        // The gcd starts from the default Integer and stops early once it reaches 1, since 1
        // cannot shrink further.
        c = Integer::gcd(c, x);
        if (c.is_one()) break;
    }
    return c.abs();
}

ZPolynomial div_exact_scalar(const ZPolynomial& f, const Integer& c) {
    // Dividing by 1 returns f without rebuilding its terms.
    if (c.is_one()) return f;
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(f.size());
    for (const auto& [e, x] : f.terms()) terms.emplace_back(e, Integer::divexact(x, c));
    return ZPolynomial::from_terms(IntegerDomain{}, f.n_vars(), std::move(terms));
}

namespace {
// Neighbours multiplied pairwise, round after round: operands of like size,
// which the product kernels take far faster than one growing product times
// many small factors (a Vandermonde determinant's 15 linear factors).
ZPolynomial pairwise_product(std::vector<ZPolynomial> p, std::uint64_t n) {
    // An empty list gives the constant 1 in n variables.
    if (p.empty()) return one_mpoly(IntegerDomain{}, n);
    while (p.size() > 1) {
        std::vector<ZPolynomial> next;
        next.reserve((p.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < p.size(); i += 2) next.push_back(p[i].mul(p[i + 1]));
        // An odd factor out is carried into the next round; 5 factors go 5, 3, 2, 1.
        if (p.size() % 2 == 1) next.push_back(std::move(p.back()));
        p = std::move(next);
    }
    return std::move(p[0]);
}
}  // namespace

ZPolynomial product_of(std::span<const ZPolynomial> factors, std::uint64_t n) {
    // The span is copied into a vector that pairwise_product owns and consumes.
    return pairwise_product(std::vector<ZPolynomial>(factors.begin(), factors.end()), n);
}


}  // namespace zelk_poly::factor::eez
