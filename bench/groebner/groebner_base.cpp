// bench/groebner/groebner_base.cpp: the C++ side of bench/groebner/groebner_base.py (which runs
// it; see there). Prints one line per measurement:
//   <case> <form> <seconds per operation> <checksum>
// Cases:
//   index16  10^4 divisor-index queries over 16 variables: "ours" (the
//            index's own strategy) and "walk" (the literal sub-mask walk)
//   index20, index60  10^6 queries over 20 and 60 variables (10^5 with
//            "quick"), "ours" only (the literal walk would visit up to 2^60
//            masks per query)
//   reduce300  auto_reduce of a 300-element basis with long tails over
//            GF(2^31 - 1): "ours" (the complete heap-based reduction) and
//            "budgeted" (a step-capped reduction that rescans the term map for
//            each leading term, built from the polynomial's public operations)
// Forms of one case must print the same checksum.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "domain/finite_field.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/divisor_index.hpp"
#include "poly/sparse/sparse.hpp"
#include "timing.hpp"

namespace {

using zelk_domain::integer::Integer;
using zelk_poly::groebner::GroebnerBasis;
using zelk_poly::groebner::f4::DivisorIndex;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::FPolynomial;
using zelk_poly::sparse::Lex;

void report(const char* name, const char* form, double seconds, std::uint64_t check) {
    std::printf("%s %s %.9g %llu\n", name, form, seconds, static_cast<unsigned long long>(check));
    std::fflush(stdout);
}

// ---- Divisor index ----

struct IndexCase {
    std::vector<ExponentVector> lead;
    std::vector<std::size_t> size;
    std::vector<ExponentVector> queries;
    DivisorIndex index;
};

// 400 leading monomials with 1 to 4 nonzero exponents (a Groebner basis's
// leading terms are mostly short), and queries with three in four of their
// exponents nonzero (the monomials met in symbolic preprocessing are
// products of several elements' terms).
IndexCase make_index_case(std::size_t n_vars, std::size_t n_queries) {
    std::mt19937_64 rng(n_vars);
    IndexCase c;
    for (std::size_t k = 0; k < 400; ++k) {
        ExponentVector e(n_vars, 0);
        const int support = 1 + static_cast<int>(rng() % 4);
        for (int s = 0; s < support; ++s) e[rng() % n_vars] = 1 + rng() % 3;
        c.index.push(e, c.lead.size());
        c.lead.push_back(e);
        c.size.push_back(1 + rng() % 50);
    }
    for (std::size_t q = 0; q < n_queries; ++q) {
        ExponentVector m(n_vars, 0);
        for (std::size_t v = 0; v < n_vars; ++v) {
            if (rng() % 4 != 0) m[v] = 1 + rng() % 4;
        }
        c.queries.push_back(std::move(m));
    }
    return c;
}

double time_queries(const IndexCase& c, DivisorIndex::Strategy how, std::uint64_t& check) {
    auto lead = [&](std::size_t i) { return &c.lead[i]; };
    auto size = [&](std::size_t i) { return c.size[i]; };
    const double t = bench::per_call(
        [&] {
            check = 0;
            for (const ExponentVector& m : c.queries) {
                auto f4 = c.index.find_fewest_terms(m, lead, size, how);
                auto f5 = c.index.find_smallest(m, lead, how);
                check = check * 31 + (f4 ? *f4 + 1 : 0) * 7 + (f5 ? *f5 + 1 : 0);
            }
        },
        0.05);
    return t / static_cast<double>(c.queries.size());
}

void bench_index(std::size_t many) {
    std::uint64_t check = 0;
    {
        IndexCase c = make_index_case(16, 10000);
        double ours = time_queries(c, DivisorIndex::Strategy::Auto, check);
        report("index16", "ours", ours, check);
        double walk = time_queries(c, DivisorIndex::Strategy::Walk, check);
        report("index16", "walk", walk, check);
    }
    for (std::size_t n : {20, 60}) {
        IndexCase c = make_index_case(n, many);
        double ours = time_queries(c, DivisorIndex::Strategy::Auto, check);
        report(n == 20 ? "index20" : "index60", "ours", ours, check);
    }
}

// ---- auto_reduce ----

// The reduction as a step-capped loop: the leading term by a scan of the
// term map at every step, each reduction a whole product subtracted.
FPolynomial budgeted_reduce(const FPolynomial& p, std::span<const FPolynomial> divisors) {
    const FiniteField& d = p.domain();
    FPolynomial w = p;
    FPolynomial r = p.zero();
    for (int steps = 0; steps < 10000 && !w.is_zero(); ++steps) {
        auto [m_ref, c_ref] = *w.leading_term();
        const ExponentVector m = m_ref;
        const auto c = c_ref;
        const FPolynomial* by = nullptr;
        for (const FPolynomial& g : divisors) {
            if (!g.is_zero() && zelk_poly::sparse::monomial_divides(g.leading_term()->first, m)) {
                by = &g;
                break;
            }
        }
        if (by == nullptr) {
            r.set_term(m, c);
            w.set_term(m, d.zero());
            continue;
        }
        auto [lm, lc] = *by->leading_term();
        ExponentVector shift(m.size());
        for (std::size_t k = 0; k < m.size(); ++k) shift[k] = m[k] - lm[k];
        w = w.sub(by->mul_monomial(shift).mul_scalar(*d.div(c, lc)));
    }
    return r;
}

// auto_reduce's own steps over budgeted_reduce.
std::vector<FPolynomial> budgeted_auto_reduce(std::vector<FPolynomial> g) {
    std::stable_sort(g.begin(), g.end(), [](const FPolynomial& a, const FPolynomial& b) {
        return Lex::compare(a.leading_term()->first, b.leading_term()->first) < 0;
    });
    std::vector<FPolynomial> r;
    for (const FPolynomial& p : g) {
        FPolynomial q = budgeted_reduce(p, r);
        if (q.is_zero()) continue;
        r.push_back(q.mul_scalar(*q.domain().inv(*q.leading_coeff())));
    }
    return r;
}

// A reduced basis with long tails, disguised: lead x^i y^(299 - i) for i <
// 300 (no lead divides another) and a tail of 100 terms x^a y^b z^c with
// b < 299 - a, which no lead divides; then to each element are added five
// multiples c z^s g_j of earlier elements (all below its lead in Lex). The
// reduction has to take them out again, leaving the reduced basis.
std::vector<FPolynomial> make_basis(const FiniteField& f) {
    std::mt19937_64 rng(300);
    auto coeff = [&] { return f.element(Integer(static_cast<std::int64_t>(rng() % 1000 + 1))); };
    std::vector<FPolynomial> reduced;
    for (std::uint64_t i = 0; i < 300; ++i) {
        FPolynomial p(f, 3);
        p.set_term(ExponentVector{i, 299 - i, 0}, f.one());
        for (int k = 0; k < 100; ++k) {
            const std::uint64_t a = rng() % (i + 1);
            if (a == 299) continue;
            const std::uint64_t b = rng() % (299 - a);
            p.set_term(ExponentVector{a, b, rng() % 4}, coeff());
        }
        reduced.push_back(std::move(p));
    }
    std::vector<FPolynomial> g;
    for (std::uint64_t i = 0; i < 300; ++i) {
        FPolynomial p = reduced[i];
        for (int k = 0; k < 5 && i > 0; ++k) {
            const std::size_t j = rng() % i;
            p = p.add(reduced[j].mul_monomial(ExponentVector{0, 0, 1 + rng() % 3}).mul_scalar(coeff()));
        }
        g.push_back(std::move(p));
    }
    std::shuffle(g.begin(), g.end(), rng);
    return g;
}

std::uint64_t checksum(const std::vector<FPolynomial>& g) {
    std::uint64_t h = g.size();
    for (const FPolynomial& p : g) {
        for (const auto& [e, c] : p.sorted_terms()) {
            h = h * 1000003 + c.value.to_string().size();
            for (std::uint64_t x : e) h = h * 31 + x;
        }
    }
    return h;
}

void bench_auto_reduce() {
    const FiniteField f(Integer((std::int64_t{1} << 31) - 1));
    const std::vector<FPolynomial> g = make_basis(f);
    std::uint64_t ours_check = 0, budget_check = 0;
    const double ours = bench::per_call(
        [&] { ours_check = checksum(zelk_poly::groebner::auto_reduce(GroebnerBasis<FiniteField, Lex>{g}).polys); },
        0.5);
    report("reduce300", "ours", ours, ours_check);
    const double budget = bench::per_call([&] { budget_check = checksum(budgeted_auto_reduce(g)); }, 0.5);
    report("reduce300", "budgeted", budget, budget_check);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string_view(argv[1]) == "quick";
    bench_index(quick ? 100000 : 1000000);
    bench_auto_reduce();
    return 0;
}
