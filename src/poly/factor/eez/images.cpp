// The images of the point search: the kept samples, the leading
// coefficients' values at a point, the image and its factors (integer roots
// and quadratics first, then the univariate factoriser).
#include "poly/factor/eez/search.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>
#include <array>
#include <limits>
#include <numeric>

#include "core/error.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"

namespace zelk_poly::factor::eez {

namespace search {

namespace {

// Where the absolute value a of a leading-coefficient factor's value fails
// against the values kept: kept.size() when a <= 1, else the first kept
// value sharing a prime with it; none when it passes, and then it is kept.
std::optional<std::size_t> clash(std::uint64_t a, std::vector<std::uint64_t>& kept) {
    if (a <= 1) return kept.size();
    for (std::size_t j = 0; j < kept.size(); ++j) {
        if (std::gcd(a, kept[j]) != 1) return j;
    }
    kept.push_back(a);
    return std::nullopt;
}

}  // namespace

void keep_sample(std::vector<EvaluationSample>& kept, std::span<const Integer> point,
                 const std::vector<ZPoly>& factors, const Integer& content) {
    const std::size_t r = factors.size();
    auto lo = std::partition_point(kept.begin(), kept.end(), [&](const EvaluationSample& s) {
        return s.factors.size() < r || (s.factors.size() == r && s.content < content);
    });
    auto hi = std::partition_point(lo, kept.end(), [&](const EvaluationSample& s) {
        return s.factors.size() == r && !(content < s.content);
    });
    const auto at = hi == lo ? lo : hi - 1;
    if (static_cast<std::size_t>(at - kept.begin()) >= kKeptSamples) return;
    kept.insert(at, EvaluationSample{std::vector<Integer>(point.begin(), point.end()), factors, content});
    if (kept.size() > kKeptSamples) kept.pop_back();
}

bool lc_values_usable(std::span<const PointEvaluator> lc_value_of, std::span<const Integer> point) {
    std::vector<Integer> values;
    for (const PointEvaluator& g : lc_value_of) {
        Integer v = g.value(point).abs();
        if (v <= Integer(1) ||
            std::any_of(values.begin(), values.end(), [&](const Integer& w) { return !Integer::gcd(v, w).is_one(); })) {
            return false;
        }
        values.push_back(std::move(v));
    }
    return true;
}

bool lc_values_usable(std::span<const PointEvaluator> lc_value_of, std::span<const std::int64_t> point,
                      std::vector<std::uint64_t>& words, std::uint64_t& blame) {
    words.clear();
    blame = 0;
    // After the first fault the factors on later variables are still read:
    // the fault that lasts longest in the plain walk (a lone factor x_7 at 0
    // fails every one of its first thousand tuples) is the one to blame.
    // words[j] is factor j's value up to the first fault, none added after.
    bool usable = true;
    for (std::size_t i = 0; i < lc_value_of.size(); ++i) {
        const PointEvaluator& g = lc_value_of[i];
        if (!usable && g.first_variable() <= blame) continue;
        const auto v = g.value_small(point);
        if (!v || *v == std::numeric_limits<std::int64_t>::min()) {
            if (!usable) continue;
            return lc_values_usable(lc_value_of, std::vector<Integer>(point.begin(), point.end()));
        }
        const std::uint64_t a = *v < 0 ? -static_cast<std::uint64_t>(*v) : static_cast<std::uint64_t>(*v);
        std::optional<std::size_t> j;
        if (usable) {
            j = clash(a, words);
        } else if (a <= 1) {
            j = words.size();
        } else {
            for (std::size_t k = 0; k < words.size() && !j; ++k) {
                if (std::gcd(a, words[k]) != 1) j = k;
            }
        }
        if (j) {
            const std::uint64_t at = *j == words.size() ? g.first_variable()
                                                        : std::min(g.first_variable(), lc_value_of[*j].first_variable());
            blame = std::max(blame, at);
            usable = false;
        }
    }
    return usable;
}

std::optional<Image> image_at(const PointEvaluator& image_of, std::uint64_t dmax, std::span<const Integer> point) {
    ZPoly u = image_of.image(point);
    if (dmax < 1 || u.degree() != static_cast<std::ptrdiff_t>(dmax)) return std::nullopt;
    Integer content;
    for (const Integer& c : u.coeffs) content = Integer::gcd(content, c);
    content = content.abs();
    if (content.is_zero()) return std::nullopt;
    if (!content.is_one()) {
        for (Integer& c : u.coeffs) c = Integer::divexact(c, content);
    }
    return Image{std::move(u), std::move(content), std::nullopt};
}

// None for an image that is not square-free.
const std::vector<ZPoly>& factored(Image& image) {
    if (!image.factors) {
        image.factors.emplace();
        // Images that are not square-free modulo a few primes are passed
        // over without the gcd over the integers: a square-free one is lost
        // only when all those primes divide its discriminant, and losing it
        // only skips a sample.
        if (detail::has_double_root_at_small_integer(image.primitive) || !is_square_free_modular(image.primitive)) {
            return *image.factors;
        }
        *image.factors = detail::image_factors(image.primitive);
        std::stable_sort(image.factors->begin(), image.factors->end(),
                         [](const ZPoly& a, const ZPoly& b) { return b.degree() < a.degree(); });
    }
    return *image.factors;
}

}  // namespace search

namespace detail {

// Primes from 2^10: small enough that each distinct-degree step (a power
// by p) takes few squarings, large enough that few divide an image's
// discriminant. An irreducible image of degree n (Galois group S_n, about
// 1/n of the primes keep it irreducible) is proven by these few nearly
// always; a reducible one pays for all of them, far less than its lift.
constexpr std::uint64_t kDegreeProofFrom = 1024;
constexpr int kDegreeProofPrimes = 6;

bool irreducible_by_degrees(const ZPoly& u) {
    const std::ptrdiff_t n = u.degree();
    if (n <= 1) return n == 1;
    std::vector<bool> possible(static_cast<std::size_t>(n) + 1, true);
    return hensel::detail::narrow_factor_degrees(u, kDegreeProofFrom, kDegreeProofPrimes, possible);
}

std::vector<ZPoly> image_factors(const ZPoly& u) {
    std::vector<ZPoly> out;
    ZPoly rest = u;
    // Integer roots r divide the constant term; each x - r is divided out
    // by synthetic division (the remainder is rest(r)).
    auto peel = [&](const Integer& r) {
        const std::size_t d = rest.coeffs.size() - 1;
        ZPoly::Coeffs q(d);
        Integer carry = rest.coeffs[d];
        for (std::size_t i = d; i-- > 0;) {
            q[i] = carry;
            carry = rest.coeffs[i] + r * carry;
        }
        if (!carry.is_zero()) return;
        out.push_back(ZPoly::from_coeffs({-r, Integer(1)}, IntegerDomain{}));
        rest = ZPoly::from_coeffs(std::move(q), IntegerDomain{});
    };
    if (rest.coeffs.size() > 2 && rest.coeffs[0].is_zero()) peel(Integer(0));
    for (std::int64_t r = 1; r <= kImageRootBound && rest.coeffs.size() > 2; ++r) {
        const Integer ir(r);
        if (!rest.coeffs[0].divisible_by(ir)) continue;
        peel(ir);
        if (rest.coeffs.size() > 2) peel(-ir);
    }
    auto positive = [](ZPoly g) { return g.lcoeff().is_negative() ? g.neg() : std::move(g); };
    if (rest.coeffs.size() == 3) {
        // a x^2 + b x + c = (2 a x + b - s)(2 a x + b + s) / (4 a) when
        // b^2 - 4 a c = s^2 (never 0: u is square-free); else irreducible.
        const Integer &a = rest.coeffs[2], &b = rest.coeffs[1], &c = rest.coeffs[0];
        const Integer disc = b * b - Integer(4) * a * c;
        const Integer root = disc.is_negative() ? Integer(0) : disc.sqrt();
        if (disc.is_negative() || root * root != disc) {
            out.push_back(positive(std::move(rest)));
            return out;
        }
        for (const Integer& t : {b - root, b + root}) {
            const Integer two_a = Integer(2) * a;
            const Integer g = Integer::gcd(two_a, t);
            out.push_back(positive(ZPoly::from_coeffs({Integer::divexact(t, g), Integer::divexact(two_a, g)},
                                                      IntegerDomain{})));
        }
    } else if (rest.coeffs.size() == 2) {
        out.push_back(positive(std::move(rest)));
    } else if (rest.coeffs.size() > 2) {
        // rest is primitive and square-free like u: no content or
        // square-free test again.
        for (ZPoly& g : hensel::factor_square_free(positive(std::move(rest)))) out.push_back(std::move(g));
    }
    return out;
}

namespace {
// prime_bits for 0 .. 63, made at compile time (the walk asks once per
// value position of every tier).
constexpr std::array<std::uint64_t, 64> kPrimeBits = [] {
    std::array<std::uint64_t, 64> out{};
    int bit = 0;
    for (std::int64_t p = 2; p < 64; ++p) {
        bool prime = true;
        for (std::int64_t q = 2; q * q <= p; ++q) prime = prime && p % q != 0;
        if (!prime) continue;
        for (std::int64_t v = 0; v < 64; v += p) out[static_cast<std::size_t>(v)] |= std::uint64_t(1) << bit;
        ++bit;
    }
    return out;
}();
}  // namespace

std::uint64_t prime_bits(std::int64_t v) {
    ZELK_ASSERT(v >= 0 && v < 64, "walk value beyond the prime table");
    return kPrimeBits[static_cast<std::size_t>(v)];
}

bool has_double_root_at_small_integer(const ZPoly& u) {
    const auto& c = u.coeffs;
    if (c.size() < 3) return false;
    if (c[0].is_zero() && c[1].is_zero()) return true;
    for (const int t : {1, -1}) {
        // u(t) and u'(t) by Horner's rule.
        Integer value, slope;
        for (std::size_t i = c.size(); i-- > 0;) {
            if (t == 1) {
                slope += value;
                value += c[i];
            } else {
                slope = value - slope;
                value = c[i] - value;
            }
        }
        if (value.is_zero() && slope.is_zero()) return true;
    }
    return false;
}

}  // namespace detail

}  // namespace zelk_poly::factor::eez
