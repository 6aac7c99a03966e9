// The reduced Lex bases modulo word primes of the standard benchmark
// families, compared with today's Lex engine and with Singular (std in lp);
// the Singular comparison skips only where Singular is not installed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "groebner_test_util.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5_packed.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::f4::lex_basis_fp;
using GP = Poly<FiniteField>;

GP from_terms(const FiniteField& f, std::size_t n, const std::vector<std::pair<std::int64_t, ExponentVector>>& t) {
    GP g(f, n);
    for (const auto& [c, e] : t) g = g + GP::from_terms(f, n, {{e, f.element_i64(c)}});
    return g;
}

ExponentVector unit(std::size_t n, std::initializer_list<std::size_t> vars) {
    ExponentVector e(n, 0);
    for (std::size_t v : vars) ++e[v];
    return e;
}

// eco-n: (x_k + sum_{i=1}^{n-k-1} x_i x_{i+k}) x_n - k for k < n, and
// x_1 + ... + x_{n-1} + 1 (variables 0-based here).
std::vector<GP> eco(std::size_t n, const FiniteField& f) {
    std::vector<GP> s;
    for (std::size_t k = 1; k < n; ++k) {
        std::vector<std::pair<std::int64_t, ExponentVector>> t{{1, unit(n, {k - 1, n - 1})}};
        for (std::size_t i = 1; i + k < n; ++i) t.push_back({1, unit(n, {i - 1, i + k - 1, n - 1})});
        t.push_back({-static_cast<std::int64_t>(k), unit(n, {})});
        s.push_back(from_terms(f, n, t));
    }
    std::vector<std::pair<std::int64_t, ExponentVector>> t{{1, unit(n, {})}};
    for (std::size_t i = 0; i + 1 < n; ++i) t.push_back({1, unit(n, {i})});
    s.push_back(from_terms(f, n, t));
    return s;
}

// noon-n scaled by 10: 10 x_i sum_{j != i} x_j^2 - 11 x_i + 10.
std::vector<GP> noon(std::size_t n, const FiniteField& f) {
    std::vector<GP> s;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::pair<std::int64_t, ExponentVector>> t{{-11, unit(n, {i})}, {10, unit(n, {})}};
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) t.push_back({10, unit(n, {i, j, j})});
        s.push_back(from_terms(f, n, t));
    }
    return s;
}

// n dense quadrics in n variables with random coefficients.
std::vector<GP> quadrics(std::size_t n, const FiniteField& f, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<GP> s;
    for (std::size_t k = 0; k < n; ++k) {
        std::vector<std::pair<std::int64_t, ExponentVector>> t{{static_cast<std::int64_t>(rng() % 1000), unit(n, {})}};
        for (std::size_t i = 0; i < n; ++i) {
            t.push_back({static_cast<std::int64_t>(rng() % 1000), unit(n, {i})});
            for (std::size_t j = i; j < n; ++j) t.push_back({static_cast<std::int64_t>(rng() % 1000), unit(n, {i, j})});
        }
        s.push_back(from_terms(f, n, t));
    }
    return s;
}

std::string singular_text(const GP& g) {
    std::string out = "0";
    for (const auto& [e, c] : g.sorted_terms()) {
        out += "+" + c.value.to_string();
        for (std::size_t i = 0; i < e.size(); ++i)
            if (e[i] != 0) out += "*x" + std::to_string(i) + "^" + std::to_string(e[i]);
    }
    return out;
}

// Singular's reduced Lex basis, elements monic and ascending by leading
// monomial; nothing when Singular is not installed.
std::optional<std::vector<GP>> singular_lex(const std::vector<GP>& in, std::int64_t p,
                                            const std::string& command = "std") {
    if (!std::filesystem::exists("/usr/bin/Singular")) return std::nullopt;
    const FiniteField& f = in.front().domain();
    const std::size_t n = in.front().n_vars();
    std::string vars, ideal;
    for (std::size_t i = 0; i < n; ++i) vars += (i ? ",x" : "x") + std::to_string(i);
    for (const GP& g : in) ideal += (ideal.empty() ? "" : ",") + singular_text(g);
    const auto path =
        std::filesystem::temp_directory_path() / ("zelk_gbfp_" + std::to_string(::getpid()) + ".sing");
    {
        std::ofstream s(path);
        s << "ring r = " << p << ", (" << vars << "), lp;\noption(redSB);\nideal i = " << ideal
          << ";\nideal g = " << command << "(i);\nint k; poly q;\nfor (k = 1; k <= size(g); k++) { q = g[k]; while (q != 0) {\n"
          << "print(string(k) + \" \" + string(leadcoef(q)) + \" \" + string(leadexp(q))); q = q - lead(q); } }\n"
          << "quit;\n";
    }
    FILE* pipe = ::popen(("/usr/bin/Singular -q --no-warn < " + path.string()).c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::map<int, std::vector<std::pair<std::int64_t, ExponentVector>>> terms;
    char buf[1 << 16];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        std::string line(buf);
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream ls(line);
        int k = 0;
        std::int64_t c = 0;
        if (!(ls >> k >> c)) continue;
        ExponentVector e(n, 0);
        for (auto& x : e) ls >> x;
        terms[k].push_back({((c % p) + p) % p, e});
    }
    ::pclose(pipe);
    std::filesystem::remove(path);
    std::vector<GP> out;
    for (const auto& [k, t] : terms) {
        GP g = from_terms(f, n, t);
        out.push_back(g.mul_scalar(*f.inv(*g.leading_coeff())));
    }
    std::sort(out.begin(), out.end(),
              [](const GP& a, const GP& b) { return Lex{}(a.leading_term()->first, b.leading_term()->first); });
    return out;
}

