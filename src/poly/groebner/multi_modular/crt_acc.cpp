#include "poly/groebner/multi_modular/crt_acc.hpp"

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/rational_reconstruction.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;

namespace {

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

    void combine(CrtEntry& entry, std::int64_t c) {
        const Known& k = known(entry.modulus);
        // p already in the modulus: the same prime again is no news, and a
        // contradiction leaves the entry as it is.
        if (k.inverse == 0) return;
        const std::int64_t r = *entry.residue.mod_floor(pz_).to_i64();
        std::int64_t t = (c - r) % p_;
        if (t < 0) t += p_;
        t = zelk_poly::groebner::f4::mul_mod(t, k.inverse, p_);
        if (t != 0) entry.residue.add_mul(entry.modulus, Integer(t));
        entry.modulus = k.product;
        if (entry.value) {
            // n/d agrees with c modulo p when n = c d; d = 0 mod p never does.
            const std::int64_t n = *entry.value->numer().mod_floor(pz_).to_i64();
            const std::int64_t d = *entry.value->denom().mod_floor(pz_).to_i64();
            if (d == 0 || zelk_poly::groebner::f4::mul_mod(d, c, p_) != n) entry.value.reset();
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
    if (!entry.value) {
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
        }
    }
    return entry.value ? &*entry.value : nullptr;
}

void CrtAcc::fold(std::int64_t p, std::span<const zelk_poly::sparse::FPolynomial> basis) {
    ZELK_ASSERT(basis.size() <= maps.size(), "folded basis is longer than the accumulator");
    Combiner combiner(p);
    for (std::size_t i = 0; i < basis.size(); ++i) {
        Map& acc = maps[i];
        const auto& terms = basis[i].terms();
        for (const auto& [e, c] : terms) {
            zelk_core::interrupt::poll();
            auto [it, fresh] = acc.try_emplace(e, CrtEntry{Integer(0), Integer(1), std::nullopt});
            combiner.combine(it->second, *c.value.to_i64());
        }
        // Keys of this polynomial were combined above; the rest were 0 at p.
        for (auto& [e, entry] : acc) {
            zelk_core::interrupt::poll();
            if (!terms.contains(e)) combiner.combine(entry, 0);
        }
    }
}

}  // namespace zelk_poly::groebner::multi_modular
