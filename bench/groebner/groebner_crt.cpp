// bench/groebner/groebner_crt.cpp: the multi-modular driver's serial part alone, on
// images of katsura-8's Lex basis shape (9 polynomials of 257 terms) with
// random residues modulo the wide primes: the folds and one reconstruction
// attempt per image, timed apart. Usage: groebner_crt <images> <step>
// [fractions [threads ...]] prints, every <step> images, the seconds spent
// so far in each; with fractions, the residues are those of fractions that
// share a denominator and need about <images> primes, and the last lines
// time reconstructing every coefficient at the end, on fresh copies of the
// accumulator, three rounds: walked in order on one thread as before, then
// by reconstruct_ahead at each thread count (default 1 and one per
// processor), the least time of each, the values checked equal.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "domain/number_theory/modular.hpp"
#include "poly/groebner/multi_modular/crt_acc.hpp"
#include "poly/groebner/multi_modular/driver.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/sparse.hpp"

namespace mm = zelk_poly::groebner::multi_modular;
using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::FPolynomial;

int main(int argc, char** argv) {
    const std::size_t images = argc > 1 ? std::stoul(argv[1]) : 1000;
    const std::size_t step = argc > 2 ? std::stoul(argv[2]) : 100;
    const bool fractions = argc > 3;
    constexpr std::size_t n = 9, degree = 256;
    std::mt19937_64 rng(7);
    auto primes = mm::gb_wide_primes();
    mm::CrtAcc acc = mm::CrtAcc::new_(n);
    // Numerators and the denominator of about 30 bits per image each.
    auto big = [&](std::size_t bits) {
        Integer x(1);
        for (std::size_t b = 0; b < bits; b += 60) x = x.mul_2exp(60) + Integer(rng() >> 4);
        return x;
    };
    const Integer den = big(images * 30);
    std::vector<Integer> nums;
    for (std::size_t j = 0; j < n * (degree + 1); ++j) nums.push_back(big(images * 30 - 64));
    double fold_s = 0, rr_s = 0;
    using clock = std::chrono::steady_clock;
    for (std::size_t k = 1; k <= images; ++k) {
        const std::int64_t p = *primes();
        const FiniteField field{Integer(p)};
        const Integer pz(p);
        // The denominator's inverse, once per image (0 if p divides it).
        const Integer inv =
            fractions ? zelk_domain::number_theory::mod_inv(den.mod_floor(pz), pz).value_or(Integer(0)) : Integer(0);
        std::vector<FPolynomial> basis;
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<std::pair<ExponentVector, FiniteField::Element>> terms;
            auto mono = [&](std::size_t var, std::uint64_t e) {
                ExponentVector v(n, 0);
                v[var] = e;
                return v;
            };
            const std::size_t top = i == 0 ? degree : degree - 1;
            if (i > 0) terms.emplace_back(mono(n - 1 - i, 1), field.element(Integer(1)));
            else terms.emplace_back(mono(n - 1, degree), field.element(Integer(1)));
            for (std::size_t d = 0; d < top + (i > 0 ? 1 : 0); ++d) {
                Integer c(static_cast<std::int64_t>(rng() % p));
                if (fractions) c = (nums[i * (degree + 1) + d] * inv).mod_floor(pz);
                terms.emplace_back(mono(n - 1, d), field.element(c));
            }
            basis.push_back(FPolynomial::from_terms(field, n, std::move(terms)));
        }
        const auto words = mm::FpImage::from_sparse(basis, p, n).basis;
        auto t0 = clock::now();
        acc.fold(p, words);
        auto t1 = clock::now();
        mm::CrtEntry& e = acc.maps[1].begin()->second;
        (void)mm::reconstructed(e, *acc.moduli);
        auto t2 = clock::now();
        fold_s += std::chrono::duration<double>(t1 - t0).count();
        rr_s += std::chrono::duration<double>(t2 - t1).count();
        if (k % step == 0) {
            std::printf("%zu images: fold %.2f s, reconstruction %.2f s\n", k, fold_s, rr_s);
            std::fflush(stdout);
        }
    }
    if (!fractions) return 0;
    std::vector<std::size_t> threads;
    for (int a = 4; a < argc; ++a) threads.push_back(std::stoul(argv[a]));
    if (threads.empty()) threads = {1, 0};
    using Values = std::vector<std::optional<zelk_domain::rational::Rational>>;
    auto values_of = [](mm::CrtAcc& a) {
        Values v;
        for (mm::CrtAcc::Map& m : a.maps) {
            for (auto& [e, entry] : m) v.push_back(entry.value);
        }
        return v;
    };
    std::vector<double> best(threads.size() + 1, 1e300);
    std::optional<Values> want;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t t = 0; t <= threads.size(); ++t) {
            mm::CrtAcc copy = acc;
            std::optional<zelk_poly::pool::ScopedThreadCount> pool;
            if (t > 0) pool.emplace(threads[t - 1]);
            const auto t0 = clock::now();
            if (t == 0) {
                // The walk as the driver made it: in order, up to a miss.
                for (mm::CrtAcc::Map& m : copy.maps) {
                    for (auto& [e, entry] : m) {
                        if (mm::reconstructed(entry, *copy.moduli) == nullptr) break;
                    }
                }
            } else {
                mm::reconstruct_ahead(copy, [](std::size_t count, const std::function<void(std::size_t)>& f) {
                    zelk_poly::pool::parallel_for_index(count, f);
                });
            }
            best[t] = std::min(best[t], std::chrono::duration<double>(clock::now() - t0).count());
            Values got = values_of(copy);
            if (!want) want = got;
            if (got != *want) {
                std::printf("values differ at %zu threads\n", t > 0 ? threads[t - 1] : 1);
                return 1;
            }
        }
    }
    std::size_t found = 0;
    for (const auto& v : *want) found += v ? 1 : 0;
    std::printf("every coefficient: %zu of %zu reconstructed; in order on one thread %.2f s\n", found, want->size(),
                best[0]);
    for (std::size_t t = 0; t < threads.size(); ++t) {
        zelk_poly::pool::ScopedThreadCount pool(threads[t]);
        std::printf("  reconstruct_ahead at %zu threads: %.2f s (%.2fx)\n", zelk_poly::pool::thread_count(),
                    best[t + 1], best[0] / best[t + 1]);
    }
}
