#include "poly/multivariate_gcd/multi_modular.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/modular/garner.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/multivariate_gcd/skeleton.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::Garner;
using zelk_domain::modular::PrimeStream;
using zelk_domain::modular::WordField;
using zelk_poly::sparse::ExponentVector;
using Word = std::uint64_t;

// Bits below half the modulus every lifted coefficient keeps before a
// candidate is tried: a lift short of primes has residues spread over the
// whole range, so all of them this small is a strong sign it is complete.
constexpr std::uint64_t kSettledMargin = 12;
// Primes in a row that do not fit the first image's monomials before the
// first image is taken for wrong.
constexpr int kMaxMisfits = 3;
// Inputs' terms from which the further primes of a round run on the pool.
constexpr std::size_t kParallelTerms = 2048;
// Images of a round counted against the memory budget as running at once,
// whatever the pool's size, so that a refusal never depends on the threads.
constexpr std::size_t kImagesInFlight = 8;

// Bits of a bound on the coefficients of any factor of p: a coefficient of
// a factor G is at most prod_i binom(d_i, d_i / 2) M(G) <= 2^(sum d_i) ||p||_2
// (Mahler measures multiply, M(p) <= ||p||_2, d_i the degrees of p).
std::uint64_t factor_bound_bits(const ZPolynomial& p, const WordReduction& r) {
    std::uint64_t top = 0;
    for (const auto& [e, c] : p.terms()) top = std::max(top, c.bits());
    std::uint64_t degrees = 0;
    for (const std::uint64_t d : r.degrees) degrees += d;
    return degrees + top + static_cast<std::uint64_t>(std::bit_width(p.size())) / 2 + 1;
}

// An input's coefficients as their magnitudes' words, read once for the
// residues modulo every further prime.
class Limbs {
public:
    Limbs(const ZPolynomial& p, const WordReduction& r) {
        ZELK_ASSERT(r.size() == p.size(), "multivariate gcd: the reduction is of another polynomial");
        start_.reserve(p.size() + 1);
        start_.push_back(0);
        // The reduction's order is terms()'.
        for (const auto& [e, c] : p.terms()) {
            const std::vector<std::uint64_t> w = c.magnitude_words();
            words_.insert(words_.end(), w.begin(), w.end());
            start_.push_back(words_.size());
            negative_.push_back(c.is_negative());
        }
    }
    std::vector<Word> residues(const WordField& F) const {
        const zelk_domain::modular::WordModulus& m = F.engine();
        std::vector<Word> out(negative_.size()), radix;
        for (std::size_t t = 0; t < out.size(); ++t) {
            const Word r = words_mod(std::span<const Word>(words_.data() + start_[t], start_[t + 1] - start_[t]), m, radix);
            out[t] = negative_[t] ? m.neg(r) : r;
        }
        return out;
    }
    // Words held: limbs and offsets.
    std::size_t size() const { return words_.size() + start_.size(); }

private:
    std::vector<Word> words_;
    std::vector<std::size_t> start_;
    std::vector<bool> negative_;
};

}  // namespace

std::uint64_t words_mod(std::span<const std::uint64_t> words, const zelk_domain::modular::WordModulus& m,
                        std::vector<std::uint64_t>& radix) {
    if (radix.empty()) radix.push_back(m.reduce(1));
    while (radix.size() < words.size()) radix.push_back(m.mul(radix.back(), m.two_64()));
    return m.dot(words.data(), radix.data(), words.size());
}

std::uint64_t modulus_bits(const std::vector<std::uint64_t>& primes) {
    std::uint64_t b = 0;
    for (const Word p : primes) b += static_cast<std::uint64_t>(std::bit_width(p)) - 1;
    return b;
}

