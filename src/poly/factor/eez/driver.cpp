#include "poly/factor/eez/driver.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/eez/padic.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/splitmix.hpp"
#include "poly/word_image.hpp"

namespace zelk_poly::factor::eez {

namespace {

using zelk_poly::multivariate_gcd::multivariate_gcd_z;

FactorList univariate_factors(const ZPolynomial& f) {
    FactorList out;
    for (auto& [g, m] : hensel::factor_primitive(mpoly_to_dense(f))) out.emplace_back(dense_to_mpoly(g, 1), m);
    return out;
}

ZPolynomial derivative_main(const ZPolynomial& f) {
    ZPolynomial d(IntegerDomain{}, f.n_vars());
    for (const auto& [e, c] : f.terms()) {
        if (e[0] == 0) continue;
        ExponentVector m = e;
        --m[0];
        d.set_term(m, d.coeff(m) + c * Integer(e[0]));
    }
    return d;
}

// Musser's loop on a polynomial primitive in x_0.
std::optional<FactorList> musser(const ZPolynomial& pp) {
    FactorList out;
    auto g = multivariate_gcd_z(pp, derivative_main(pp));
    if (!g) return std::nullopt;
    auto c = pp.checked_div_exact(*g);
    if (!c) return std::nullopt;
    for (std::size_t i = 1; !is_constant(*c); ++i) {
        zelk_core::interrupt::poll();
        // g has a positive leading coefficient, so when it divides c it is
        // gcd(c, g) itself, and the division is far cheaper than the gcd.
        std::optional<ZPolynomial> z = is_constant(*g) ? std::nullopt : c->checked_div_exact(*g);
        auto y = z ? g : multivariate_gcd_z(*c, *g);
        if (!y) return std::nullopt;
        if (!z) z = c->checked_div_exact(*y);
        auto g2 = g->checked_div_exact(*y);
        if (!z || !g2) return std::nullopt;
        if (!is_constant(*z)) out.emplace_back(std::move(*z), i);
        g = std::move(g2);
        c = std::move(y);
    }
    if (!is_constant(*g)) out.emplace_back(std::move(*g), 1);
    return out;
}

// The counters below this follow the base-L expansion in every search.
constexpr std::size_t kPlainTuples = 1000;


// Images factored at least, by least content, before the search with
// leading-coefficient factors may stop.
constexpr std::size_t kEarlyFactored = 3;

std::uint64_t mix(std::uint64_t counter, std::uint64_t k, int bound) {
    return zelk_poly::splitmix::finalise(counter * 0x9E3779B97F4A7C15ULL + k * 0xBF58476D1CE4E5B9ULL +
                                         static_cast<std::uint64_t>(bound));
}

// Proofs by images modulo a large prime at points drawn from a fixed
// generator: a point that shows nothing only costs a fallback to the gcds.
constexpr std::uint64_t kProofPrime = zelk_domain::modular::kLargestPrimeBelow2Pow62;
constexpr std::uint64_t kProofPoints = 2;

std::vector<std::uint64_t> proof_point(std::uint64_t n, std::uint64_t attempt, const WordField& field) {
    std::vector<std::uint64_t> point(n);
    for (std::uint64_t k = 0; k < n; ++k) point[k] = field.cast_u64(mix(attempt, k, -1));
    return point;
}

// Whether pp, primitive in x_0, is square-free, shown by an image in x_0 of
// the same degree that is square-free: a repeated factor of pp has positive
// degree in x_0, and would repeat in such an image. False proves nothing.
bool square_free_by_image(const ZPolynomial& pp) {
    const WordField field(kProofPrime);
    const zelk_poly::word_image::WordImages images(pp, field);
    const auto d = static_cast<std::ptrdiff_t>(pp.degree_in(0));
    for (std::uint64_t attempt = 0; attempt < kProofPoints; ++attempt) {
        const auto u = images.image(0, proof_point(pp.n_vars(), attempt, field));
        if (u.degree() == d && u.gcd(u.derivative()).degree() == 0) return true;
    }
    return false;
}

// Whether the product of the factor list and g (nonzero, primitive) have
// images in x_0 that agree up to sign modulo a large prime at a drawn point:
// a cheap guard on a list whose product is exact by construction.
bool product_agrees_at_a_point(const FactorList& fl, const ZPolynomial& g) {
    const WordField field(kProofPrime);
    const auto point = proof_point(g.n_vars(), kProofPoints, field);
    auto product = DenseUnivariatePolynomial<WordField>::from_coeffs({1}, field);
    for (const auto& [h, m] : fl) {
        const auto u = zelk_poly::word_image::WordImages(h, field).image(0, point);
        for (std::size_t k = 0; k < m; ++k) product = product.mul(u);
    }
    const auto want = zelk_poly::word_image::WordImages(g, field).image(0, point);
    return product == want || product == want.neg();
}

// Whether the gcd of the polynomials (nonzero, in the same variables) is an
// integer, shown by images of the two with fewest terms (the cheapest): a
// common divisor of all divides those two. False proves nothing.
bool content_free_by_images(std::span<const ZPolynomial> coeffs) {
    if (coeffs.size() < 2) return false;
    std::vector<std::size_t> order(coeffs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + 2, order.end(),
                      [&](std::size_t i, std::size_t j) { return coeffs[i].size() < coeffs[j].size(); });
    return zelk_poly::multivariate_gcd::surely_coprime(coeffs[order[0]], coeffs[order[1]]);
}

// Into the kept list sorted by (factors, content): before the last sample
// of an equal key, else after every smaller key; at most 16 kept (a sample
// that would come last of 17 is not copied at all).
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

// The primitive image at a point that passes the cheap tests, and its
// content; then, once asked for, the image's factors with positive leading
// coefficients, highest degree first.
struct Image {
    ZPoly primitive;
    Integer content;
    std::optional<std::vector<ZPoly>> factors;
};

// Whether the values of the leading-coefficient factors at the point
// (without x_0) are non-units and pairwise coprime, as the candidate stage
// needs to share them out.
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

// The same in machine words (the search's points are small, so the values
// nearly always fit); words is the scratch. On false, blame is the first
// variable (of the point) that the values at fault depend on: every point
// that differs only before it fails the same way. 0 when not known.
bool lc_values_usable(std::span<const PointEvaluator> lc_value_of, std::span<const std::int64_t> point,
                      std::vector<std::uint64_t>& words, std::uint64_t& blame) {
    words.clear();
    blame = 0;
    for (std::size_t i = 0; i < lc_value_of.size(); ++i) {
        const PointEvaluator& g = lc_value_of[i];
        const auto v = g.value_small(point);
        if (!v || *v == std::numeric_limits<std::int64_t>::min()) {
            return lc_values_usable(lc_value_of, std::vector<Integer>(point.begin(), point.end()));
        }
        const std::uint64_t a = *v < 0 ? -static_cast<std::uint64_t>(*v) : static_cast<std::uint64_t>(*v);
        if (const auto j = clash(a, words)) {
            blame = *j == words.size() ? g.first_variable()
                                       : std::min(g.first_variable(), lc_value_of[*j].first_variable());
            return false;
        }
    }
    return true;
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
const std::vector<ZPoly>& factors_of(Image& image) {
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

}  // namespace

namespace detail {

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

std::optional<FactorList> sff_z(const ZPolynomial& f) {
    if (is_constant(f)) return FactorList{};
    const std::uint64_t n = f.n_vars();
    if (n == 1) return univariate_factors(f);
    const std::uint64_t dmax = f.degree_in(0);
    // The coefficients in x_0 (without it), from one pass over f.
    std::vector<std::vector<std::pair<ExponentVector, Integer>>> by_power(dmax + 1);
    for (const auto& [e, c] : f.terms()) by_power[e[0]].emplace_back(ExponentVector(e.begin() + 1, e.end()), c);
    std::vector<ZPolynomial> coeffs;
    for (auto& terms : by_power) {
        if (!terms.empty()) coeffs.push_back(ZPolynomial::from_terms(IntegerDomain{}, n - 1, std::move(terms)));
    }
    // The content is an integer (and left in the primitive part) when some
    // coefficient is, or when images show it; only otherwise the gcds.
    std::optional<ZPolynomial> h, quotient;  // quotient: f / h, once known
    if (std::none_of(coeffs.begin(), coeffs.end(), [](const ZPolynomial& c) { return is_constant(c); }) &&
        !content_free_by_images(coeffs)) {
        if (coeffs.size() == 1) {
            h = std::move(coeffs[0]);
        } else if (std::any_of(coeffs.begin(), coeffs.end(), [](const ZPolynomial& c) { return c.size() == 1; })) {
            // A coefficient that is a monomial leaves a monomial content:
            // the gcd of all integer coefficients times the least power of
            // each variable over all terms.
            ExponentVector low;
            Integer d;
            for (const ZPolynomial& c : coeffs) {
                for (const auto& [e, x] : c.terms()) {
                    if (low.empty()) low = e;
                    for (std::size_t k = 0; k < low.size(); ++k) low[k] = std::min(low[k], e[k]);
                    d = Integer::gcd(d, x);
                }
            }
            h.emplace(IntegerDomain{}, n - 1);
            h->set_term(low, d.abs());
        } else {
            // Smallest first, and a divisor of the next coefficient is the
            // gcd with it (with the gcd's positive leading coefficient): an
            // exact division is far cheaper than a gcd, and the content is
            // often one of the coefficients (the leading one of a
            // Vandermonde determinant).
            std::stable_sort(coeffs.begin(), coeffs.end(), [](const ZPolynomial& a, const ZPolynomial& b) {
                return std::pair(a.size(), a.total_degree()) < std::pair(b.size(), b.total_degree());
            });
            h = coeffs[0].leading_coeff()->is_negative() ? coeffs[0].neg() : std::move(coeffs[0]);
            // One division of f shows at once that the smallest coefficient
            // divides every other (it is free of x_0), and gives the
            // primitive part.
            quotient = f.checked_div_exact(h->embed_new_main());
            for (std::size_t l = 1; !quotient && l < coeffs.size(); ++l) {
                if (coeffs[l].checked_div_exact(*h)) continue;
                h = multivariate_gcd_z(*h, coeffs[l]);
                if (!h) return std::nullopt;
                if (is_constant(*h)) break;
            }
        }
    }
    FactorList out;
    // f itself is copied only when it is the primitive part.
    const bool has_content = h && !is_constant(*h);
    ZPolynomial pp = has_content ? ZPolynomial(IntegerDomain{}, n) : f;
    if (has_content) {
        auto parts = sff_z(*h);
        if (!parts) return std::nullopt;
        for (auto& [g, m] : *parts) out.emplace_back(g.embed_new_main(), m);
        if (!quotient) quotient = f.checked_div_exact(h->embed_new_main());
        ZELK_ASSERT(quotient.has_value(), "content divides");
        pp = std::move(*quotient);
    }
    if (pp.degree_in(0) == 0) return out;
    if (square_free_by_image(pp)) {
        out.emplace_back(std::move(pp), 1);
        return out;
    }
    auto parts = musser(pp);
    if (!parts) return std::nullopt;
    for (auto& part : *parts) out.push_back(std::move(part));
    return out;
}

namespace {

using Usable = std::pair<std::vector<Integer>, std::size_t>;

// Point keys are a few bytes: hashed a word at a time.
struct KeyHash {
    using is_avalanching = void;
    std::size_t operator()(const std::string& key) const noexcept {
        std::uint64_t h = key.size();
        for (std::size_t i = 0; i < key.size(); i += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, key.data() + i, std::min<std::size_t>(8, key.size() - i));
            h = mix(h, w, 0);
        }
        return h;
    }
};
using PointSet = boost::unordered_flat_set<std::string, KeyHash>;
using Verdicts = boost::unordered_flat_map<std::string, std::optional<std::size_t>, KeyHash>;

// The last resort's changes to a tier's walk: every tuple drawn from the
// generator (so that every coordinate moves from the start), and, when set,
// only points whose leading-coefficient values are coprime to coprime_to
// times the image content.
struct WalkRules {
    bool drawn_only = false;
    std::optional<Integer> coprime_to;
    // In place of pairwise coprime values: every value keeps a part made of
    // primes of its own, apart from the others, lc's content and the image
    // content (the candidates then share lc out by those parts).
    std::optional<Integer> prime_parts_beside;
};

using detail::prime_bits;
using detail::SmallModulus;

// The tier's tuples in the search's order, each once, and their verdicts:
// the base-L expansion of a counter, then (with many variables) tuples drawn
// from a fixed generator. Whether a point is usable, and its image's
// factors, depend only on the coordinates of the variables f has; a point
// that passes the leading-coefficient test and agrees there with one judged
// before (by this walk or an earlier one sharing the verdicts) gets the
// same verdict without the work.
class TierWalk {
public:
    // With skip_dead_runs, the plain walk passes over runs of tuples whose
    // images all fail the square-free test unseen: only for a caller that
    // counts usable samples alone (the search by content counts every image
    // the walk gives).
    TierWalk(const ZPolynomial& f, std::span<const ZPolynomial> lc_factors, int bound,
             Verdicts& seen, std::vector<Image>& images, const WalkRules& rules, bool skip_dead_runs)
        : n_(f.n_vars()), dmax_(f.degree_in(0)), bound_(bound), used_(f.n_vars(), false), tuple_(f.n_vars(), 0),
          point_(f.n_vars()), f_(f), image_of_(f), by_len_(2 * static_cast<std::uint64_t>(bound) + 1), skip_dead_runs_(skip_dead_runs), seen_(seen), images_(images),
          rules_(rules) {
        values_.push_back(0);
        for (int s = 1; s <= bound; ++s) {
            values_.push_back(s);
            values_.push_back(-s);
        }
        // With many variables the base-L expansion of the counter never gets
        // to the last ones (L^(n-1) > the tuple budget), and a point whose
        // last coordinates stay 0 may never be valid; past the first tuples,
        // such searches draw every coordinate instead. Without that the
        // expansion gives each tuple once and ends at L^(n-1).
        std::size_t reach = 1;
        for (std::uint64_t k = 1; k < n_ && reach <= kTuplesPerTier; ++k) reach *= values_.size();
        spread_ = reach > kTuplesPerTier;
        end_ = spread_ || rules.drawn_only ? kTuplesPerTier : reach;
        for (const auto& [e, c] : f.terms()) {
            for (std::uint64_t k = 1; k < n_; ++k) used_[k] = used_[k] || e[k] != 0;
        }
        for (const ZPolynomial& g : lc_factors) {
            lc_value_of_.emplace_back(g);
            if (const auto j = lc_value_of_.back().lone_variable()) lone_vars_.push_back(*j);
        }
    }

    // The index of the next usable point's image (the point is point());
    // none at the tier's end.
    std::optional<std::size_t> next() {
        const std::size_t len = values_.size();
        while (counter_ < end_) {
            zelk_core::interrupt::poll();
            const std::size_t counter = counter_++;
            const bool drawn = rules_.drawn_only || (counter >= kPlainTuples && spread_);
            if (!drawn) {
                std::size_t q = counter;
                for (std::uint64_t k = 1; k < n_; ++k) {
                    if (k > 1) q /= len;
                    tuple_[k] = values_[q % len];
                }
            } else {
                // Every digit from a fixed generator, so the last variables
                // move too. The coordinates of leading-coefficient factors
                // that are one variable are drawn first, and only from the
                // values such a factor may take.
                const bool lone = !rules_.prime_parts_beside && !lone_vars_.empty();
                if (lone && !lone_digits_usable(counter)) continue;
                for (std::uint64_t k = 1; k < n_; ++k) tuple_[k] = values_[by_len_(mix(counter, k, bound_))];
                if (lone) {
                    for (std::size_t i = 0; i < lone_vars_.size(); ++i) tuple_[lone_vars_[i] + 1] = lone_drawn_[i];
                }
            }
            if (!drawn && in_dead_run(counter)) continue;
            // The cheap test first: a tuple that fails it is passed over
            // without a record, and costs the same when it comes again.
            if (rules_.prime_parts_beside) {
                if (!values_have_prime_parts(Integer(1))) continue;
            } else if (std::uint64_t blame = 0;
                       !lc_values_usable(lc_value_of_, std::span(tuple_).subspan(1), lc_words_, blame)) {
                // The plain walk moves x_k every L^(k-1) tuples: those up to
                // the next move of the blamed variable fail alike.
                if (!drawn && blame > 0) skip_plain(counter, blame + 1);
                continue;
            }
            // Values that share a prime with coprime_to fail whatever the
            // image content: told before the image is made.
            if (rules_.coprime_to && !words_coprime_to(*rules_.coprime_to)) continue;
            auto [it, fresh] = seen_.try_emplace(key(true));
            if (!fresh && !it->second) continue;
            // Only drawn tuples repeat: one of the plain ones is known by its
            // index, and the drawn ones are kept. (A repeat always meets a
            // verdict already made, so the check can come after that one.)
            if (drawn) {
                if (!rules_.drawn_only && is_plain(tuple_)) continue;
                if (!tried_.insert(key(false)).second) continue;
            }
            for (std::uint64_t k = 1; k < n_; ++k) point_[k] = tuple_[k];
            if (fresh) {
                auto image = image_at(image_of_, dmax_, point_);
                if (image && (!rules_.coprime_to || words_coprime_to(image->content)) &&
                    (!rules_.prime_parts_beside || values_have_prime_parts(image->content))) {
                    it->second = images_.size();
                    images_.push_back(std::move(*image));
                }
            }
            if (it->second) return it->second;
        }
        return std::nullopt;
    }

    const std::vector<Integer>& point() const { return point_; }

private:
    // The tuple's key, a byte per coordinate (|c| <= 25: short and cheap to
    // hash); projected, the coordinates of variables f lacks read 0.
    std::string key(bool projected) const {
        std::string out(n_ - 1, '\0');
        for (std::uint64_t k = 1; k < n_; ++k) {
            out[k - 1] = static_cast<char>(projected && !used_[k] ? 64 : tuple_[k] + 64);
        }
        return out;
    }

    // Whether every leading-coefficient factor's value at the tuple is above
    // 1 and keeps a distinguishing part beside the other values, lc's
    // content and content.
    bool values_have_prime_parts(const Integer& content) const {
        std::vector<Integer> values;
        std::vector<Integer> at(tuple_.begin() + 1, tuple_.end());
        for (const PointEvaluator& g : lc_value_of_) {
            values.push_back(g.value(at).abs());
            if (values.back() <= Integer(1)) return false;
        }
        std::vector<Integer> others;
        for (std::size_t i = 0; i < values.size(); ++i) {
            others.assign({*rules_.prime_parts_beside, content});
            for (std::size_t j = 0; j < values.size(); ++j) {
                if (j != i) others.push_back(values[j]);
            }
            if (distinguishing_part(values[i], others).is_one()) return false;
        }
        return true;
    }

    // values_coprime_to at the tuple, from the words lc_values_usable left
    // (or the values themselves when it did not leave them all).
    bool words_coprime_to(const Integer& m) {
        if (lc_words_.size() != lc_value_of_.size()) {
            for (std::uint64_t k = 1; k < n_; ++k) point_[k] = tuple_[k];
            return values_coprime_to(m);
        }
        return std::all_of(lc_words_.begin(), lc_words_.end(),
                           [&](std::uint64_t a) { return Integer::gcd(Integer(a), m).is_one(); });
    }

    // Whether every leading-coefficient factor's value at the point is
    // coprime to m.
    bool values_coprime_to(const Integer& m) const {
        return std::all_of(lc_value_of_.begin(), lc_value_of_.end(), [&](const PointEvaluator& g) {
            return Integer::gcd(g.value(std::span(point_).subspan(1)), m).is_one();
        });
    }

    // Draws the coordinates of the leading-coefficient factors that are one
    // variable (into lone_drawn_) from the values that pass on their own
    // (above 1 in absolute value, coprime to the rules' coprime_to), and
    // tells whether they are pairwise coprime, as the tests after it ask of
    // all factors. Drawn from all values, four such factors against a
    // content of 30 passed about one tuple in 1,200; from these, about one
    // in four.
    bool lone_digits_usable(std::size_t counter) {
        if (lone_drawn_.empty()) {
            for (const std::int64_t v : values_) {
                if ((v >= -1 && v <= 1) ||
                    (rules_.coprime_to && !Integer::gcd(Integer(v), *rules_.coprime_to).is_one())) {
                    continue;
                }
                lone_values_.push_back(v);
                lone_primes_.push_back(prime_bits(v < 0 ? -v : v));
            }
            lone_drawn_.resize(lone_vars_.size());
            if (!lone_values_.empty()) by_lone_ = SmallModulus(lone_values_.size());
        }
        if (lone_values_.empty()) return false;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < lone_vars_.size(); ++i) {
            const std::size_t at = by_lone_(mix(counter, lone_vars_[i] + 1, bound_));
            if ((lone_primes_[at] & seen) != 0) return false;
            seen |= lone_primes_[at];
            lone_drawn_[i] = lone_values_[at];
        }
        return true;
    }

    // Whether the tuple at counter lies in a run of the plain walk (the
    // tuples keeping the coordinates of x_k and later variables, k >= 3)
    // whose images all have a double root at 0, 1 or -1, and if so moves
    // past the run: f and d f / d x_0 at x_0 = t vanish there whatever the
    // earlier coordinates. (x_1 - x_0) ... (x_5 - x_0) has x_4 = x_5 = 0 for
    // the whole plain walk, and every image there would be made and thrown
    // away. Each run is looked at once, from the first tuple on (a pass
    // over f's terms costs less than the images it spares).
    bool in_dead_run(std::size_t counter) {
        if (!skip_dead_runs_) return false;
        if (by_tail_.empty()) {
            for (const auto& [e, c] : f_.terms()) by_tail_.emplace_back(&e, &c);
            std::sort(by_tail_.begin(), by_tail_.end(), [](const auto& a, const auto& b) {
                return std::lexicographical_compare(a.first->begin() + 1, a.first->end(), b.first->begin() + 1,
                                                    b.first->end());
            });
            looked_until_.assign(n_, 0);
        }
        std::size_t block = values_.size();
        for (std::uint64_t k = 3; k < n_; ++k) {
            if (block > end_ / values_.size()) break;
            block *= values_.size();
            const std::size_t start = counter / block * block;
            if (counter < looked_until_[k]) continue;
            looked_until_[k] = start + block;
            if (vanishes_from(k)) {
                skip_plain(counter, k);
                return true;
            }
        }
        return false;
    }

    // Whether f and d f / d x_0 at x_0 = t, for some t in {0, 1, -1}, are
    // zero once x_k .. x_{n-1} take the tuple's coordinates: in by_tail_ the
    // terms with the same exponents of x_1 .. x_{k-1} lie together, and each
    // such run must sum to zero in both. One pass over f's terms for all
    // three t (a term's value at the tuple is the same for each).
    bool vanishes_from(std::uint64_t k) const {
        auto same_head = [&](const ExponentVector& a, const ExponentVector& b) {
            return std::equal(a.begin() + 1, a.begin() + static_cast<std::ptrdiff_t>(k), b.begin() + 1);
        };
        // By t = 0, 1, -1; a t stays alive while every run so far summed to
        // zero (so its sums restart at zero with each run).
        std::array<Integer, 3> value, slope;
        std::array<bool, 3> alive{true, true, true};
        for (std::size_t i = 0; i < by_tail_.size(); ++i) {
            const ExponentVector& e = *by_tail_[i].first;
            Integer m = *by_tail_[i].second;
            for (std::uint64_t v = k; v < n_; ++v) {
                for (std::uint64_t j = 0; j < e[v] && !m.is_zero(); ++j) m *= Integer(tuple_[v]);
            }
            if (!m.is_zero()) {
                // t^d m and d t^(d-1) m for d = e[0].
                const std::uint64_t d = e[0];
                if (alive[0] && d <= 1) (d == 0 ? value[0] : slope[0]) += m;
                const Integer dm = d > 0 ? m * Integer(static_cast<std::int64_t>(d)) : Integer();
                if (alive[1]) {
                    value[1] += m;
                    slope[1] += dm;
                }
                if (alive[2]) {
                    value[2] += d % 2 == 0 ? m : -m;
                    slope[2] += d % 2 == 0 ? -dm : dm;
                }
            }
            if (i + 1 == by_tail_.size() || !same_head(e, *by_tail_[i + 1].first)) {
                for (std::size_t j = 0; j < 3; ++j) alive[j] = alive[j] && value[j].is_zero() && slope[j].is_zero();
                if (!alive[0] && !alive[1] && !alive[2]) return false;
            }
        }
        return true;
    }

    // Moves the plain walk past the tuples after counter that keep the
    // coordinates of x_k and later variables (not into the drawn ones).
    void skip_plain(std::size_t counter, std::uint64_t k) {
        std::size_t block = 1;
        for (std::uint64_t j = 1; j < k && j < n_; ++j) {
            if (block > end_) return;
            block *= values_.size();
        }
        const std::size_t limit = spread_ ? std::min(end_, kPlainTuples) : end_;
        counter_ = std::max(counter_, std::min(limit, (counter / block + 1) * block));
    }

    // Whether the tuple is one of the first kPlainTuples of the base-L walk:
    // its digits (the positions of its values in the value list) read in
    // base L, from the last variable down, stay below that.
    bool is_plain(std::span<const std::int64_t> tuple) const {
        std::size_t index = 0;
        for (std::uint64_t k = n_; k-- > 1;) {
            const std::int64_t v = tuple[k];
            index = index * values_.size() + static_cast<std::size_t>(v > 0 ? 2 * v - 1 : -2 * v);
            if (index >= kPlainTuples) return false;
        }
        return true;
    }

    std::uint64_t n_;
    std::uint64_t dmax_;
    int bound_;
    std::vector<std::int64_t> values_;
    bool spread_ = false;
    std::size_t end_ = 0;
    std::size_t counter_ = 0;
    std::vector<bool> used_;
    std::vector<std::int64_t> tuple_;
    std::vector<Integer> point_;
    std::vector<std::uint64_t> lc_words_;
    PointSet tried_;
    const ZPolynomial& f_;
    PointEvaluator image_of_;
    SmallModulus by_len_;  // reduces a hash to a value position
    // f's terms by their exponents of x_1 .. x_{n-1} (x_0 aside), once needed.
    std::vector<std::pair<const ExponentVector*, const Integer*>> by_tail_;
    bool skip_dead_runs_;
    std::vector<std::size_t> looked_until_;  // by k: the end of the last run looked at
    std::vector<PointEvaluator> lc_value_of_;
    std::vector<std::uint32_t> lone_vars_;  // of the factors in lc_value_of_ that are one variable
    // The values a lone factor's coordinate is drawn from, their primes as
    // bits, and the coordinates drawn for the current tuple.
    std::vector<std::int64_t> lone_values_;
    std::vector<std::uint64_t> lone_primes_;
    std::vector<std::int64_t> lone_drawn_;
    SmallModulus by_lone_{1};
    Verdicts& seen_;
    std::vector<Image>& images_;
    const WalkRules& rules_;
};

// What a tier's searches learn about its points, kept for the whole-tier
// search that may follow an early stop: the verdict for each point that
// passed the leading-coefficient test (projected on the variables f has; an
// index into images when usable) and the images with the factors found so
// far.
struct TierImages {
    Verdicts seen;
    std::vector<Image> images;
    WalkRules rules;
    // The search by content: the tier's usable points in the order they are
    // factored (least content first, and in the walk's order among equals),
    // found only as far as asked for, and where the next batch starts.
    std::optional<TierWalk> walk;
    std::size_t accepted = 0;
    bool walked = false;
    std::vector<Usable> content_one, larger_content;
    std::size_t next = 0;
    // The content taken for the least: 1, or the gcd of the first few
    // images' contents while none is 1 (every image of 2 x0 + x1^2 + x1
    // is even). pending holds those images until it is known.
    std::optional<Integer> least;
    std::vector<Usable> pending;
};

// Images whose contents' gcd is taken for the least content when none of
// them has content 1.
constexpr std::size_t kLeastFrom = 4;

enum class Ask { found, end, irreducible };

// Into the points of least content or the others, once the least is known.
void classify(TierImages& memo, Usable point) {
    (memo.images[point.second].content == *memo.least ? memo.content_one : memo.larger_content)
        .push_back(std::move(point));
}

void settle_least(TierImages& memo) {
    Integer g;
    for (const Usable& u : memo.pending) g = Integer::gcd(g, memo.images[u.second].content);
    memo.least = g;
    for (Usable& u : memo.pending) classify(memo, std::move(u));
    memo.pending.clear();
}

// The k-th usable point of the order by content. Contents are multiples of
// the least, so the points of least content come first in the walk's
// order, and the walk need only go as far as the k-th of them (without a
// content-1 image in the first few, a walk through the whole tier for one
// would cost more than it saves); the rest of the order is known once the
// tier has been walked to its end.
Ask by_content_at(TierImages& memo, std::size_t k, const Usable*& at) {
    while (!memo.walked && memo.content_one.size() <= k) {
        std::optional<std::size_t> i;
        if (memo.accepted < kAcceptedPerTier) i = memo.walk->next();
        if (!i) {
            memo.walked = true;
            if (!memo.least) settle_least(memo);
            std::stable_sort(memo.larger_content.begin(), memo.larger_content.end(),
                             [&](const Usable& a, const Usable& b) {
                                 return memo.images[a.second].content < memo.images[b.second].content;
                             });
            break;
        }
        // Most images of an irreducible f are irreducible: the first one
        // usually settles it before the rest are looked for.
        if (memo.accepted == 0 && factors_of(memo.images[*i]).size() == 1) return Ask::irreducible;
        ++memo.accepted;
        Usable point(memo.walk->point(), *i);
        if (memo.least) {
            classify(memo, std::move(point));
            continue;
        }
        const bool one = memo.images[*i].content.is_one();
        memo.pending.push_back(std::move(point));
        if (one || memo.pending.size() >= kLeastFrom) settle_least(memo);
    }
    if (k < memo.content_one.size()) {
        at = &memo.content_one[k];
        return Ask::found;
    }
    if (k - memo.content_one.size() < memo.larger_content.size()) {
        at = &memo.larger_content[k - memo.content_one.size()];
        return Ask::found;
    }
    return Ask::end;
}

SampleSearch search_tier(const ZPolynomial& f, std::span<const ZPolynomial> lc_factors, int bound, bool stop_early,
                         TierImages& memo) {
    SampleSearch out;
    auto& images = memo.images;
    // An irreducible image of full degree proves f irreducible.
    enum class Taken { unusable, kept, irreducible };
    auto take = [&](std::span<const Integer> point, std::size_t i) {
        const std::vector<ZPoly>& factors = factors_of(images[i]);
        if (factors.empty()) return Taken::unusable;
        if (factors.size() == 1) {
            out.irreducible = true;
            return Taken::irreducible;
        }
        keep_sample(out.samples, point, factors, images[i].content);
        return Taken::kept;
    };
    // With leading-coefficient factors the candidate stage is quick on a
    // sample with the true number of factors and a small content, and slow
    // to fail on others; so the tier's usable points are factored in order
    // of least content until the fewest factors are seen twice, a batch a
    // call.
    if (stop_early && !lc_factors.empty()) {
        // Where the values are coprime to lc's content and the image
        // content, the sharing is exact: the first sample lifts unless its
        // image split further than f, and is tried at once.
        const bool exact = memo.rules.coprime_to.has_value();
        if (!memo.walk) memo.walk.emplace(f, lc_factors, bound, memo.seen, images, memo.rules, false);
        const Usable* at = nullptr;
        for (;;) {
            const Ask ask = by_content_at(memo, memo.next, at);
            if (ask == Ask::irreducible) {
                out.irreducible = true;
                return out;
            }
            if (ask == Ask::end) break;
            ++memo.next;
            if (take(at->first, at->second) == Taken::irreducible) return out;
            const bool seen_twice = out.samples.size() >= kEarlyFactored &&
                                    out.samples[1].factors.size() == out.samples[0].factors.size();
            // An exact sample is tried before the next point is looked for
            // (where usable points are rare that look can run to the tier's
            // end, and the sample nearly always lifts); when the tier has
            // ended, the next batch finds that out with no sample.
            if (!out.samples.empty() && out.samples[0].factors.size() >= 2 &&
                (exact || (seen_twice && by_content_at(memo, memo.next, at) == Ask::found))) {
                out.stopped_early = true;
                break;
            }
        }
        return out;
    }
    TierWalk walk(f, lc_factors, bound, memo.seen, images, memo.rules, true);
    for (std::size_t accepted = 0; accepted < kAcceptedPerTier;) {
        const auto i = walk.next();
        if (!i) break;
        const Taken t = take(walk.point(), *i);
        if (t == Taken::unusable) continue;
        if (t == Taken::irreducible) return out;
        ++accepted;
        if (stop_early && out.samples.size() >= 2 && out.samples[0].factors.size() >= 2) {
            out.stopped_early = true;
            break;
        }
    }
    return out;
}

}  // namespace

SampleSearch find_sample_z(const ZPolynomial& f, std::span<const ZPolynomial> lc_factors, int bound,
                           bool stop_early) {
    TierImages memo;
    return search_tier(f, lc_factors, bound, stop_early, memo);
}

std::optional<std::vector<ZPolynomial>> factor_square_free_z(const ZPolynomial& f) {
    if (is_constant(f)) return std::vector<ZPolynomial>{};
    const std::uint64_t n = f.n_vars();
    if (n == 1) {
        std::vector<ZPolynomial> out;
        for (auto& [g, m] : hensel::factor_primitive(mpoly_to_dense(f))) out.push_back(dense_to_mpoly(g, 1));
        return out;
    }
    if (f.degree_in(0) == 0) {
        auto inner = factor_square_free_z(f.drop_main_var());
        if (!inner) return std::nullopt;
        std::vector<ZPolynomial> out;
        for (const ZPolynomial& g : *inner) out.push_back(g.embed_new_main());
        return out;
    }
    // The factors of -f are those of f; a positive leading coefficient lets
    // the integer route match the images' positive leading coefficients.
    if (f.leading_coeff()->is_negative()) return factor_square_free_z(f.neg());
    // Linear in x_0 and primitive there (a square-free part of a primitive
    // polynomial): a split would need a factor free of x_0, which divides
    // every coefficient. The search would only prove it by an image.
    if (f.degree_in(0) == 1) return std::vector<ZPolynomial>{f};
    const ZPolynomial lc = f.leading_coeff_in();
    // lc's factorisation serves both the point search and the candidates.
    std::vector<ZPolynomial> lc_factors;
    FactorList lc_list;
    const ZPolynomial lc0 = lc.drop_main_var();
    if (!is_constant(lc0)) {
        auto fl = multivariate_factor_z(lc0);
        if (!fl) return std::nullopt;
        lc_list = std::move(*fl);
        for (const auto& [g, m] : lc_list) {
            if (!is_constant(g)) lc_factors.push_back(g);
        }
    }
    // Made at the first lift: parts the search proves irreducible need none.
    std::optional<LiftShared> shared;
    auto lift_data = [&]() -> LiftShared& {
        if (!shared) shared.emplace(f);
        return *shared;
    };
    // Whether some variable of f is 0 at every failed point: the plain walk
    // has not moved it yet, and an image with x_k = 0 often splits further
    // than f (every tier's first points do), so the lifts only fail again.
    auto stuck_at_zero = [&](const std::vector<std::vector<Integer>>& failed) {
        if (failed.empty()) return false;
        for (std::uint64_t k = 1; k < n; ++k) {
            if (f.degree_in(k) == 0) continue;
            if (std::all_of(failed.begin(), failed.end(), [&](const auto& p) { return p[k].is_zero(); })) return true;
        }
        return false;
    };
    // A tier's search with every coordinate drawn from the generator, and,
    // with leading-coefficient factors, only points whose values are coprime
    // to lc's content and the image's (the last resort below).
    const std::optional<Integer> lc_content = lc_factors.empty() ? std::nullopt : std::optional(content_z(lc));
    auto drawn_tier = [&](int bound) -> std::optional<std::vector<ZPolynomial>> {
        TierImages memo;
        memo.rules.drawn_only = true;
        memo.rules.coprime_to = lc_content;
        SampleSearch search = search_tier(f, lc_factors, bound, false, memo);
        if (search.irreducible) return std::vector<ZPolynomial>{f};
        return factor_square_free_z_candidates(lift_data(), lc, lc_list, std::move(search.samples));
    };
    // Pairwise coprime values above 1 and coprime to m, one for each
    // factor of lc that is a lone variable, need as many primes up to the
    // bound that do not divide m (the primes themselves will do): a tier
    // without them has no usable point.
    std::size_t lone = 0;
    for (const ZPolynomial& g : lc_factors) lone += PointEvaluator(g).lone_variable().has_value();
    auto lone_values_exist = [&](int bound, const Integer& m) {
        std::size_t primes = 0;
        for (std::uint64_t p : kLiftPrimes) {
            if (p > static_cast<std::uint64_t>(bound) || primes >= lone) break;
            if (Integer::gcd(Integer(p), m).is_one()) ++primes;
        }
        return primes >= lone;
    };
    // The samples that failed in the candidate stage (deterministic: tried
    // once).
    std::vector<std::vector<Integer>> failed_before;
    auto not_failed_before = [&](std::vector<EvaluationSample>& samples) {
        std::erase_if(samples, [&](const EvaluationSample& s) {
            return std::find(failed_before.begin(), failed_before.end(), s.point) != failed_before.end();
        });
        return std::move(samples);
    };
    // A tier's search by content, a batch at a time while fewer samples
    // than a whole tier's have failed (with leading-coefficient factors;
    // one batch without); stopped_early tells whether a batch was cut short.
    enum class Batches { factors, irreducible, failed };
    std::optional<std::vector<ZPolynomial>> found;
    auto by_batches = [&](int bound, TierImages& memo, std::vector<std::vector<Integer>>& failed,
                          bool& stopped_early) {
        for (;;) {
            // A batch of images and its lifts poll a few hundred times at
            // most: on a large input the countdown alone asked the host
            // only every few tenths of a second.
            zelk_core::interrupt::poll_now();
            SampleSearch search = search_tier(f, lc_factors, bound, true, memo);
            if (search.irreducible) return Batches::irreducible;
            std::vector<EvaluationSample> samples = not_failed_before(search.samples);
            for (const EvaluationSample& s : samples) failed.push_back(s.point);
            zelk_core::interrupt::poll_now();
            found = factor_square_free_z_candidates(lift_data(), lc, lc_list, std::move(samples));
            if (found) return Batches::factors;
            stopped_early = stopped_early || search.stopped_early;
            if (!search.stopped_early || lc_factors.empty() || failed.size() >= kKeptSamples) break;
        }
        return Batches::failed;
    };
    // Points where the values of lc's factors are coprime to lc's content
    // and the image content share lc out exactly (the values' own primes
    // appear nowhere else), so the first of them with the right number of
    // image factors lifts; elsewhere the sharing is a guess when small
    // values divide lc's content (with content 210 no value up to 7 is
    // coprime to it), and every wrong guess costs lifts and more images.
    // Every tier's such points first, then the tiers' other points; but
    // where the first tier has none, its search begins before them, with
    // the image that usually proves an irreducible f so (the cheapest:
    // least content at the smallest coordinates), and its images serve that
    // tier later. (Where it has some, the first of them serves as well.)
    TierImages first_tier;
    if (lc_content) {
        if (!lone_values_exist(kTiers[0], *lc_content)) {
            first_tier.walk.emplace(f, lc_factors, kTiers[0], first_tier.seen, first_tier.images, first_tier.rules,
                                    false);
            const Usable* at = nullptr;
            if (by_content_at(first_tier, 0, at) == Ask::irreducible) return std::vector<ZPolynomial>{f};
        }
        for (const int bound : kTiers) {
            if (!lone_values_exist(bound, *lc_content)) continue;
            TierImages memo;
            memo.rules.coprime_to = lc_content;
            bool stopped_early = false;
            const Batches b = by_batches(bound, memo, failed_before, stopped_early);
            if (b == Batches::irreducible) return std::vector<ZPolynomial>{f};
            if (b == Batches::factors) return found;
        }
    }
    bool drawn_done[std::size(kTiers)] = {};
    for (std::size_t tier = 0; tier < std::size(kTiers); ++tier) {
        const int bound = kTiers[tier];
        TierImages memo_here;
        TierImages& memo = tier == 0 ? first_tier : memo_here;
        std::vector<std::vector<Integer>> failed;
        bool stopped_early = false;
        const Batches b = by_batches(bound, memo, failed, stopped_early);
        if (b == Batches::irreducible) return std::vector<ZPolynomial>{f};
        if (b == Batches::factors) return found;
        if (stuck_at_zero(failed) && !drawn_done[tier]) {
            drawn_done[tier] = true;
            if (auto r = drawn_tier(bound)) return r;
        }
        // The early stop may have come before any irreducible image, or kept
        // only images with extraneous factors (which no lift can match):
        // look through the whole tier, for a proof or for images with fewer
        // factors, before the next one. A search that ran to the tier's end
        // has seen all of it already. The images found so far are not
        // worked out again, and the samples that just failed (the candidate
        // stage is deterministic) are not tried again.
        if (stopped_early) {
            SampleSearch full = search_tier(f, lc_factors, bound, false, memo);
            if (full.irreducible) return std::vector<ZPolynomial>{f};
            std::erase_if(full.samples, [&](const EvaluationSample& s) {
                return std::find(failed.begin(), failed.end(), s.point) != failed.end();
            });
            if (auto r = factor_square_free_z_candidates(lift_data(), lc, lc_list, not_failed_before(full.samples))) {
                return r;
            }
        }
    }
    // The tiers ended with neither factors nor a proof. The plain expansion
    // can spend a tier's accepted points before its last coordinates move
    // (all 200 at x3 = 0, where every image of an irreducible f splits), and
    // leading coefficients shared out by values that divide the integer
    // content of lc, the image content or one another are ambiguous (504
    // x1^6 x2^4 leaves few small points that are not); either can fill every
    // tier. Once more then, with every coordinate drawn from the generator
    // and only the points whose leading-coefficient values are coprime to
    // lc's content and the image's, where sharing lc out by values is exact
    // (unless a tier stuck at zero has run that search already).
    for (std::size_t tier = 0; tier < std::size(kTiers); ++tier) {
        if (drawn_done[tier]) continue;
        if (auto r = drawn_tier(kTiers[tier])) return r;
    }
    // Values of lc's factors can share a prime at every point ((x1, x2, x1 +
    // 5, x1 (x2 - 3) + 2) always share 2): sharing by the primes each value
    // has of its own, which may need larger values (point keys hold a byte
    // per coordinate: at most 63).
    if (lc_content) {
        for (int bound : {7, 15, 25, 40, 63}) {
            TierImages memo;
            memo.rules.drawn_only = true;
            memo.rules.prime_parts_beside = lc_content;
            SampleSearch search = search_tier(f, lc_factors, bound, false, memo);
            if (search.irreducible) return std::vector<ZPolynomial>{f};
            if (auto r = factor_square_free_z_candidates(lift_data(), lc, lc_list, std::move(search.samples), true)) return r;
        }
    }
    return std::nullopt;
}

namespace {

// Degree in x_0 first (highest first), then fewer terms, then the terms
// from the Lex-largest down, by exponents and then coefficients.
bool listed_before(const ZPolynomial& a, const ZPolynomial& b) {
    if (a.degree_in(0) != b.degree_in(0)) return a.degree_in(0) > b.degree_in(0);
    if (a.size() != b.size()) return a.size() < b.size();
    const auto ta = a.sorted_terms(), tb = b.sorted_terms();
    for (std::size_t i = ta.size(); i-- > 0;) {
        if (const auto c = Lex::compare(ta[i].first, tb[i].first); c != 0) return c > 0;
        if (ta[i].second != tb[i].second) return ta[i].second < tb[i].second;
    }
    return false;
}

}  // namespace

std::optional<FactorList> multivariate_factor_z(const ZPolynomial& f) {
    if (is_constant(f)) return FactorList{};
    // A term c x^e is the product of its variables, listed as the split
    // into contents and parts lists them (the last variable first): no gcd,
    // division or search. Leading coefficients like 30 x1^2 x2^3 x3^4 come
    // here from every factorisation they belong to.
    if (f.size() == 1) {
        const ExponentVector& e = f.terms().begin()->first;
        FactorList out;
        for (std::uint64_t v = f.n_vars(); v-- > 0;) {
            if (e[v] == 0) continue;
            ExponentVector x(f.n_vars(), 0);
            x[v] = 1;
            ZPolynomial g(IntegerDomain{}, f.n_vars());
            g.set_term(x, Integer(1));
            out.emplace_back(std::move(g), e[v]);
        }
        return out;
    }
    // Most inputs are primitive: no copy of f for them.
    const Integer content = content_z(f);
    std::optional<ZPolynomial> scaled;
    const ZPolynomial& g = content.is_one() ? f : scaled.emplace(div_exact_scalar(f, content));
    auto parts = sff_z(g);
    if (!parts) return std::nullopt;
    FactorList out;
    for (const auto& [part, m] : *parts) {
        zelk_core::interrupt::poll_now();  // after the gcds, before each part's search
        auto fs = factor_square_free_z(part);
        if (!fs) return std::nullopt;
        // Which point lifted decides the order the factors come in: a fixed
        // key instead, so that the answer does not depend on the search.
        std::stable_sort(fs->begin(), fs->end(), listed_before);
        for (ZPolynomial& h : *fs) out.emplace_back(std::move(h), m);
    }
    // The list multiplies to g by construction: sff_z's parts by exact
    // divisions, and each part's factors by the product check that let them
    // through. Expanding the whole product again (15 linear factors of a
    // Vandermonde determinant: a tenth of the time) is left to a check of
    // images at a point.
    if (!product_agrees_at_a_point(out, g)) return std::nullopt;
    return out;
}

}  // namespace zelk_poly::factor::eez
