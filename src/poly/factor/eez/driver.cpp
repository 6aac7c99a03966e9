#include "poly/factor/eez/driver.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/factor/eez/padic.hpp"
#include "poly/factor/eez/search.hpp"
#include "poly/factor/hensel.hpp"

namespace zelk_poly::factor::eez {

namespace {

using search::Ask;
using search::TierImages;
using search::Usable;

// The search for the factors of one square-free part: every tier's points
// whose leading-coefficient values share lc out exactly, then each tier by
// batches of least content (and the whole tier after an early stop), then
// the last resorts. The phases share lc's factors, the lift data made at
// the first lift, the samples that failed and the first tier's images.
class PartSearch {
public:
    explicit PartSearch(const ZPolynomial& f) : f_(f), n_(f.n_vars()), lc_(f.leading_coeff_in()) {}

    // lc's factorisation, which serves both the point search and the
    // candidates; false when it could not be completed.
    bool factor_lc();
    // Each phase gives the answer when it finds one (the factors, or f
    // alone once proved irreducible), else nothing and the next goes on.
    std::optional<std::vector<ZPolynomial>> exact_tiers();
    std::optional<std::vector<ZPolynomial>> plain_tiers();
    std::optional<std::vector<ZPolynomial>> drawn_tiers();
    std::optional<std::vector<ZPolynomial>> prime_part_tiers();

private:
    enum class Batches { factors, irreducible, failed };

    LiftShared& lift_data();
    bool stuck_at_zero(const std::vector<std::vector<Integer>>& failed) const;
    std::optional<std::vector<ZPolynomial>> drawn_tier(int bound);
    bool lone_values_exist(int bound, const Integer& m) const;
    std::vector<EvaluationSample> not_failed_before(std::vector<EvaluationSample>& samples) const;
    Batches by_batches(int bound, TierImages& memo, std::vector<std::vector<Integer>>& failed, bool& stopped_early);
    std::optional<std::vector<ZPolynomial>> proved_irreducible() const { return std::vector<ZPolynomial>{f_}; }

