// The Diophantine systems of p-adic lifting steps, solved by the dense
// recursive solver and by sparse interpolation: products of 3 random sparse
// factors in 4, 6 and 8 variables modulo 2^31 - 1, each correction supported
// on its factor's tail (the factor without its leading part in x0), as the
// lifting of the integer factoriser poses them. Run by hand, through
// bench/factor/eez_diophantine.py or directly.
//
// Prints seconds per system for each solver and the ratio dense/sparse (above
// 1: sparse is faster); stops if the two solvers disagree. Asserts nothing
// about time.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "poly/factor/eez/diophantine.hpp"
#include "poly/sparse/sparse_images.hpp"
#include "poly/factor/eez/sparse_diophantine.hpp"
#include "timing.hpp"

using namespace zelk_poly::factor::eez;
using zelk_domain::integer::Integer;

namespace {

struct System {
    std::vector<FPolynomial> factors, tails;
    FPolynomial c;
    std::vector<FiniteFieldElement> point;
};

FiniteFieldElement random_residue(const FiniteField& f, std::mt19937_64& rng) {
    return f.element(Integer(1 + rng() % 2147483646));
}

// A factor with `terms` terms: x0^deg times a coefficient in two other
// variables, and lower terms in x0 spread over all variables.
FPolynomial random_factor(const FiniteField& f, std::uint64_t n, std::mt19937_64& rng) {
    FPolynomial p(f, n);
    const std::uint64_t deg = 2 + rng() % 2;
    ExponentVector top(n, 0);
    top[0] = deg;
    p.set_term(top, random_residue(f, rng));
    p.set_term(ExponentVector(n, 0), random_residue(f, rng));
    while (p.size() < 7) {
        ExponentVector e(n, 0);
        e[0] = rng() % deg;
        for (int k = 0; k < 2; ++k) e[1 + rng() % (n - 1)] += 1 + rng() % 2;
        p.set_term(e, random_residue(f, rng));
    }
    return p;
}

System make_system(const FiniteField& f, std::uint64_t n, std::mt19937_64& rng) {
    System s{{}, {}, FPolynomial(f, n), {f.zero()}};
    std::vector<FPolynomial> sigma;
    for (int i = 0; i < 3; ++i) {
        FPolynomial g = random_factor(f, n, rng);
        const std::uint64_t top = g.degree_in(0);
        FPolynomial tail(f, n), correction(f, n);
        for (const auto& [e, c] : g.terms()) {
            if (e[0] == top) continue;
            tail.set_term(e, c);
            correction.set_term(e, random_residue(f, rng));
        }
        s.factors.push_back(std::move(g));
        s.tails.push_back(std::move(tail));
        sigma.push_back(std::move(correction));
    }
    for (int i = 0; i < 3; ++i) {
        FPolynomial b = one_mpoly(f, n);
        for (int j = 0; j < 3; ++j) {
            if (j != i) b = b.mul(s.factors[j]);
        }
        s.c = s.c.add(sigma[i].mul(b));
    }
    for (std::uint64_t v = 1; v < n; ++v) s.point.push_back(random_residue(f, rng));
    return s;
}

}  // namespace

int main() {
    const FiniteField field(Integer(2147483647));
    std::mt19937_64 rng(20261212);
    std::printf("%-12s %14s %14s %10s\n", "variables", "dense s", "sparse s", "ratio");
    for (std::uint64_t n : {4u, 6u, 8u}) {
        std::vector<System> systems;
        for (int k = 0; k < 3; ++k) systems.push_back(make_system(field, n, rng));
        for (const System& s : systems) {
            auto dense = diophantine<FiniteField>(s.factors, s.c, s.point, n);
            auto sparse = sparse_diophantine_fp(s.factors, s.c, s.tails, 0);
            if (!dense || !sparse || *dense != *sparse) {
                std::printf("n = %llu: the solvers disagree\n", static_cast<unsigned long long>(n));
                return 1;
            }
        }
        const double td = bench::per_call([&] {
            for (const System& s : systems) (void)diophantine<FiniteField>(s.factors, s.c, s.point, n);
        }) / systems.size();
        const double ts = bench::per_call([&] {
            for (std::uint64_t seed = 0; const System& s : systems) (void)sparse_diophantine_fp(s.factors, s.c, s.tails, seed++);
        }) / systems.size();
        std::printf("%-12llu %14.6f %14.6f %10.1f\n", static_cast<unsigned long long>(n), td, ts, td / ts);
    }
    return 0;
}
