// The walk through a tier's points: the base-L expansion of a counter,
// then tuples drawn from a fixed generator, with the verdicts shared between
// walks of the same tier.
#include "poly/factor/eez/search.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>
#include <cstring>
#include <string>

#include "core/interrupt.hpp"

namespace zelk_poly::factor::eez::search {

TierWalk::TierWalk(const ZPolynomial& f, std::span<const ZPolynomial> lc_factors, int bound,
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

std::optional<std::size_t> TierWalk::next() {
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

// The tuple's key, a byte per coordinate (|c| <= 25: short and cheap to
// hash); projected, the coordinates of variables f lacks read 0.
std::string TierWalk::key(bool projected) const {
    std::string out(n_ - 1, '\0');
    for (std::uint64_t k = 1; k < n_; ++k) {
        out[k - 1] = static_cast<char>(projected && !used_[k] ? 64 : tuple_[k] + 64);
    }
    return out;
}

// Whether every leading-coefficient factor's value at the tuple is above
// 1 and keeps a distinguishing part beside the other values, lc's
// content and content.
bool TierWalk::values_have_prime_parts(const Integer& content) const {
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
bool TierWalk::words_coprime_to(const Integer& m) {
    if (lc_words_.size() != lc_value_of_.size()) {
        for (std::uint64_t k = 1; k < n_; ++k) point_[k] = tuple_[k];
        return values_coprime_to(m);
    }
    return std::all_of(lc_words_.begin(), lc_words_.end(),
                       [&](std::uint64_t a) { return Integer::gcd(Integer(a), m).is_one(); });
}

// Whether every leading-coefficient factor's value at the point is
// coprime to m.
bool TierWalk::values_coprime_to(const Integer& m) const {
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
bool TierWalk::lone_digits_usable(std::size_t counter) {
    if (lone_drawn_.empty()) {
        std::vector<std::int64_t> values = values_;
        for (std::int64_t s = bound_ + 1; s <= rules_.lone_bound; ++s) {
            values.push_back(s);
            values.push_back(-s);
        }
        for (const std::int64_t v : values) {
            const std::optional<Integer>& avoid = rules_.lone_coprime_to ? rules_.lone_coprime_to : rules_.coprime_to;
            if ((v >= -1 && v <= 1) || (avoid && !Integer::gcd(Integer(v), *avoid).is_one())) {
                continue;
            }
            lone_values_.push_back(v);
            lone_primes_.push_back(prime_bits(v < 0 ? -v : v));
        }
        lone_drawn_.resize(lone_vars_.size());
        if (!lone_values_.empty()) by_lone_ = SmallModulus(lone_values_.size());
        // Each prime of a listed value is itself listed (the values are a
        // range, less those sharing a prime with the avoided number), so
        // at most as many pairwise coprime values exist as primes appear:
        // with fewer, every draw fails, and the first tier's walk for an
        // irreducibility proof made thousands of them.
        std::uint64_t all = 0;
        for (const std::uint64_t p : lone_primes_) all |= p;
        if (static_cast<std::size_t>(std::popcount(all)) < lone_vars_.size()) lone_values_.clear();
    }
    if (lone_values_.empty()) return false;
    // A draw that meets a prime taken already is drawn again a few times:
    // seven lone factors need seven of about as many primes, which one draw
    // each found together about once in 300 tuples.
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < lone_vars_.size(); ++i) {
        std::size_t at = 0;
        bool free = false;
        for (std::uint64_t t = 0; t < kLoneDraws && !free; ++t) {
            at = by_lone_(mix(counter, lone_vars_[i] + 1 + t * n_, bound_));
            free = (lone_primes_[at] & seen) == 0;
        }
        if (!free) return false;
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
bool TierWalk::in_dead_run(std::size_t counter) {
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
bool TierWalk::vanishes_from(std::uint64_t k) const {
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
void TierWalk::skip_plain(std::size_t counter, std::uint64_t k) {
    const std::size_t limit = spread_ ? std::min(end_, kPlainTuples) : end_;
    // A block past the limit keeps x_k for the rest of the plain walk.
    std::size_t block = 1;
    for (std::uint64_t j = 1; j < k && j < n_; ++j) {
        if (block > limit) break;
        block *= values_.size();
    }
    if (counter >= limit) return;
    counter_ = std::max(counter_, block > limit ? limit : std::min(limit, (counter / block + 1) * block));
}

// Whether the tuple is one of the first kPlainTuples of the base-L walk:
// its digits (the positions of its values in the value list) read in
// base L, from the last variable down, stay below that.
bool TierWalk::is_plain(std::span<const std::int64_t> tuple) const {
    std::size_t index = 0;
    for (std::uint64_t k = n_; k-- > 1;) {
        const std::int64_t v = tuple[k];
        if (v > bound_ || v < -bound_) return false;  // a lone coordinate past the tier's values
        index = index * values_.size() + static_cast<std::size_t>(v > 0 ? 2 * v - 1 : -2 * v);
        if (index >= kPlainTuples) return false;
    }
    return true;
}

}  // namespace zelk_poly::factor::eez::search