std::optional<ZPolynomial> multi_modular_gcd(const ZPolynomial& f, const ZPolynomial& g, const WordReduction& rf,
                                             const WordReduction& rg,
                                             const std::function<bool(const ZPolynomial&)>& accept) {
    const std::optional<WordGcdImage> first = modular_gcd_image(f, g, rf, rg);
    if (!first) return std::nullopt;
    const std::size_t n = f.n_vars();
    const std::size_t count = first->residues.size();
    const Integer& scale = first->scale;
    // scale times the gcd over its coefficient at the first monomial is
    // an integer polynomial whose coefficients the bound times scale bounds
    // (read from the inputs only when a candidate settles short of it or
    // fails: a pass over every term).
    std::optional<std::uint64_t> bound;
    auto beyond = [&](std::uint64_t bits) {
        if (!bound) bound = scale.bits() + std::min(factor_bound_bits(f, rf), factor_bound_bits(g, rg));
        return bits > *bound + 1;
    };
    std::vector<Word> primes{kGcdPrime};
    // residues[j * count + i]: monomial i's scaled coefficient modulo primes[j]
    std::vector<Word> residues;
    residues.reserve(count * 4);
    GcdBytes held;  // the residues, the lifted coefficients and the inputs' limbs
    {
        const WordField F(kGcdPrime);
        const Word s = F.from_integer(scale);
        for (const Word x : first->residues) residues.push_back(F.mul(x, s));
    }
    PrimeStream stream = PrimeStream::descending(std::uint64_t{1} << 63).skip([&](std::uint64_t p) {
        return p == kGcdPrime || WordField(p).from_integer(scale) == 0;
    });
    // The primes a round adds: at first as many as the scaled gcd likely
    // needs (scale over the gcd's leading coefficient times the gcd, whose
    // coefficients mostly have the size of that one), then one at a time.
    std::size_t round = std::max<std::size_t>(1, static_cast<std::size_t>((scale.bits() + kSettledMargin + 8) / 62));
    int misfits = 0;
    std::optional<Limbs> lf, lg;  // on the first further prime
    for (;;) {
        zelk_core::interrupt::poll();
        const std::uint64_t bits = modulus_bits(primes);
        Garner garner(primes);
        std::vector<Integer> lifted(count);
        bool settled = true;
        for (std::size_t i = 0; i < count; ++i) {
            lifted[i] = garner.symmetric(residues.data() + i, count);
            settled = settled && lifted[i].bits() + kSettledMargin < bits;
        }
        bool past = !settled && beyond(bits);
        if (settled || past) {
            std::vector<std::pair<ExponentVector, Integer>> terms;
            terms.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint64_t* e = first->monomials.data() + i * n;
                terms.emplace_back(ExponentVector(e, e + n), std::move(lifted[i]));
            }
            ZPolynomial c = make_lc_positive(ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms)).primitive_part());
            if (accept(c)) return c;
            if (past || beyond(bits)) return std::nullopt;
        }
        // The next round's primes, each image from its own prime's seed,
        // so the result is the same at any thread count.
        std::vector<Word> next;
        for (std::size_t k = 0; k < round; ++k) {
            const std::optional<std::uint64_t> p = stream.next();
            if (!p) return std::nullopt;
            next.push_back(*p);
        }
        if (!lf) {
            lf.emplace(f, rf);
            lg.emplace(g, rg);
        }
        // Every image held at once, with the lift's Integers (two words
        // each at least) and the inputs' limbs.
        held.set(8 * ((primes.size() + next.size()) * count + 2 * count + lf->size() + lg->size()));
        std::vector<std::optional<std::vector<Word>>> images(next.size());
        // Each image holds to an equal share of what the gcd has left, as if
        // kImagesInFlight of them ran at once whatever the pool's size: a
        // shared running total would refuse or pass by the threads' timing.
        const GcdAccount& account = current_gcd_account();
        const std::uint64_t share = account.room() / std::min<std::size_t>(next.size(), kImagesInFlight);
        auto image = [&](std::size_t k) {
            GcdAccount own(share, account.named());
            const GcdScope joined(&own);
            const WordField F(next[k]);
            const std::vector<Word> qf = lf->residues(F), qg = lg->residues(F);
            images[k] = gcd_on_monomials(next[k], {rf, qf}, {rg, qg}, first->monomials, next[k]);
            if (!images[k]) return;
            const Word s = F.from_integer(scale);
            for (Word& x : *images[k]) x = F.mul(x, s);
        };
        if (next.size() > 1 && f.size() + g.size() >= kParallelTerms) {
            zelk_poly::pool::parallel_for_index(next.size(), image);
        } else {
            for (std::size_t k = 0; k < next.size(); ++k) image(k);
        }
        for (std::size_t k = 0; k < next.size(); ++k) {
            if (!images[k]) {
                if (++misfits >= kMaxMisfits) return std::nullopt;
                continue;
            }
            misfits = 0;
            primes.push_back(next[k]);
            residues.insert(residues.end(), images[k]->begin(), images[k]->end());
        }
        round = 1;
    }
}

}  // namespace zelk_poly::multivariate_gcd