struct Family {
    std::string name;
    std::vector<GP> (*make)(const FiniteField&);
    bool with_lex_engine;  // today's Lex engine finishes quickly on it
};

const Family kFamilies[] = {
    {"katsura3", [](const FiniteField& f) { return katsura<FiniteField>(3, f); }, true},
    {"katsura4", [](const FiniteField& f) { return katsura<FiniteField>(4, f); }, true},
    {"katsura5", [](const FiniteField& f) { return katsura<FiniteField>(5, f); }, false},
    {"cyclic4", [](const FiniteField& f) { return cyclic<FiniteField>(4, f); }, true},
    {"cyclic5", [](const FiniteField& f) { return cyclic<FiniteField>(5, f); }, true},
    {"cyclic6", [](const FiniteField& f) { return cyclic<FiniteField>(6, f); }, false},
    {"eco5", [](const FiniteField& f) { return eco(5, f); }, true},
    {"eco6", [](const FiniteField& f) { return eco(6, f); }, true},
    {"noon3", [](const FiniteField& f) { return noon(3, f); }, true},
    {"noon4", [](const FiniteField& f) { return noon(4, f); }, true},
    {"quadrics3", [](const FiniteField& f) { return quadrics(3, f, 3); }, true},
    {"quadrics4", [](const FiniteField& f) { return quadrics(4, f, 4); }, false},
    // Positive-dimensional: the Hilbert-driven Lex F4.
    {"cyclic5 without 2", [](const FiniteField& f) { return cyclic_without(5, 2, f); }, true},
    {"cyclic6 without 5", [](const FiniteField& f) { return cyclic_without(6, 5, f); }, true},
    {"eco6 without 0", [](const FiniteField& f) { auto s = eco(6, f); s.erase(s.begin()); return s; }, true},
};

TEST(GroebnerFpSystems, LexBasesEqualTodaysEngineAndSingular) {
    bool singular_ran = false;
    for (std::int64_t p : {std::int64_t{32003}, std::int64_t{2147483629}}) {
        const FiniteField f = gf(p);
        for (const Family& fam : kFamilies) {
            SCOPED_TRACE(fam.name + " mod " + std::to_string(p));
            const std::vector<GP> in = fam.make(f);
            const std::vector<GP> got = lex_basis_fp(in, p);
            if (fam.with_lex_engine) {
                EXPECT_EQ(got, zelk_poly::groebner::f5::f5_fp_packed(in, p));
            }
            if (const auto want = singular_lex(in, p)) {
                singular_ran = true;
                EXPECT_EQ(got, *want);
            }
        }
    }
    if (!singular_ran) GTEST_SKIP() << "Singular is not installed";
}

// Positive-dimensional systems that the Lex engine does not finish in a
// minute: cyclic-6 without its third generator (about 3 s) and cyclic-7
// without its last (about 1 s). Singular's std in lp takes minutes on the
// first, its stdhilb under 3 s on both.
TEST(GroebnerFpSystems, SlowPositiveDimensionalSystemsEqualSingular) {
    if (std::getenv("ZELK_SLOW") == nullptr) GTEST_SKIP() << "set ZELK_SLOW=1";
    const std::int64_t p = 2147483629;
    const FiniteField f = gf(p);
    for (const auto& in : {cyclic_without(6, 2, f), cyclic_without(7, 6, f)}) {
        auto route = zelk_poly::groebner::f4::FpRoute::None;
        const auto got = lex_basis_fp(in, p, nullptr, nullptr, false, &route);
        EXPECT_EQ(route, zelk_poly::groebner::f4::FpRoute::F4Hilbert);
        const auto want = singular_lex(in, p, "stdhilb");
        if (!want) GTEST_SKIP() << "Singular is not installed";
        EXPECT_EQ(got, *want);
    }
}

// The route finishes katsura-6 and cyclic-7 in well under the CI budget
// (about 0.04 s and 1 s on one core; the Lex engine needed minutes).
TEST(GroebnerFpSystems, Katsura6AndCyclic7Finish) {
    const std::int64_t p = 2147483629;
    const FiniteField f = gf(p);
    const auto k6 = lex_basis_fp(katsura<FiniteField>(6, f), p);
    EXPECT_EQ(k6.size(), 7u);
    EXPECT_EQ(k6.front().leading_term()->first, (ExponentVector{0, 0, 0, 0, 0, 0, 64}));
    const auto c7 = lex_basis_fp(cyclic<FiniteField>(7, f), p);
    // Not in shape position: 924 solutions, but the eliminant has degree 203.
    EXPECT_EQ(c7.front().leading_term()->first, (ExponentVector{0, 0, 0, 0, 0, 0, 203}));
    EXPECT_EQ(c7.size(), 35u);
}

}  // namespace
}  // namespace zelk_poly::sparse::test
