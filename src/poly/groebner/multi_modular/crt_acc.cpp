#include "poly/groebner/multi_modular/crt_acc.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/core/rational_reconstruction.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;

namespace {

// Garner's step r + M ((c - r) M^-1 mod p), the unique residue in [0, M p),
// for folds that settle prime by prime. Almost every entry shares one of a
// few moduli (those of the primes since a monomial first appeared), so
// M^-1 mod p and M p are computed once per modulus, not once per
// coefficient, and no gcd of big numbers is taken.
class Combiner {
public:
    // mod_inv needs 2 p below 2^63.
    explicit Combiner(std::int64_t p) : p_(p), pz_(p) {
        ZELK_ASSERT(p > 1 && p < (std::int64_t{1} << 62), "CRT fold prime out of the word range");
    }

    // p already in the modulus: the same prime again is no news, and a
    // contradiction leaves the entry (and its value) as it is.
    void combine(CrtEntry& entry, std::int64_t c) {
        const Known& k = known(entry.modulus);
        if (k.inverse == 0) return;
        check(entry, c);
        const std::int64_t r = *entry.residue.mod_floor(pz_).to_i64();
        std::int64_t t = (c - r) % p_;
        if (t < 0) t += p_;
        t = zelk_poly::groebner::f4::mul_mod(t, k.inverse, p_);
        if (t != 0) entry.residue.add_mul(entry.modulus, Integer(t));
        entry.modulus = k.product;
        ++entry.settled;
    }

    // A reconstructed value that disagrees with c modulo p is dropped.
    void check(CrtEntry& entry, std::int64_t c) const {
        if (!entry.value) return;
        // n/d agrees with c modulo p when n = c d; d = 0 mod p never does.
        const std::int64_t n = *entry.value->numer().mod_floor(pz_).to_i64();
        const std::int64_t d = *entry.value->denom().mod_floor(pz_).to_i64();
        if (d == 0 || zelk_poly::groebner::f4::mul_mod(d, c, p_) != n) {
            entry.value.reset();
            entry.failed = entry.primes();
        }
    }

private:
    struct Known {
        Integer modulus;
        Integer product;
        std::int64_t inverse;
    };
    const Known& known(const Integer& m) {
        if (last_ < cache_.size() && cache_[last_].modulus == m) return cache_[last_];
        for (std::size_t i = 0; i < cache_.size(); ++i) {
            if (cache_[i].modulus == m) {
                last_ = i;
                return cache_[i];
            }
        }
        const std::int64_t inverse = zelk_poly::groebner::f4::mod_inv(*m.mod_floor(pz_).to_i64(), p_);
        cache_.push_back(Known{m, m * pz_, inverse});
        last_ = cache_.size() - 1;
        return cache_.back();
    }

    std::int64_t p_;
    Integer pz_;
    std::vector<Known> cache_;
    std::size_t last_ = 0;
};

// Polls by the words a step on residues of this many words touches.
void poll_words(std::size_t words) { zelk_core::interrupt::poll(static_cast<std::uint32_t>(1 + std::min<std::size_t>(words / 64, 4096))); }

}  // namespace

std::size_t CrtModuli::size() const {
    std::lock_guard lock(mutex_);
    return primes_.size();
}

void CrtModuli::push(std::int64_t p) {
    std::lock_guard lock(mutex_);
    primes_.push_back(p);
}

bool CrtModuli::contains(std::int64_t p) const {
    std::lock_guard lock(mutex_);
    return std::find(primes_.begin(), primes_.end(), p) != primes_.end();
}

const Integer& CrtModuli::product_locked(std::size_t from, std::size_t count) {
    ZELK_ASSERT(count > 0 && from + count <= primes_.size(), "CRT run outside the folded primes");
    auto it = products_.find({from, count});
    if (it != products_.end()) return it->second;
    Integer m = count == 1 ? Integer(primes_[from])
                           : product_locked(from, count / 2) * product_locked(from + count / 2, count - count / 2);
    return products_.emplace(std::pair{from, count}, std::move(m)).first->second;
}

