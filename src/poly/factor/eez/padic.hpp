#pragma once
// p-adic lifting of multivariate factors: the univariate image factors are
// lifted over GF(p) (a small prime) with their leading coefficients imposed,
// taken to the integers, and corrected digit by digit in powers of p until
// their product is exact; the normalised factors are confirmed against f.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "domain/modular/prime_stream.hpp"
#include "poly/factor/eez/convert.hpp"
#include "poly/factor/eez/word_lift.hpp"

namespace zelk_poly::factor::eez {

// The 25 primes below 100.
inline constexpr std::uint64_t kLiftPrimes[25] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41,
                                                  43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97};

// The prime tried before them: a p-adic step gains 62 bits, not at most 7
// (factors with 40-bit coefficients come out of the lift modulo it exact,
// where modulo 29 they needed 8 corrections), and an image stays
// square-free modulo it nearly always. Position 25 in LiftShared's tables.
inline constexpr std::uint64_t kLargeLiftPrime = zelk_domain::modular::kLargestPrimeBelow2Pow62;
inline constexpr std::size_t kLargePrimePosition = std::size(kLiftPrimes);

// Factors of f with the imposed leading coefficients lcs (free of x_0, one
// per image factor), from the image factors at the point (entry 0 unread)
// and the image content delta; sorted by degree in x_0 when confirmed
// directly, in recombination order otherwise. Nothing when every prime fails
// in both passes.
std::optional<std::vector<ZPolynomial>> padic_lift_factors(const ZPolynomial& f, std::span<const Integer> point,
                                                           std::span<const ZPoly> factors, const Integer& delta,
                                                           std::span<const ZPolynomial> lcs);

// What the lifts of one f share at every point: its evaluator, lifting
// bound and degree in x_0, and its images modulo the lift primes, made once
// needed (the candidate stage tries up to 16 points a batch, each modulo
// several primes). Memory: at most one copy of f per lift prime, besides
// the evaluator's. f must outlive it.
class LiftShared {
public:
    explicit LiftShared(const ZPolynomial& f);
    const ZPolynomial& f() const { return f_; }
    const PointEvaluator& evaluator() const { return evaluator_; }
    const Integer& bound() const { return bound_; }
    std::uint64_t main_degree() const { return d0_; }
    // The i-th lift prime: kLiftPrimes[i], kLargeLiftPrime at
    // kLargePrimePosition, then the primes below it, largest first, found
    // once asked for.
    std::uint64_t prime(std::size_t i);
    // f modulo the i-th lift prime.
    const FPolynomial& modular(std::size_t i, const FiniteField& field);

private:
    const ZPolynomial& f_;
    PointEvaluator evaluator_;
    Integer bound_;
    std::uint64_t d0_;
    std::vector<std::optional<FPolynomial>> modular_;
    std::vector<std::uint64_t> extra_primes_;
    zelk_domain::modular::PrimeStream extra_stream_ = zelk_domain::modular::PrimeStream::descending(kLargeLiftPrime);
};

// padic_lift_factors for many distributions at one point (the candidate
// stage tries up to 32 per sample): f's image there and, from the second
// distribution on, its monic lifts modulo the primes are worked out once. shared and point must outlive it.
class PointLifts {
public:
    PointLifts(LiftShared& shared, std::span<const Integer> point);
    // hopeless, when given, is set to whether a prime proved these leading
    // coefficients or this split wrong; a failure without that proof (every
    // prime skipped) says nothing about the split. Where the image is
    // unusable modulo every listed prime, further primes below the large one
    // are tried, at most extra_prime_budget(image) of them.
    std::optional<std::vector<ZPolynomial>> lift(std::span<const ZPoly> factors, const Integer& delta,
                                                 std::span<const ZPolynomial> lcs, bool* hopeless = nullptr);

private:
    LiftShared& shared_;
    std::span<const Integer> point_;
    ZPoly image_;
    // The point's monic lifts modulo the i-th lift prime, once needed (empty
    // inside when they cannot be made).
    std::vector<std::optional<std::optional<word::LiftCheck>>> checks_;
    std::size_t lifts_ = 0;  // lifts asked for so far
};

// B = (isqrt(W 2^e) + 1) N c over the variables of positive degree d_v:
// W = prod (d_v + 1), e = 2 sum d_v - their count, N the largest |coefficient|,
// c the |Lex-leading coefficient|.
Integer lifting_bound(const ZPolynomial& f);

// The smallest p^k, k >= 1, with 2 p^k >= bound.
Integer lifting_target(std::uint64_t p, const Integer& bound);

// How many primes above 2^61 an image g of degree d >= 1 can make unusable
// (degree drop or not square-free modulo p), plus one: each such prime
// divides Res(g, g'), below ||g||^(d-1) ||g'||^d (Hadamard), which has at
// most log2|Res| / 61 of them.
std::size_t extra_prime_budget(const ZPoly& g);

// The table position of the first prime: 23 for 30 terms or more, else 2.
inline std::size_t first_prime_position(const ZPolynomial& f) { return f.size() >= 30 ? 8 : 0; }

}  // namespace zelk_poly::factor::eez
