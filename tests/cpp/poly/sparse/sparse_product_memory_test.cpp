// A large sparse product's peak memory against the size of its result: the
// terms are written once into their final storage, and the pieces of a
// parallel product are not copied whole a second time.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "poly/core/pool.hpp"
#include "sparse_test_util.hpp"

namespace zelk_poly::test {
namespace {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::ZPolynomial;
using zelk_domain::domain::IntegerDomain;

// VmHWM or VmRSS of this process, bytes; 0 when /proc does not tell.
std::size_t status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

// Resets the peak to the current resident size; false where not supported.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.close();
    return out.good() && status_bytes("VmHWM") <= status_bytes("VmRSS") + (std::size_t{1} << 20);
}

ZPolynomial random_sparse(std::mt19937_64& rng, std::uint64_t n, int terms, std::uint64_t max_exp) {
    std::vector<std::pair<ExponentVector, Integer>> out;
    for (int i = 0; i < terms; ++i) {
        ExponentVector e(n);
        for (std::uint64_t& x : e) x = rng() % (max_exp + 1);
        out.emplace_back(std::move(e), Integer(static_cast<std::int64_t>(rng() % 2001) - 1000));
    }
    return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(out));
}

// Millions of terms out of as many products, at one thread and on the pool:
// the peak stays within half the result's own size (its packed words and a
// small integer a term) of it. The pool's pieces, joined with a copy, used
// to double it; results past one word a term were unpacked to an exponent
// vector a term (five times the size in 14 variables).
TEST(SparseProductMemory, PeakNearTheResult) {
    struct Case {
        const char* name;
        std::uint64_t n;
        int terms;
        std::uint64_t max_exp;
        std::size_t term_bytes;  // words and coefficient
    };
    const Case kCases[] = {{"one word", 5, 1600, 40, 16}, {"two words", 14, 1200, 30, 24}};
    std::mt19937_64 rng(99);
    for (const Case& k : kCases) {
        const ZPolynomial a = random_sparse(rng, k.n, k.terms, k.max_exp);
        const ZPolynomial b = random_sparse(rng, k.n, k.terms, k.max_exp);
        for (const std::size_t threads : {1, 0}) {
            SCOPED_TRACE(std::string(k.name) + ", threads " + std::to_string(threads));
            const zelk_poly::pool::ScopedThreadCount scope(threads);
            if (!reset_peak()) GTEST_SKIP() << "no peak resident size to reset";
            const std::size_t before = status_bytes("VmRSS");
            const ZPolynomial c = a.mul(b);
            const std::size_t peak = status_bytes("VmHWM") - before;
            const std::size_t bytes = c.size() * k.term_bytes;
            EXPECT_GT(c.size(), std::size_t(k.terms) * k.terms * 9 / 10);
            EXPECT_LT(peak, bytes * 3 / 2);
        }
    }
}

}  // namespace
}  // namespace zelk_poly::test
