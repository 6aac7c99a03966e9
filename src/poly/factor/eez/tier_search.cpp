// A tier's search for samples: by least content a batch at a time, or
// through the whole tier.
#include "poly/factor/eez/search.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zelk_poly::factor::eez {

namespace search {

namespace {

// Into the points of least content or the others, once the least is known.
void classify(TierImages& memo, Usable point) {
    (memo.images[point.second].content == *memo.least ? memo.content_one : memo.larger_content)
        .push_back(std::move(point));
}

// Whether the tier's first image is irreducible: by its factors when it
// will be taken first (content 1: the least) or has them, else by its
// modular factor degrees (a reducible image is then not lifted for
// factors no one may take).
bool first_irreducible(const TierImages& memo, Image& image) {
    if (!image.factors && (memo.proof_only || !image.content.is_one())) {
        return detail::irreducible_by_degrees(image.primitive);
    }
    return factored(image).size() == 1;
}

void settle_least(TierImages& memo) {
    Integer g;
    for (const Usable& u : memo.pending) g = Integer::gcd(g, memo.images[u.second].content);
    memo.least = g;
    for (Usable& u : memo.pending) classify(memo, std::move(u));
    memo.pending.clear();
}

}  // namespace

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
        if (memo.accepted == 0 && first_irreducible(memo, memo.images[*i])) return Ask::irreducible;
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
        const std::vector<ZPoly>& factors = factored(images[i]);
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

}  // namespace search

SampleSearch find_sample_z(const ZPolynomial& f, std::span<const ZPolynomial> lc_factors, int bound,
                           bool stop_early) {
    search::TierImages memo;
    return search::search_tier(f, lc_factors, bound, stop_early, memo);
}

}  // namespace zelk_poly::factor::eez
