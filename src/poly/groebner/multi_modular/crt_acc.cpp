#include "poly/groebner/multi_modular/crt_acc.hpp"

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_domain::number_theory::crt::crt;

namespace {

void combine(CrtEntry& entry, const Integer& c, const Integer& p) {
    if (auto r = crt(entry.residue, entry.modulus, c, p)) {
        entry.residue = std::move(r->first);
        entry.modulus = std::move(r->second);
    }
}

}  // namespace

void CrtAcc::fold(std::int64_t p, std::span<const zelk_poly::sparse::FPolynomial> basis) {
    ZELK_ASSERT(basis.size() <= maps.size(), "folded basis is longer than the accumulator");
    const Integer pz(p);
    const Integer zero;
    for (std::size_t i = 0; i < basis.size(); ++i) {
        Map& acc = maps[i];
        const auto& terms = basis[i].terms();
        for (const auto& [e, c] : terms) {
            zelk_core::interrupt::poll();
            auto [it, fresh] = acc.try_emplace(e, CrtEntry{Integer(0), Integer(1)});
            combine(it->second, c.value, pz);
        }
        // Keys of this polynomial were combined above; the rest were 0 at p.
        for (auto& [e, entry] : acc) {
            zelk_core::interrupt::poll();
            if (!terms.contains(e)) combine(entry, zero, pz);
        }
    }
}

}  // namespace zelk_poly::groebner::multi_modular
