#pragma once
// Chinese remaindering of bases modulo successive primes that share their
// leading monomials: position i collects the i-th polynomial of every folded
// basis, each coefficient with the modulus it is known for. A monomial first
// met at a later prime has only the primes since then in its modulus (its
// coefficient at the earlier ones was 0, which says nothing about it).
//
// Past the first kEagerPrimes primes a fold only pushes each residue on its
// entry's pending stack, where runs of equal length merge as in a binary
// counter (each merge two residues of one size, so the products are
// balanced); the stack joins the entry's settled residue only when a
// reconstruction needs it. Garner's step prime by prime on residues of
// thousands of words cost their length per prime and per term, which made
// the folds most of katsura-8's run (6,500 images of 2,300 terms;
// bench/groebner/groebner_crt.py). The moduli and
// inverses of the runs are shared by the entries that met the same primes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

// Below this many folded primes every fold settles at once (the residue and
// modulus of an entry are then always current), as small systems need.
inline constexpr std::size_t kEagerPrimes = 32;

// The primes folded, in order, and the products of their runs and the
// inverses that join two adjacent runs, computed once.
class CrtModuli {
public:
    std::size_t size() const;
    void push(std::int64_t p);
    bool contains(std::int64_t p) const;
    // The product of the primes [from, from + count).
    zelk_domain::integer::Integer product(std::size_t from, std::size_t count);
    // The residue modulo [from, from + a + b) of x modulo [from, from + a)
    // and y modulo [from + a, from + a + b).
    zelk_domain::integer::Integer join(std::size_t from, std::size_t a, std::size_t b,
                                       const zelk_domain::integer::Integer& x, const zelk_domain::integer::Integer& y);

private:
    // The runs' products (in products_, whose nodes stay put) and the
    // first's inverse modulo the second.
    struct Join {
        const zelk_domain::integer::Integer* left;
        const zelk_domain::integer::Integer* right;
        zelk_domain::integer::Integer inverse;
    };
    const zelk_domain::integer::Integer& product_locked(std::size_t from, std::size_t count);
    mutable std::mutex mutex_;
    std::vector<std::int64_t> primes_;
    std::map<std::pair<std::size_t, std::size_t>, zelk_domain::integer::Integer> products_;
    std::map<std::tuple<std::size_t, std::size_t, std::size_t>, Join> joins_;
};

// A run of primes pending on an entry: the residue modulo their product.
struct CrtRun {
    zelk_domain::integer::Integer residue;
    std::size_t count = 0;
    bool operator==(const CrtRun&) const = default;
};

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
    // Where the entry's primes start among the folded ones, how many are
    // settled, the runs folded since (longest first), and the primes it had
    // when its reconstruction last failed or was dropped.
    std::size_t first = 0;
    std::size_t settled = 0;
    std::vector<CrtRun> pending{};
    std::size_t failed = 0;

    std::size_t primes() const;
    // Joins the pending runs to the settled residue; moduli: the
    // accumulator's that folded them.
    void settle(CrtModuli& moduli);
    // What the entry knows: its residue, modulus, value and pending runs.
    bool operator==(const CrtEntry& o) const {
        return residue == o.residue && modulus == o.modulus && value == o.value && pending == o.pending;
    }
};

// The entry's coefficient by rational reconstruction, kept in the entry;
// null when it has none. Past kEagerPrimes a failed or dropped
// reconstruction is tried again only once the entry has a 32nd more primes
// (settled then): the answer waits for at most that many more images, and
// the attempts cost about 32 reconstructions per doubling of the modulus
// instead of one per image.
const zelk_domain::rational::Rational* reconstructed(CrtEntry& entry, CrtModuli& moduli);

struct CrtAcc;

// f(k) for every k < count, in any order and on any threads; returns once
// every one has run, or throws what one threw.
using ForEach = std::function<void(std::size_t count, const std::function<void(std::size_t)>& f)>;

// The reconstructions of the entries ahead of a candidate's walk over them,
// side by side on for_each: the entries still without a value, position by
// position, each in Lex order of its monomials (Lex-greatest first), go in
// blocks of fixed sizes (1 on the calling thread, then 2, 4, ... 256) up
// to the first block that leaves one without a value. The blocks, not the
// threads, decide which entries are tried, so the entries end the same at
// any thread count (katsura-8's last candidate: 2,313 coefficients of
// 400,000 bits, a minute on one thread). Doubling keeps the attempts that
// miss early, most of them (a random residue has a fraction within the
// bound about 3 times in 5), at about the reconstructions of a walk that
// stops at its first miss. Returns the first entry of that block left
// without a value (position, monomial), so the caller need not walk the
// entries to find one; nothing when every entry has its value.
std::optional<std::pair<std::size_t, zelk_poly::sparse::ExponentVector>> reconstruct_ahead(CrtAcc& acc,
                                                                                             const ForEach& for_each);

struct CrtAcc {
    using Map = boost::unordered_flat_map<zelk_poly::sparse::ExponentVector, CrtEntry, zelk_poly::sparse::ExponentHash>;
    std::vector<Map> maps;
    std::shared_ptr<CrtModuli> moduli = std::make_shared<CrtModuli>();
    // Set once a prime was folded twice or a basis left out a position that
    // has entries: every fold then settles and combines prime by prime.
    bool plain = false;

    // n positions, all empty.
    static CrtAcc new_(std::size_t n) { return CrtAcc{std::vector<Map>(n)}; }

    // Combines the basis modulo p into the first basis.size() positions; the
    // monomials a position knows but this basis lacks take the residue 0 mod p.
    // A basis longer than the accumulator is a broken invariant.
    void fold(std::int64_t p, std::span<const zelk_poly::groebner::f4::FpPoly> basis);
};

}  // namespace zelk_poly::groebner::multi_modular
