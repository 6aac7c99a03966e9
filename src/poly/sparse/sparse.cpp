/*
 * Builds each map's hasher keys, computes monomial lcms, checks at compile time which packed
 * kernels each coefficient domain offers, and compiles the polynomial template once for the
 * integer, rational and finite-field domains, which the header declares extern.
 */
#include "poly/sparse/sparse.hpp"

#include <atomic>

#include "core/hashing.hpp"
#include "domain/modular/integer_mod_ring.hpp"
#include "poly/sparse/sparse_impl.hpp"

namespace zelk_poly::sparse {

namespace {
// Counts hashers made so far, so that each new hasher mixes a different n into its keys; relaxed
// order suffices, since only the counter's distinct values matter.
std::atomic<std::uint64_t> next_map{0};
}  // namespace

ExponentHash::ExponentHash() {
    using zelk_core::hashing::mix;
    const std::uint64_t n = next_map.fetch_add(1, std::memory_order_relaxed);
    k0_ = mix(zelk_core::hashing::process_seed() ^ mix(n + 0x632be59bd9b4e019ULL));
    // The `| 1` keeps k1_ odd.
    k1_ = mix(k0_ + 0x9e3779b97f4a7c15ULL) | 1;
}

ExponentVector monomial_lcm(const ExponentVector& a, const ExponentVector& b) {
    // Entries past the shorter vector are dropped: (2,0,3) and (1,4) give (2,4).
    const std::size_t n = std::min(a.size(), b.size());
    ExponentVector r;
    r.reserve(n);
    for (std::size_t i = 0; i < n; ++i) r.push_back(std::max(a[i], b[i]));
    return r;
}

// The kernels ask the domain what it is: Z/nZ's Integer residues are not the
// integers, and fractions have no quotient kernel.
static_assert(sparse_packed::IntegerElements<IntegerDomain> &&
              !sparse_packed::IntegerElements<zelk_domain::modular::IntegerModRing>);
static_assert(sparse_packed::HasProductKernel<RationalDomain> && !sparse_packed::HasDivisionKernel<RationalDomain>);
static_assert(sparse_packed::HasDivisionKernel<FiniteField>);

template class SparseMultivariatePolynomial<IntegerDomain, Lex>;
template class SparseMultivariatePolynomial<RationalDomain, Lex>;
template class SparseMultivariatePolynomial<FiniteField, Lex>;

}  // namespace zelk_poly::sparse
