// bench/poly/word_poly.cpp: the crossovers of the word-field kernels, run by hand
// (build/release/bench/word_poly; no peer, it sets our own thresholds). For
// p = 3, 101, 65537, 10^9 + 7, 2^31 - 1 and 2^61 - 1 it prints seconds per call of: products of
// two degree-n polynomials; the remainder of a length 2n - 1 polynomial
// modulo a fixed one of degree n by long division and by the reversed
// inverse (Newton); the plain Euclidean remainder sequence of two random
// polynomials of degree n and the half-gcd's.
#include <cstdio>
#include <random>
#include <string>

#include "domain/modular/limb_product.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/word_poly.hpp"
#include "timing.hpp"

namespace wp = zelk_poly::word_poly;
using zelk_domain::modular::WordField;
using zelk_poly::dense::WPoly;

namespace {

wp::Words random_words(std::mt19937_64& rng, const WordField& F, std::size_t len) {
    wp::Words a(len);
    for (auto& c : a) c = F.cast_u64(rng());
    a.back() = 1;
    return a;
}

template <class F>
double best_of(F&& f) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) best = std::min(best, bench::per_call(f, 0.02));
    return best;
}

// `word_poly gcd P N [FROM]`: seconds per remainder sequence of two random
// polynomials of degree N and N - 1 modulo P, with the half-gcd from degree
// FROM (default: the built-in rule); `word_poly common P N [FROM]` the same
// for g u and g v with deg g = deg u = deg v = N / 2 (the gcd rows of
// bench/poly_dense). `word_poly mul P N`: one product; `mulr P N` the same
// by the residue transforms (limb_product::residue_product), whatever the route.
int one_row(int argc, char** argv) {
    std::mt19937_64 rng(78);
    const std::string op = argv[1];
    const WordField F(std::stoull(argv[2]));
    const std::size_t n = std::stoull(argv[3]);
    wp::Words a, b;
    if (op == "common") {
        const wp::Words g = random_words(rng, F, n / 2 + 1);
        a = wp::mul(g, random_words(rng, F, n / 2 + 1), F);
        b = wp::mul(g, random_words(rng, F, n / 2 + 1), F);
    } else {
        a = random_words(rng, F, n + 1);
        b = random_words(rng, F, n);
    }
    if (op == "mul") {
        std::printf("%.4g\n", best_of([&] { auto c = wp::mul(a, b, F); }));
    } else if (op == "mulr") {
        std::vector<std::uint64_t> c;
        std::printf("%.4g\n", best_of([&] { zelk_domain::modular::limb_product::residue_product(F.engine(), a, b, c); }));
    } else {
        const std::size_t from = argc > 4 ? std::stoull(argv[4]) : 0;
        std::printf("%.4g\n", best_of([&] { auto s = wp::remainder_sequence(a, b, F, from); }));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3) return one_row(argc, argv);
    std::mt19937_64 rng(78);
    for (std::uint64_t p : {3ULL, 101ULL, 65537ULL, 1000000007ULL, 2147483647ULL, 2305843009213693951ULL}) {
        const WordField F(p);
        for (std::size_t n : {256, 1024, 4096, 16384}) {
            const wp::Words a = random_words(rng, F, n), b = random_words(rng, F, n);
            std::printf("mul p=%llu n=%zu %.3g\n", static_cast<unsigned long long>(p), n, best_of([&] { auto c = wp::mul(a, b, F); }));
        }
        for (std::size_t n : {64, 128, 192, 256, 384, 512, 768, 1024}) {
            const wp::Words a = random_words(rng, F, 2 * n - 1), f = random_words(rng, F, n + 1);
            const wp::Modulus plain(f, F, n + 1), newton(f, F, n);
            const double t_long = best_of([&] { auto r = plain.reduce(a); });
            const double t_newton = best_of([&] { auto r = newton.reduce(a); });
            std::printf("reduce p=%llu n=%zu long %.3g newton %.3g\n", static_cast<unsigned long long>(p), n, t_long,
                        t_newton);
        }
        for (std::size_t n : {4096, 8192, 16384, 32768}) {
            const wp::Words a = random_words(rng, F, n + 1), b = random_words(rng, F, n);
            const double t_plain = best_of([&] { auto s = wp::remainder_sequence(a, b, F, wp::kNoHalfGcd); });
            const double t_fast = best_of([&] { auto s = wp::remainder_sequence(a, b, F, 256); });
            std::printf("gcd p=%llu n=%zu plain %.3g half %.3g\n", static_cast<unsigned long long>(p), n, t_plain,
                        t_fast);
        }
    }
    return 0;
}
