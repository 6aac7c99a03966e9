#include "poly/groebner/multi_modular/crt_acc.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/rational_reconstruction.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;

namespace {

// Settle once the pending primes number this fraction of the settled ones
// (and at every fold below this many settled): a reconstruction attempt
// then waits for at most a 32nd more images than the answer needs.
constexpr std::size_t kSettleRatio = 32;

// Garner's step r + M ((c - r) M^-1 mod p), the unique residue in [0, M p).
// Almost every entry shares one of a few moduli (those of the primes since a
// monomial first appeared), so M^-1 mod p and M p are computed once per
// modulus, not once per coefficient, and no gcd of big numbers is taken.
class Combiner {
public:
    // mod_inv needs 2 p below 2^63.
    explicit Combiner(std::int64_t p) : p_(p), pz_(p) {
        ZELK_ASSERT(p > 1 && p < (std::int64_t{1} << 62), "CRT fold prime out of the word range");
    }

    // c joins residue mod modulus; p already in the modulus: the same prime
    // again is no news, and a contradiction leaves the pair as it is.
    void combine(Integer& residue, Integer& modulus, std::int64_t c) {
        const Known& k = known(modulus);
        if (k.inverse == 0) return;
        const std::int64_t r = *residue.mod_floor(pz_).to_i64();
        std::int64_t t = (c - r) % p_;
        if (t < 0) t += p_;
        t = zelk_poly::groebner::f4::mul_mod(t, k.inverse, p_);
        if (t != 0) residue.add_mul(modulus, Integer(t));
        modulus = k.product;
    }

    // A reconstructed value that disagrees with c modulo p is dropped, and
    // not found again from the settled residue it came from.
    void check(CrtEntry& entry, std::int64_t c) const {
        if (!entry.value) return;
        // n/d agrees with c modulo p when n = c d; d = 0 mod p never does.
        const std::int64_t n = *entry.value->numer().mod_floor(pz_).to_i64();
        const std::int64_t d = *entry.value->denom().mod_floor(pz_).to_i64();
        if (d == 0 || zelk_poly::groebner::f4::mul_mod(d, c, p_) != n) {
            entry.value.reset();
            entry.failed_bits = entry.modulus.bits();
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

}  // namespace

const zelk_domain::rational::Rational* reconstructed(CrtEntry& entry) {
    if (!entry.value && entry.modulus.bits() > entry.failed_bits) {
        // The coefficients of one polynomial mostly share a denominator: the
        // lcm of the last ones found on this thread is tried first (as limbs,
        // as an Integer in thread-local storage could outlive FLINT's
        // per-thread cache). The answer does not depend on it.
        thread_local std::vector<std::uint64_t> last_den;
        const Integer hint = last_den.empty() ? Integer(1) : Integer::from_words(last_den, false);
        entry.value = rational_reconstruction_near(entry.residue, entry.modulus, hint);
        if (entry.value) {
            const Integer d = entry.value->denom();
            if (!hint.divisible_by(d)) {
                (hint.bits() + d.bits() <= entry.modulus.bits() / 2 ? Integer::lcm(hint, d) : d).limbs_into(last_den);
            }
        } else {
            entry.failed_bits = entry.modulus.bits();
        }
    }
    return entry.value ? &*entry.value : nullptr;
}

void CrtAcc::fold(std::int64_t p, std::span<const zelk_poly::sparse::FPolynomial> basis) {
    ZELK_ASSERT(basis.size() <= maps.size(), "folded basis is longer than the accumulator");
    Combiner combiner(p);
    // A prime folded before may be in any entry's modulus: that fold goes
    // on the settled residues, one entry at a time, as it always did.
    const bool again = std::find(primes.begin(), primes.end(), p) != primes.end();
    if (again) settle();
    for (std::size_t i = 0; i < basis.size(); ++i) {
        Map& acc = maps[i];
        const auto& terms = basis[i].terms();
        auto one = [&](CrtEntry& entry, std::int64_t c) {
            combiner.check(entry, c);
            if (again) combiner.combine(entry.residue, entry.modulus, c);
            else combiner.combine(entry.pending_residue, entry.pending_modulus, c);
        };
        for (const auto& [e, c] : terms) {
            zelk_core::interrupt::poll();
            auto [it, fresh] = acc.try_emplace(e, CrtEntry{Integer(0), Integer(1), std::nullopt});
            one(it->second, *c.value.to_i64());
        }
        // Keys of this polynomial were combined above; the rest were 0 at p.
        for (auto& [e, entry] : acc) {
            zelk_core::interrupt::poll();
            if (!terms.contains(e)) one(entry, 0);
        }
    }
    if (again) return;
    primes.push_back(p);
    if (kSettleRatio * (primes.size() - settled) >= settled) settle();
}

void CrtAcc::settle() {
    // (settled modulus, pending modulus) -> (the first's inverse modulo the
    // second, their product): shared by the entries that met the same primes.
    struct Known {
        Integer modulus, pending, inverse, product;
    };
    std::vector<Known> cache;
    auto known = [&](const Integer& m, const Integer& q) -> const Known& {
        for (const Known& k : cache) {
            if (k.pending == q && k.modulus == m) return k;
        }
        // Coprime: the primes of the two are distinct.
        const std::optional<Integer> inverse = zelk_domain::number_theory::mod_inv(m.mod_floor(q), q);
        ZELK_ASSERT(inverse.has_value(), "CRT moduli share a prime");
        cache.push_back(Known{m, q, *inverse, m * q});
        return cache.back();
    };
    for (Map& acc : maps) {
        for (auto& [e, entry] : acc) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(1 + entry.modulus.limb_count() / 64));
            if (entry.pending_modulus.is_one()) continue;
            if (entry.modulus.is_one()) {
                entry.residue = std::move(entry.pending_residue);
                entry.modulus = std::move(entry.pending_modulus);
            } else {
                const Known& k = known(entry.modulus, entry.pending_modulus);
                Integer t = entry.pending_residue - entry.residue.mod_floor(k.pending);
                t = (t * k.inverse).mod_floor(k.pending);
                entry.residue.add_mul(entry.modulus, t);
                entry.modulus = k.product;
            }
            entry.pending_residue = Integer(0);
            entry.pending_modulus = Integer(1);
        }
    }
    settled = primes.size();
}

}  // namespace zelk_poly::groebner::multi_modular