Integer CrtModuli::product(std::size_t from, std::size_t count) {
    std::lock_guard lock(mutex_);
    return product_locked(from, count);
}

Integer CrtModuli::join(std::size_t from, std::size_t a, std::size_t b, const Integer& x, const Integer& y) {
    const Join* j = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = joins_.find({from, a, b});
        if (it == joins_.end()) {
            const Integer& left = product_locked(from, a);
            const Integer& right = product_locked(from + a, b);
            // The runs hold distinct primes, so they are coprime.
            const std::optional<Integer> inverse = zelk_domain::number_theory::mod_inv(left.mod_floor(right), right);
            ZELK_ASSERT(inverse.has_value(), "CRT runs share a prime");
            // Multiplied only when not cached: the product may be thousands of words.
            if (const std::pair key{from, a + b}; !products_.contains(key)) products_.emplace(key, left * right);
            it = joins_.emplace(std::tuple{from, a, b}, Join{&left, &right, *inverse}).first;
        }
        j = &it->second;  // map nodes stay put and are never erased
    }
    poll_words(j->left->limb_count() + j->right->limb_count());
    // x + L ((y - x) L^-1 mod R)
    Integer t = y - x.mod_floor(*j->right);
    t = (t * j->inverse).mod_floor(*j->right);
    Integer out = x;
    out.add_mul(*j->left, t);
    return out;
}

std::size_t CrtEntry::primes() const {
    std::size_t n = settled;
    for (const CrtRun& r : pending) n += r.count;
    return n;
}

void CrtEntry::settle(CrtModuli& moduli) {
    if (pending.empty()) return;
    // The runs from the top down: each joins the ones above it.
    std::size_t start = first + primes();
    Integer x = std::move(pending.back().residue);
    std::size_t count = pending.back().count;
    start -= count;
    for (std::size_t i = pending.size() - 1; i-- > 0;) {
        start -= pending[i].count;
        x = moduli.join(start, pending[i].count, count, pending[i].residue, x);
        count += pending[i].count;
    }
    residue = settled == 0 ? std::move(x) : moduli.join(first, settled, count, residue, x);
    settled += count;
    modulus = moduli.product(first, settled);
    pending.clear();
}

const zelk_domain::rational::Rational* reconstructed(CrtEntry& entry, CrtModuli& moduli) {
    const std::size_t n = entry.primes();
    const bool due = entry.failed == 0 || n < kEagerPrimes || 32 * (n - entry.failed) >= entry.failed;
    if (!entry.value && n > entry.failed && due) {
        entry.settle(moduli);
        // The coefficients of one polynomial mostly share a denominator: the
        // lcm of the last ones found on this thread is tried first (as limbs,
        // as an Integer in thread-local storage could outlive FLINT's
        // per-thread cache). The answer does not depend on it.
        thread_local std::vector<std::uint64_t> last_den;
        const Integer hint = last_den.empty() ? Integer(1) : Integer::from_words(last_den, false);
        entry.value = zelk_poly::rational_reconstruction_near(entry.residue, entry.modulus, hint);
        if (entry.value) {
            next_denominator_hint(hint, entry.value->denom(), entry.modulus).limbs_into(last_den);
        } else {
            entry.failed = n;
        }
    }
    return entry.value ? &*entry.value : nullptr;
}

