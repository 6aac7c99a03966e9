// bench/groebner_crt.cpp: the multi-modular driver's serial part alone, on
// images of katsura-8's Lex basis shape (9 polynomials of 257 terms) with
// random residues modulo the wide primes: the folds and one reconstruction
// attempt per image, timed apart. Usage: groebner_crt <images> <step>
// prints, every <step> images, the seconds spent so far in each.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "poly/groebner/multi_modular/crt_acc.hpp"
#include "poly/groebner/multi_modular/driver.hpp"
#include "poly/sparse.hpp"

namespace mm = zelk_poly::groebner::multi_modular;
using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::FPolynomial;

int main(int argc, char** argv) {
    const std::size_t images = argc > 1 ? std::stoul(argv[1]) : 1000;
    const std::size_t step = argc > 2 ? std::stoul(argv[2]) : 100;
    constexpr std::size_t n = 9, degree = 256;
    std::mt19937_64 rng(7);
    auto primes = mm::gb_wide_primes();
    mm::CrtAcc acc = mm::CrtAcc::new_(n);
    double fold_s = 0, rr_s = 0;
    using clock = std::chrono::steady_clock;
    for (std::size_t k = 1; k <= images; ++k) {
        const std::int64_t p = *primes();
        const FiniteField field{Integer(p)};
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
                terms.emplace_back(mono(n - 1, d), field.element(Integer(static_cast<std::int64_t>(rng() % p))));
            }
            basis.push_back(FPolynomial::from_terms(field, n, std::move(terms)));
        }
        auto t0 = clock::now();
        acc.fold(p, basis);
        auto t1 = clock::now();
        mm::CrtEntry& e = acc.maps[1].begin()->second;
        (void)mm::reconstructed(e);
        auto t2 = clock::now();
        fold_s += std::chrono::duration<double>(t1 - t0).count();
        rr_s += std::chrono::duration<double>(t2 - t1).count();
        if (k % step == 0) {
            std::printf("%zu images: fold %.2f s, reconstruction %.2f s\n", k, fold_s, rr_s);
            std::fflush(stdout);
        }
    }
}
