#pragma once
// One lane of the quadratic sieve: the polynomials of one A at a time, with
// their own sieve array and roots, and the relations they yield until the
// driver merges them in A order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/qsieve.hpp"
#include "domain/number_theory/qsieve/words.hpp"

namespace zelk_domain::number_theory::factor::qs::impl {

// Sieve block: primes below a quarter of it are sieved block by block, each
// block in the first-level cache (bench/numbers/ntheory.py, semiprime rows).
inline constexpr u32 kBlock = 32768;
// From this many candidates of one polynomial the primes above a quarter
// block are walked once more instead of a remainder per candidate and prime
// (bench/numbers/ntheory.py, semiprime rows).
inline constexpr std::size_t kResieveCandidates = 4;

// What the sieve fixes for n before the first A, read by every worker.
struct Basis {
    Integer n, kn;
    std::vector<u32> fb, sqrt_kn;  // the factor base (0 for -1, then 2) and sqrt(kn) mod each
    std::vector<u8> logp;
    std::vector<Divisor> div;
    std::vector<WordDivisor> wdiv;
    std::vector<WordMod> wmod;
    std::vector<float> pf, pinv;  // each prime and its reciprocal, for the candidates' root test
    u64 m = 0, large_bound = 0, dlp_bound = 0;
    // The first factor-base indices sieved at all, above a quarter block,
    // from M and from 2M.
    std::size_t first_sieved = 2, first_large = 2, first_half = 2, first_wide = 2;
    int threshold = 0;
};

// The primes of one A and their product: a worker sieves its polynomials.
struct AChoice {
    Integer a;
    std::vector<std::size_t> idx;
    std::size_t s = 0;
};

struct Partial {
    u64 p, q;  // the cofactors (p = 1 for a single large prime)
    Relation rel;
};

class Worker {
public:
    explicit Worker(const Basis& base) : base_(base), rng_(Rng::from_u64(0)), sieve_(2 * base.m + 8, 0) {}

    // Sieves every polynomial of A; the rho of two large primes draws from seed.
    // Stops early once stop is set (the A is then abandoned).
    void run(const AChoice& c, u64 seed, const std::atomic<bool>* stop);
    // The first polynomial of A; then sieve_next sieves them in turn
    // until it returns false.
    void start(const AChoice& c, u64 seed);
    bool sieve_next();

    std::vector<Relation> fulls;
    std::vector<Partial> partials;

private:
    // Defined and called in worker.cpp alone; inline, so that the compiler
    // may fold them into their callers as it did when the lane was one
    // class of one file (bench/numbers/ntheory.py, semiprime rows).
    inline void init_poly();
    inline void next_b(std::size_t v);
    inline void set_c();
    static inline i128 to_i128(const Integer& z);
    inline void sieve_poly();
    inline void large_hits();
    inline void check(u32 index, bool resieved);
    inline bool value_at(std::int64_t x, Integer& v, u128& w);
    inline void find_hits(u32 index, bool resieved);
    inline bool divide_out(Integer& v, u128 w, u64& q);
    inline void keep(std::int64_t x, u64 q);
    inline Relation relation(std::int64_t x) const;

    const Basis& base_;
    Rng rng_;
    bool words_ = false;
    i128 a128_ = 0, b128_ = 0, c128_ = 0;
    std::vector<u8> sieve_, in_a_;
    std::vector<std::size_t> a_idx_;
    std::size_t s_ = 0;
    u64 poly_ = 0;  // the next polynomial of A
    Integer a_, b_, c_;
    std::vector<Integer> bl_;
    std::vector<u64> a_limbs_;
    std::vector<std::vector<u64>> bl_limbs_;
    std::vector<int> sign_;
    std::vector<u32> ainv2b_, root1_, root2_, pos1_, pos2_, hits_, cands_, factors_;
    std::vector<u64> marks_;
    std::vector<std::pair<u32, u32>> large_hits_;
};

}  // namespace zelk_domain::number_theory::factor::qs::impl