std::optional<std::pair<std::size_t, ExponentVector>> reconstruct_ahead(CrtAcc& acc, const ForEach& for_each) {
    // Monomials in Lex order: a map's own order comes from its hash keys,
    // drawn afresh for every map.
    struct Todo {
        std::size_t position;
        const ExponentVector* monomial;
        CrtEntry* entry;
    };
    std::vector<Todo> todo;
    for (std::size_t i = 0; i < acc.maps.size(); ++i) {
        const std::size_t start = todo.size();
        for (auto& [e, entry] : acc.maps[i]) {
            if (!entry.value) todo.push_back(Todo{i, &e, &entry});
        }
        std::sort(todo.begin() + static_cast<std::ptrdiff_t>(start), todo.end(), [](const Todo& a, const Todo& b) {
            return zelk_poly::sparse::Lex::compare(*a.monomial, *b.monomial) > 0;
        });
    }
    std::vector<char> found(todo.size(), 0);
    CrtModuli& moduli = *acc.moduli;
    for (std::size_t at = 0, block = 1; at < todo.size(); at += block, block = std::min<std::size_t>(2 * block, 256)) {
        const std::size_t count = std::min(block, todo.size() - at);
        auto one = [&](std::size_t k) { found[at + k] = reconstructed(*todo[at + k].entry, moduli) != nullptr; };
        if (count == 1) {
            one(0);
        } else {
            for_each(count, one);
        }
        for (std::size_t k = at; k < at + count; ++k) {
            if (!found[k]) return std::pair{todo[k].position, *todo[k].monomial};
        }
    }
    return std::nullopt;
}

void CrtAcc::fold(std::int64_t p, std::span<const zelk_poly::groebner::f4::FpPoly> basis) {
    ZELK_ASSERT(basis.size() <= maps.size(), "folded basis is longer than the accumulator");
    Combiner combiner(p);
    // A prime folded before may be in any entry's modulus, and entries a
    // short basis misses would lack p amid their run of primes: from then on
    // the folds go on the settled residues, prime by prime.
    const bool misses = std::any_of(maps.begin() + static_cast<std::ptrdiff_t>(basis.size()), maps.end(),
                                    [](const Map& m) { return !m.empty(); });
    if (!plain && (misses || moduli->contains(p))) {
        plain = true;
        for (Map& acc : maps) {
            for (auto& [e, entry] : acc) entry.settle(*moduli);
        }
    }
    const std::size_t index = moduli->size();
    if (!plain) moduli->push(p);
    const bool eager = plain || index + 1 < kEagerPrimes;
    for (std::size_t i = 0; i < basis.size(); ++i) {
        Map& acc = maps[i];
        const auto& terms = basis[i].terms;
        auto one = [&](CrtEntry& entry, std::int64_t c) {
            // The first primes (and every prime once plain) settle at once,
            // with word arithmetic on the modulus met so far.
            if (eager) return combiner.combine(entry, c);
            combiner.check(entry, c);
            entry.pending.push_back(CrtRun{Integer(c), 1});
            // Runs of equal length merge, as the bits of a counter carry.
            while (entry.pending.size() >= 2 && entry.pending.back().count == entry.pending.end()[-2].count) {
                CrtRun top = std::move(entry.pending.back());
                entry.pending.pop_back();
                CrtRun& below = entry.pending.back();
                const std::size_t start = entry.first + entry.primes() - below.count;
                below.residue = moduli->join(start, below.count, top.count, below.residue, top.residue);
                below.count += top.count;
            }
        };
        for (const auto& [e, c] : terms) {
            zelk_core::interrupt::poll();
            auto [it, fresh] = acc.try_emplace(e, CrtEntry{Integer(0), Integer(1), std::nullopt});
            if (fresh) it->second.first = index;
            one(it->second, c);
        }
        // Keys of this polynomial were combined above; the rest were 0 at p.
        if (acc.size() == terms.size()) continue;
        for (auto& [e, entry] : acc) {
            zelk_core::interrupt::poll();
            const auto it = std::lower_bound(terms.begin(), terms.end(), e, [](const auto& t, const zelk_poly::sparse::ExponentVector& m) {
                return zelk_poly::sparse::Lex::compare(t.first, m) > 0;
            });
            if (it == terms.end() || it->first != e) one(entry, 0);
        }
    }
}

}  // namespace zelk_poly::groebner::multi_modular
