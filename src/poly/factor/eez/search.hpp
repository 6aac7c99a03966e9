#pragma once
// The search for evaluation points of the extended Zassenhaus factoriser:
// the images at a point and their factors, the walk through a tier's
// points, and the order by content in which a tier's usable points are
// factored. Shared by the walk, the tier search and the driver.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "poly/factor/eez/driver.hpp"
#include "poly/core/splitmix.hpp"

namespace zelk_poly::factor::eez::search {

// The counters below this follow the base-L expansion in every search.
inline constexpr std::size_t kPlainTuples = 1000;
// Draws a lone coordinate gets before its tuple is given up.
inline constexpr std::uint64_t kLoneDraws = 8;
// Images factored at least, by least content, before the search with
// leading-coefficient factors may stop.
inline constexpr std::size_t kEarlyFactored = 3;

inline std::uint64_t mix(std::uint64_t counter, std::uint64_t k, int bound) {
    return zelk_poly::splitmix::finalise(counter * 0x9E3779B97F4A7C15ULL + k * 0xBF58476D1CE4E5B9ULL +
                                         static_cast<std::uint64_t>(bound));
}

// Whether the product of the factor list and g (nonzero, primitive) have
// images in x_0 that agree up to sign modulo a large prime at a drawn point:
// a cheap guard on a list whose product is exact by construction.
bool product_agrees_at_a_point(const FactorList& fl, const ZPolynomial& g);

// Into the kept list sorted by (factors, content): before the last sample
// of an equal key, else after every smaller key; at most kKeptSamples kept (a
// sample that would come last of one more is not copied at all).
void keep_sample(std::vector<EvaluationSample>& kept, std::span<const Integer> point,
                 const std::vector<ZPoly>& factors, const Integer& content);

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
bool lc_values_usable(std::span<const PointEvaluator> lc_value_of, std::span<const Integer> point);
// The same in machine words (the search's points are small, so the values
// nearly always fit); words is the scratch. On false, blame is the first
// variable (of the point) that the values at fault depend on: every point
// that differs only before it fails the same way. 0 when not known.
bool lc_values_usable(std::span<const PointEvaluator> lc_value_of, std::span<const std::int64_t> point,
                      std::vector<std::uint64_t>& words, std::uint64_t& blame);
// The primitive image at a point of degree dmax in x_0, with its content.
std::optional<Image> image_at(const PointEvaluator& image_of, std::uint64_t dmax, std::span<const Integer> point);
// The image's factors, worked out on first call and kept in it; none for
// an image that is not square-free.
const std::vector<ZPoly>& factored(Image& image);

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
    // The largest value a lone variable of lc's factors is drawn from, when
    // above the tier's bound: the other coordinates (and so the images)
    // stay small while the lone ones find primes enough (at most 63).
    int lone_bound = 0;
    // When set, the lone coordinates' values are coprime to it (in place of
    // coprime_to): lc's content times 2, so that no lone value is even.
    std::optional<Integer> lone_coprime_to;
};

using detail::prime_bits;
using detail::SmallModulus;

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
    TierWalk(const ZPolynomial& f, std::span<const ZPolynomial> lc_factors, int bound, Verdicts& seen,
             std::vector<Image>& images, const WalkRules& rules, bool skip_dead_runs);
    // The index of the next usable point's image (the point is point());
    // none at the tier's end.
    std::optional<std::size_t> next();
    const std::vector<Integer>& point() const { return point_; }

private:
    std::string key(bool projected) const;
    bool values_have_prime_parts(const Integer& content) const;
    bool words_coprime_to(const Integer& m);
    bool values_coprime_to(const Integer& m) const;
    bool lone_digits_usable(std::size_t counter);
    bool in_dead_run(std::size_t counter);
    bool vanishes_from(std::uint64_t k) const;
    void skip_plain(std::size_t counter, std::uint64_t k);
    bool is_plain(std::span<const std::int64_t> tuple) const;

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
    // The first image is looked at only for a proof that f is irreducible
    // (the search that follows takes other tiers' points).
    bool proof_only = false;
};

// Images whose contents' gcd is taken for the least content when none of
// them has content 1.

// Images whose contents' gcd is taken for the least content when none of
// them has content 1.
inline constexpr std::size_t kLeastFrom = 4;

enum class Ask { found, end, irreducible };

// The k-th usable point of the order by content. Contents are multiples of
// the least, so the points of least content come first in the walk's
// order, and the walk need only go as far as the k-th of them (without a
// content-1 image in the first few, a walk through the whole tier for one
// would cost more than it saves); the rest of the order is known once the
// tier has been walked to its end.
Ask by_content_at(TierImages& memo, std::size_t k, const Usable*& at);

// A tier's search: with stop_early and leading-coefficient factors, by
// content a batch a call (memo keeps where it stands); else the whole tier.
SampleSearch search_tier(const ZPolynomial& f, std::span<const ZPolynomial> lc_factors, int bound, bool stop_early,
                         TierImages& memo);

}  // namespace zelk_poly::factor::eez::search
