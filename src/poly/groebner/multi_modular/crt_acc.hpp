#pragma once
// Chinese remaindering of bases modulo successive primes that share their
// leading monomials: position i collects the i-th polynomial of every folded
// basis, each coefficient with the modulus it is known for. A monomial first
// met at a later prime has only the primes since then in its modulus (its
// coefficient at the earlier ones was 0, which says nothing about it).
//
// A fold combines each coefficient into a small pending residue (the primes
// since the last settle); the pending residues join the large ones in one
// step once their primes number a 32nd of those settled, and at every fold
// while fewer than 32 are settled. Garner's step by step on the large
// residues costs their length per prime (katsura-8, 6,500 images of 2,300
// terms: 330 s of folds against 11 s), and the large residues, so also the
// reconstructions, change only at a settle: a coefficient is reconstructed
// again only once its modulus has grown, about 32 times per doubling.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "poly/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

struct CrtEntry {
    zelk_domain::integer::Integer residue;  // in [0, modulus)
    zelk_domain::integer::Integer modulus;  // product of the primes settled since the monomial appeared
    // The coefficient once reconstructed, dropped by the first folded
    // residue it disagrees with (a word test). A fraction within the bound
    // of a smaller modulus that agrees with a larger one is that modulus's
    // one reconstruction too, so a coefficient is reconstructed about once
    // instead of at every attempt (katsura-6: 272 attempts, a quarter of the
    // time).
    std::optional<zelk_domain::rational::Rational> value;
    // The residue modulo the primes folded since the last settle (modulus 1:
    // none yet).
    zelk_domain::integer::Integer pending_residue{0};
    zelk_domain::integer::Integer pending_modulus{1};
    // The modulus's bits when its reconstruction last failed or was dropped:
    // the same residue would fail again.
    std::uint64_t failed_bits = 0;
    bool operator==(const CrtEntry&) const = default;
};

// The entry's coefficient by rational reconstruction of its settled residue,
// kept in the entry; null when it has none (or had none at this modulus).
const zelk_domain::rational::Rational* reconstructed(CrtEntry& entry);

struct CrtAcc {
    using Map = boost::unordered_flat_map<zelk_poly::sparse::ExponentVector, CrtEntry, zelk_poly::sparse::ExponentHash>;
    std::vector<Map> maps;
    // Every prime folded, and how many of them are settled.
    std::vector<std::int64_t> primes;
    std::size_t settled = 0;

    // n positions, all empty.
    static CrtAcc new_(std::size_t n) { return CrtAcc{std::vector<Map>(n), {}, 0}; }

    // Combines the basis modulo p into the first basis.size() positions; the
    // monomials a position knows but this basis lacks take the residue 0 mod p.
    // A basis longer than the accumulator is a broken invariant.
    void fold(std::int64_t p, std::span<const zelk_poly::sparse::FPolynomial> basis);
    // Joins the pending residues to the settled ones.
    void settle();
};

}  // namespace zelk_poly::groebner::multi_modular