    const ZPolynomial& f_;
    const std::uint64_t n_;
    const ZPolynomial lc_;
    std::vector<ZPolynomial> lc_factors_;
    FactorList lc_list_;
    std::optional<Integer> lc_content_;
    // lc's factors that are one variable.
    std::size_t lone_ = 0;
    // Made at the first lift: parts the search proves irreducible need none.
    std::optional<LiftShared> shared_;
    // The samples that failed in the candidate stage (deterministic: tried
    // once).
    std::vector<std::vector<Integer>> failed_before_;
    std::optional<std::vector<ZPolynomial>> found_;
    TierImages first_tier_;
    bool drawn_done_[std::size(kTiers)] = {};
};

bool PartSearch::factor_lc() {
    const ZPolynomial lc0 = lc_.drop_main_var();
    if (!is_constant(lc0)) {
        auto fl = multivariate_factor_z(lc0);
        if (!fl) return false;
        lc_list_ = std::move(*fl);
        for (const auto& [g, m] : lc_list_) {
            if (!is_constant(g)) lc_factors_.push_back(g);
        }
    }
    lc_content_ = lc_factors_.empty() ? std::nullopt : std::optional(content_z(lc_));
    for (const ZPolynomial& g : lc_factors_) lone_ += PointEvaluator(g).lone_variable().has_value();
    return true;
}

LiftShared& PartSearch::lift_data() {
    if (!shared_) shared_.emplace(f_);
    return *shared_;
}

// Whether some variable of f is 0 at every failed point: the plain walk
// has not moved it yet, and an image with x_k = 0 often splits further
// than f (every tier's first points do), so the lifts only fail again.
bool PartSearch::stuck_at_zero(const std::vector<std::vector<Integer>>& failed) const {
    if (failed.empty()) return false;
    for (std::uint64_t k = 1; k < n_; ++k) {
        if (f_.degree_in(k) == 0) continue;
        if (std::all_of(failed.begin(), failed.end(), [&](const auto& p) { return p[k].is_zero(); })) return true;
    }
    return false;
}

// A tier's search with every coordinate drawn from the generator, and,
// with leading-coefficient factors, only points whose values are coprime
// to lc's content and the image's (the last resort below).
std::optional<std::vector<ZPolynomial>> PartSearch::drawn_tier(int bound) {
    TierImages memo;
    memo.rules.drawn_only = true;
    memo.rules.coprime_to = lc_content_;
    SampleSearch search = search::search_tier(f_, lc_factors_, bound, false, memo);
    if (search.irreducible) return proved_irreducible();
    return factor_square_free_z_candidates(lift_data(), lc_, lc_list_, std::move(search.samples));
}

// Pairwise coprime values above 1 and coprime to m, one for each
// factor of lc that is a lone variable, need as many primes up to the
// bound that do not divide m (the primes themselves will do): a tier
// without them has no usable point.
bool PartSearch::lone_values_exist(int bound, const Integer& m) const {
    std::size_t primes = 0;
    for (std::uint64_t p : kLiftPrimes) {
        if (p > static_cast<std::uint64_t>(bound) || primes >= lone_) break;
        if (Integer::gcd(Integer(p), m).is_one()) ++primes;
    }
    return primes >= lone_;
}

std::vector<EvaluationSample> PartSearch::not_failed_before(std::vector<EvaluationSample>& samples) const {
    std::erase_if(samples, [&](const EvaluationSample& s) {
        return std::find(failed_before_.begin(), failed_before_.end(), s.point) != failed_before_.end();
    });
    return std::move(samples);
}

// A tier's search by content, a batch at a time while fewer samples
// than a whole tier's have failed (with leading-coefficient factors;
// one batch without); stopped_early tells whether a batch was cut short.
PartSearch::Batches PartSearch::by_batches(int bound, TierImages& memo, std::vector<std::vector<Integer>>& failed,
                                           bool& stopped_early) {
    for (;;) {
        // A batch of images and its lifts poll a few hundred times at
        // most: on a large input the countdown alone asked the host
        // only every few tenths of a second.
        zelk_core::interrupt::poll_now();
        SampleSearch search = search::search_tier(f_, lc_factors_, bound, true, memo);
        if (search.irreducible) return Batches::irreducible;
        std::vector<EvaluationSample> samples = not_failed_before(search.samples);
        for (const EvaluationSample& s : samples) failed.push_back(s.point);
        zelk_core::interrupt::poll_now();
        found_ = factor_square_free_z_candidates(lift_data(), lc_, lc_list_, std::move(samples));
        if (found_) return Batches::factors;
        stopped_early = stopped_early || search.stopped_early;
        if (!search.stopped_early || lc_factors_.empty() || failed.size() >= kKeptSamples) break;
    }
    return Batches::failed;
}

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
std::optional<std::vector<ZPolynomial>> PartSearch::exact_tiers() {
    if (!lc_content_) return std::nullopt;
    if (!lone_values_exist(kTiers[0], *lc_content_)) {
        first_tier_.walk.emplace(f_, lc_factors_, kTiers[0], first_tier_.seen, first_tier_.images, first_tier_.rules,
                                 false);
        const Usable* at = nullptr;
        first_tier_.proof_only = true;
        const Ask first = search::by_content_at(first_tier_, 0, at);
        first_tier_.proof_only = false;
        if (first == Ask::irreducible) return proved_irreducible();
    }
    // Lone factors may need primes past every tier (seven lone factors
    // against a content of 560 need 3, 11, ..., 29): then their coordinates
    // alone come from up to the least bound that has enough of them.
    // An even lone value makes the image content even about half the time
    // for each factor whose leading coefficient it enters, and every such
    // point is refused after its image is made: with six lone factors
    // against a content of 225 nearly every drawn point had one (the
    // variables=8 cell of bench/factor/multivariate_factor_sweep.py). So
    // lone values are odd wherever there are primes enough.
    const Integer odd_content = *lc_content_ * Integer(2);
    const Integer& lone_avoid = lone_values_exist(kMaxLoneBound, odd_content) ? odd_content : *lc_content_;
    int lone_bound = 0;
    if (!lone_values_exist(kTiers[std::size(kTiers) - 1], lone_avoid)) {
        for (int b = kTiers[std::size(kTiers) - 1] + 1; b <= kMaxLoneBound && lone_bound == 0; ++b) {
            if (lone_values_exist(b, lone_avoid)) lone_bound = b;
        }
    }
    for (const int bound : kTiers) {
        if (!lone_values_exist(std::max(bound, lone_bound), lone_avoid)) continue;
        TierImages memo;
        memo.rules.coprime_to = lc_content_;
        memo.rules.lone_coprime_to = lone_avoid;
        memo.rules.lone_bound = lone_bound;
        bool stopped_early = false;
        const Batches b = by_batches(bound, memo, failed_before_, stopped_early);
        if (b == Batches::irreducible) return proved_irreducible();
        if (b == Batches::factors) return found_;
    }
    return std::nullopt;
}

std::optional<std::vector<ZPolynomial>> PartSearch::plain_tiers() {
    for (std::size_t tier = 0; tier < std::size(kTiers); ++tier) {
        const int bound = kTiers[tier];
        TierImages memo_here;
        TierImages& memo = tier == 0 ? first_tier_ : memo_here;
        std::vector<std::vector<Integer>> failed;
        bool stopped_early = false;
        const Batches b = by_batches(bound, memo, failed, stopped_early);
        if (b == Batches::irreducible) return proved_irreducible();
        if (b == Batches::factors) return found_;
        if (stuck_at_zero(failed) && !drawn_done_[tier]) {
            drawn_done_[tier] = true;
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
            SampleSearch full = search::search_tier(f_, lc_factors_, bound, false, memo);
            if (full.irreducible) return proved_irreducible();
            std::erase_if(full.samples, [&](const EvaluationSample& s) {
                return std::find(failed.begin(), failed.end(), s.point) != failed.end();
            });
            if (auto r = factor_square_free_z_candidates(lift_data(), lc_, lc_list_, not_failed_before(full.samples))) {
                return r;
            }
        }
    }
    return std::nullopt;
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
std::optional<std::vector<ZPolynomial>> PartSearch::drawn_tiers() {
    for (std::size_t tier = 0; tier < std::size(kTiers); ++tier) {
        if (drawn_done_[tier]) continue;
        if (auto r = drawn_tier(kTiers[tier])) return r;
    }
    return std::nullopt;
}

// Values of lc's factors can share a prime at every point ((x1, x2, x1 +
// 5, x1 (x2 - 3) + 2) always share 2): sharing by the primes each value
// has of its own, which may need larger values (point keys hold a byte
// per coordinate: at most 63).
std::optional<std::vector<ZPolynomial>> PartSearch::prime_part_tiers() {
    if (!lc_content_) return std::nullopt;
    for (int bound : {7, 15, 25, 40, 63}) {
        TierImages memo;
        memo.rules.drawn_only = true;
        memo.rules.prime_parts_beside = lc_content_;
        SampleSearch search = search::search_tier(f_, lc_factors_, bound, false, memo);
        if (search.irreducible) return proved_irreducible();
        if (auto r = factor_square_free_z_candidates(lift_data(), lc_, lc_list_, std::move(search.samples), true)) {
            return r;
        }
    }
    return std::nullopt;
}

}  // namespace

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
    PartSearch search(f);
    if (!search.factor_lc()) return std::nullopt;
    if (auto r = search.exact_tiers()) return r;
    if (auto r = search.plain_tiers()) return r;
    if (auto r = search.drawn_tiers()) return r;
    return search.prime_part_tiers();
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
    // through. Expanding the whole product again (the linear factors of a
    // Vandermonde determinant; bench/factor/multivariate_factor.py, rows
    // "Vandermonde n") is left to a check of images at a point.
    if (!search::product_agrees_at_a_point(out, g)) return std::nullopt;
    return out;
}

}  // namespace zelk_poly::factor::eez
