// An extension is a handle on one shared context: copying and comparing it,
// as every polynomial over it does per operation, must not copy or compare
// the minimal polynomial. Counts operator new calls (vector buffers).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "domain/algebraic.hpp"
#include "domain/domain.hpp"

namespace {
std::atomic<long> news{0};
}  // namespace

// The whole unaligned family is replaced, so every new pairs with its delete
// (also under the address sanitizer).
void* operator new(std::size_t n) {
    ++news;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++news;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Out of line: inlined into a caller, g++ would pair the free with the
// operator new it sees there and report a mismatch this replacement rules out.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace dom = zelk_domain::domain;
using zelk_domain::algebraic::AlgebraicExtension;
using zelk_domain::domain::RationalDomain;
using zelk_domain::rational::Rational;
using QExt = AlgebraicExtension<RationalDomain>;

// The shape of a dense product: every term checks the operands' domains, and
// every result coefficient carries a copy of the domain.
struct Product {
    long allocations;
    std::vector<QExt::Element> coeffs;
};
Product dense_product(const QExt& k, const std::vector<QExt::Element>& a, const std::vector<QExt::Element>& b) {
    std::vector<QExt::Element> r(a.size() + b.size() - 1);
    std::vector<QExt> domains;
    domains.reserve(r.size());
    const long before = news;
    for (std::size_t i = 0; i < r.size(); ++i) domains.push_back(k);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            dom::require_same_domain(domains[i + j], k);
            dom::addmul(domains[i + j], r[i + j], a[i], b[j]);
        }
    }
    return {news - before, std::move(r)};
}

TEST(AlgebraicExtension, ProductsDoNotCopyTheMinimalPolynomial) {
    std::mt19937_64 rng(17);
    for (std::size_t degree : {2u, 8u}) {
        SCOPED_TRACE(degree);
        QExt::Coeffs m(degree + 1, Rational(0));
        m[0] = Rational(-3);
        m[1] = Rational(1, 2);
        m[degree] = Rational(1);
        const QExt k(m);
        // An equal extension built separately compares by value, once, and equal.
        EXPECT_EQ(k, QExt(m));
        auto random_poly = [&] {
            std::vector<QExt::Element> p;
            for (int i = 0; i < 30; ++i) {
                QExt::Coeffs c;
                for (std::size_t j = 0; j < degree; ++j) c.emplace_back(static_cast<std::int64_t>(rng() % 19) - 9);
                p.push_back(k.element(c));
            }
            return p;
        };
        const auto a = random_poly(), b = random_poly();
        const Product p = dense_product(k, a, b);
        // 900 fused products; each of the 59 result coefficients may grow its
        // list once or twice, nothing else may allocate.
        EXPECT_LE(p.allocations, 2 * static_cast<long>(p.coeffs.size())) << p.allocations;
        // Same values as the plain operations.
        for (std::size_t t = 0; t < p.coeffs.size(); ++t) {
            QExt::Element want;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (t >= i && t - i < b.size()) want = k.add(want, k.mul(a[i], b[t - i]));
            }
            EXPECT_EQ(p.coeffs[t], want);
        }
    }
}

}  // namespace
