// The word elimination and the multi-modular determinant: unreduced rows
// must never overflow, and primes dividing the determinant must be passed over.
#include "poly/core/matrix_modular.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>
#include <vector>

#include "domain/modular/prime_stream.hpp"
#include "poly/core/matrix.hpp"
#include "poly/core/matrix_modular/internal.hpp"

namespace {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::integer::Integer;
using zelk_poly::matrix::Matrix;
using zelk_poly::matrix::modular::WordField;

using Table = std::vector<std::uint64_t>;

Table product(const WordField& f, const Table& a, const Table& b, std::size_t n) {
    Table c(n * n, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) c[i * n + j] = f.add(c[i * n + j], f.mul(a[i * n + k], b[k * n + j]));
    return c;
}

std::uint64_t det(const WordField& f, Table a, std::size_t n) {
    std::uint64_t d = 0;
    zelk_poly::matrix::modular::gauss_jordan(f, n, n, n, a.data(), false, &d);
    return d;
}

// body once on each vector route of the elimination kernels this machine
// has (scalar, AVX2, AVX-512), the route capped for the call.
template <class Body>
void on_every_route(Body&& body) {
    namespace d = zelk_poly::matrix::modular::detail;
    const d::VectorRoute before = d::cap_vector_route(d::VectorRoute::avx512);
    const int widest = static_cast<int>(d::vector_route());
    for (int r = 0; r <= widest; ++r) {
        d::cap_vector_route(static_cast<d::VectorRoute>(r));
        SCOPED_TRACE(testing::Message() << "vector route " << r);
        body();
    }
    d::cap_vector_route(before);
}

// Near 2^31 a row takes only four unreduced updates, so 40 rows cross that
// limit many times; 2^61 - 1 takes the 64-bit route, 7 the smallest.
TEST(MatrixModular, SolutionsAndDeterminantsHoldModuloP) {
    std::mt19937_64 rng(5);
    for (std::uint64_t p : {std::uint64_t{2147483647}, std::uint64_t{268435399}, std::uint64_t{7},
                            (std::uint64_t{1} << 61) - 1}) {
        SCOPED_TRACE(p);
        const WordField f(p);
        const std::size_t n = 40;
        Table a(n * n), b(n * n);
        for (auto& v : a) v = rng() % p;
        for (auto& v : b) v = rng() % p;
        EXPECT_EQ(det(f, product(f, a, b, n), n), f.mul(det(f, a, n), det(f, b, n)));

        // [A | y] with y = A x: elimination and back substitution give x back.
        if (det(f, a, n) == 0) continue;
        Table x(n), m(n * (n + 1));
        for (auto& v : x) v = rng() % p;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t y = 0;
            for (std::size_t j = 0; j < n; ++j) {
                m[i * (n + 1) + j] = a[i * n + j];
                y = f.add(y, f.mul(a[i * n + j], x[j]));
            }
            m[i * (n + 1) + n] = y;
        }
        ASSERT_EQ(zelk_poly::matrix::modular::gauss_jordan(f, n, n, n + 1, m.data(), false), n);
        zelk_poly::matrix::modular::back_substitute(f, n, n + 1, m.data());
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(m[i * (n + 1) + n], x[i]) << i;
    }
}

// det of rows (B, -1 on the diagonal above, digits d_j in the last row) is
// sum d_j B^j: small entries with a determinant made of the first primes
// below 2^28, which the determinant route tries first.
TEST(MatrixModular, DeterminantsDivisibleByTheFirstPrimes) {
    auto primes = zelk_domain::modular::PrimeStream::descending(std::uint64_t{1} << 28);
    const Integer p1(*primes.next()), p2(*primes.next()), p3(*primes.next());
    for (const Integer& target : {p1, p1 * p2, -(p1 * p2 * p3), p2 * Integer(6)}) {
        SCOPED_TRACE(target.to_string());
        std::vector<std::int64_t> digits;
        for (Integer r = target; !r.is_zero();) {
            auto [q, d] = r.div_rem(Integer(100));  // truncating: digits share r's sign
            digits.push_back(*d.to_i64());
            r = q;
        }
        const std::size_t n = std::max<std::size_t>(digits.size(), 12);
        digits.resize(n, 0);
        auto a = Matrix<IntegerDomain>::zeros(n, n, {});
        for (std::size_t i = 0; i + 1 < n; ++i) {
            a.at(i, i) = Integer(100);
            a.at(i, i + 1) = Integer(-1);
        }
        for (std::size_t j = 0; j < n; ++j) a.at(n - 1, j) = Integer(digits[j]);
        EXPECT_EQ(a.determinant().value(), target);
        // A solve singular modulo the lifting's prime still finds x.
        std::vector<Integer> x(n), b(n);
        for (std::size_t j = 0; j < n; ++j) x[j] = Integer(static_cast<std::int64_t>(j % 7) - 3);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) b[i] += a.at(i, j) * x[j];
        }
        EXPECT_EQ(a.solve(b).value(), x);
    }
}

// The word products on their own, where the unreduced accumulators are at
// risk: all entries p - 1, long inner dimensions, and rows of C that receive
// no update at all (zero rows of A).
TEST(MatrixModular, WordProductsReduceInTime) {
    std::mt19937_64 rng(3);
    for (std::uint64_t p : {std::uint64_t{2}, std::uint64_t{2147483647}, std::uint64_t{268435399},
                            (std::uint64_t{1} << 61) - 1, std::uint64_t{4611686018427387847},
                            (std::uint64_t{1} << 63) - 25}) {
        SCOPED_TRACE(p);
        const WordField f(p);
        const std::size_t n = 37;
        for (int fill = 0; fill < 2; ++fill) {
            Table a(n * n), b(n * n);
            for (auto& v : a) v = fill ? rng() % p : p - 1;
            for (auto& v : b) v = fill ? rng() % p : p - 1;
            for (std::size_t j = 0; j < n; ++j) a[5 * n + j] = 0;
            Table c(n * n, 12345);
            zelk_poly::matrix::modular::mul(f, n, n, n, a.data(), b.data(), c.data());
            EXPECT_EQ(c, product(f, a, b, n));
        }
    }
}

// Above 2^31 tables up to 256 wide are eliminated left-looking (an entry's
// updates summed as one dot product), wider ones of 32 rows or more a panel
// of columns at a time, over GF(2) on rows packed into words and up to 16 on 16-bit
// entries reduced only now and then: the table must come out
// as the pivot-by-pivot elimination leaves it (pivot rows scaled to one,
// zeros below, and above too when asked), with rank and determinant, also
// for rank-deficient panels, columns without pivot and right-hand sides.
TEST(MatrixModular, PanelEliminationLeavesThePlainTable) {
    on_every_route([] {
    std::mt19937_64 rng(5);
    struct Shape {
        std::size_t rows, cols, width, rank;
    };
    // 2^63 - 25: four products of residues fill 128 bits
    for (const auto& [p, above] : {std::pair{(std::uint64_t{1} << 61) - 1, false}, std::pair{std::uint64_t{2}, false},
                                   std::pair{(std::uint64_t{1} << 63) - 25, false},
                                   std::pair{std::uint64_t{2}, true}, std::pair{std::uint64_t{3}, false},
                                   std::pair{std::uint64_t{13}, true}}) {
    const WordField f(p);
    // 330 wide: panels of 64 columns
    for (const Shape& s : {Shape{70, 70, 70, 70}, Shape{70, 70, 73, 60}, Shape{40, 100, 101, 40}, Shape{100, 50, 50, 33},
                           Shape{70, 330, 330, 64}}) {
        SCOPED_TRACE(testing::Message() << "p " << p << (above ? " above " : " ") << s.rows << "x" << s.width
                                        << " rank " << s.rank);
        Table m(s.rows * s.width);
        for (std::size_t i = 0; i < s.rows; ++i) {
            for (std::size_t j = 0; j < s.width; ++j) {
                if (i < s.rank) {
                    m[i * s.width + j] = rng() % f.modulus();
                } else {  // a combination of the first rows
                    const std::uint64_t c = rng() % f.modulus();
                    m[i * s.width + j] = f.add(f.mul(c, m[(i % s.rank) * s.width + j]), m[((i + 1) % s.rank) * s.width + j]);
                }
            }
        }
        for (std::size_t i = 0; i < s.rows; ++i) m[i * s.width + 3] = 0;  // a column without pivot
        std::swap_ranges(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(s.width),
                         m.end() - static_cast<std::ptrdiff_t>(s.width));
        Table want = m;
        std::size_t rank = 0;
        std::uint64_t d = 1;
        for (std::size_t col = 0; col < s.cols && rank < s.rows; ++col) {
            std::size_t r = rank;
            while (r < s.rows && want[r * s.width + col] == 0) ++r;
            if (r == s.rows) continue;
            if (r != rank) {
                for (std::size_t j = 0; j < s.width; ++j) std::swap(want[r * s.width + j], want[rank * s.width + j]);
                d = f.neg(d);
            }
            d = f.mul(d, want[rank * s.width + col]);
            const std::uint64_t inv = *f.inv(want[rank * s.width + col]);
            for (std::size_t j = 0; j < s.width; ++j) want[rank * s.width + j] = f.mul(want[rank * s.width + j], inv);
            for (std::size_t i = above ? 0 : rank + 1; i < s.rows; ++i) {
                if (i == rank) continue;
                const std::uint64_t c = want[i * s.width + col];
                for (std::size_t j = 0; j < s.width; ++j)
                    want[i * s.width + j] = f.sub(want[i * s.width + j], f.mul(c, want[rank * s.width + j]));
            }
            ++rank;
        }
        std::uint64_t det = 12345;
        EXPECT_EQ(zelk_poly::matrix::modular::gauss_jordan(f, s.rows, s.cols, s.width, m.data(), above, &det), rank);
        EXPECT_EQ(m, want);
        EXPECT_EQ(det, s.rows == s.cols && rank == s.cols ? d : 0);
    }
    }
    });
}

// Over GF(13) a 16-bit row holds 455 updates of the largest size, 12 * 12,
// unreduced, over GF(3) an 8-bit row 63 of size 2 * 2. Rows of A = L U, L
// all ones below the diagonal and U = I with a last column of p - 1, take an
// update of exactly that size from every pivot above them, so the rows past
// the room overflow unless reduced in time.
TEST(MatrixModular, SmallPrimeRowsAreReducedBeforeTheyOverflow) {
    on_every_route([] {
    for (const auto& [p, n] : {std::pair<std::uint64_t, std::size_t>{13, 470}, {3, 80}}) {
        SCOPED_TRACE(p);
        const std::size_t width = n + 1;
        Table m(n * width, 0), want(n * width, 0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j <= i; ++j) m[i * width + j] = 1;
            m[i * width + n] = (p - 1) * (i + 1) % p;
            want[i * width + i] = 1;
            want[i * width + n] = p - 1;
        }
        std::uint64_t det = 0;
        EXPECT_EQ(zelk_poly::matrix::modular::gauss_jordan(WordField(p), n, n, width, m.data(), false, &det), n);
        EXPECT_EQ(m, want);
        EXPECT_EQ(det, 1u);
    }
    });
}

// Rectangular products deeper than one block of the floating kernels (256),
// with rows and columns off their tiles, on each route: floats (3, 101;
// 1021 with k = 16 sums up to just below 2^24), doubles (65521, 1021 deep),
// doubles only for shallow k (2^26 - 5), 64-bit rows, 2 x 2 wide dots.
TEST(MatrixModular, RectangularProductsOnEveryRoute) {
    std::mt19937_64 rng(4);
    for (std::uint64_t p : {std::uint64_t{3}, std::uint64_t{101}, std::uint64_t{1021}, std::uint64_t{65521},
                            std::uint64_t{67108859}, std::uint64_t{2147483647}, (std::uint64_t{1} << 61) - 1}) {
        SCOPED_TRACE(p);
        const WordField f(p);
        for (auto [m, k, n] :
             {std::array<std::size_t, 3>{9, 600, 13}, {1, 2, 1}, {5, 1, 17}, {7, 16, 35}, {40, 300, 33}}) {
            Table a(m * k), b(k * n);
            for (auto& v : a) v = rng() % 4 == 0 ? p - 1 : rng() % p;
            for (auto& v : b) v = rng() % 4 == 0 ? p - 1 : rng() % p;
            Table c(m * n, 12345), want(m * n, 0);
            zelk_poly::matrix::modular::mul(f, m, k, n, a.data(), b.data(), c.data());
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t t = 0; t < k; ++t)
                    for (std::size_t j = 0; j < n; ++j)
                        want[i * n + j] = f.add(want[i * n + j], f.mul(a[i * k + t], b[t * n + j]));
            EXPECT_EQ(c, want) << m << "x" << k << "x" << n;
        }
    }
}

// The Winograd level pads odd halves with zeros and subtracts modulo p: its
// table must be the schoolbook's on every kernel (7 floats, 65521 doubles,
// 2^31 - 1 rows, 2^61 - 1 wide), odd and even sizes, a side of one.
// Past the threshold mul() takes the level, then kernels: C x = A (B x) for
// random x, on sizes either side of 512.
TEST(MatrixModular, WinogradLevelMatchesTheSchoolbook) {
    namespace mm = zelk_poly::matrix::modular;
    std::mt19937_64 rng(91);
    auto fill = [&](Table& t, std::uint64_t p) {
        for (auto& v : t) v = rng() % 4 == 0 ? p - 1 : rng() % p;
    };
    for (std::uint64_t p : {std::uint64_t{7}, std::uint64_t{65521}, std::uint64_t{2147483647}, (std::uint64_t{1} << 61) - 1}) {
        SCOPED_TRACE(p);
        const WordField f(p);
        for (auto [m, k, n] : {std::array<std::size_t, 3>{1, 1, 1}, {2, 2, 2}, {3, 5, 7}, {1, 9, 4}, {17, 1, 6},
                               {33, 31, 30}, {64, 65, 63}}) {
            Table a(m * k), b(k * n), c(m * n, 12345), want(m * n, 0);
            fill(a, p);
            fill(b, p);
            mm::detail::mul_winograd(f, m, k, n, a.data(), b.data(), c.data());
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t t = 0; t < k; ++t)
                    for (std::size_t j = 0; j < n; ++j)
                        want[i * n + j] = f.add(want[i * n + j], f.mul(a[i * k + t], b[t * n + j]));
            EXPECT_EQ(c, want) << m << "x" << k << "x" << n;
        }
    }
    for (std::uint64_t p : {std::uint64_t{2147483647}, (std::uint64_t{1} << 61) - 1}) {
        SCOPED_TRACE(p);
        const WordField f(p);
        for (auto [m, k, n] : {std::array<std::size_t, 3>{511, 600, 520}, {513, 515, 1030}}) {
            Table a(m * k), b(k * n), c(m * n), x(n);
            fill(a, p);
            fill(b, p);
            fill(x, p);
            mm::mul(f, m, k, n, a.data(), b.data(), c.data());
            auto apply = [&](const Table& t, std::size_t rows, std::size_t cols, const Table& v) {
                Table out(rows, 0);
                for (std::size_t i = 0; i < rows; ++i)
                    for (std::size_t j = 0; j < cols; ++j) out[i] = f.add(out[i], f.mul(t[i * cols + j], v[j]));
                return out;
            };
            EXPECT_EQ(apply(c, m, n, x), apply(a, m, k, apply(b, k, n, x))) << m << "x" << k << "x" << n;
        }
    }
}

}  // namespace

namespace {

// The p-adic determinant against the Cramer route: random matrices, ones
// whose determinant is a large power of a small number with many invariant
// factors (so the divisor found is far from the determinant), unimodular
// ones (divisor 1, the largest quotient), singular ones (declined), entries
// at one 62-bit digit and past three, and a matrix singular modulo the
// route's first prime.
TEST(MatrixModular, PAdicDeterminantAgreesWithCramer) {
    using zelk_poly::matrix::modular::cramer;
    using zelk_poly::matrix::modular::determinant;
    std::mt19937_64 rng(17);
    const std::int64_t limit = (std::int64_t{1} << 62) - 1;
    auto random_table = [&](std::size_t n, std::int64_t bound) {
        std::vector<Integer> t(n * n);
        const auto span = static_cast<std::uint64_t>(bound) * 2 + 1;
        for (Integer& x : t) x = Integer(static_cast<std::int64_t>(rng() % span) - bound);
        return t;
    };
    auto times = [](const std::vector<Integer>& a, const std::vector<Integer>& b, std::size_t n) {
        return Matrix<IntegerDomain>(n, n, a, {}).mul(Matrix<IntegerDomain>(n, n, b, {})).value().data();
    };
    struct Case {
        const char* name;
        std::size_t n;
        std::vector<Integer> table;
    };
    std::vector<Case> cases;
    cases.push_back({"random 10-bit", 30, random_table(30, 1000)});
    cases.push_back({"random at the limit", 20, random_table(20, limit)});
    {
        // Rows longer than one run of lane sums, ending off a lane, with
        // entries at both ends of the 62-bit range.
        auto t = random_table(70, limit);
        for (std::size_t j = 0; j < 70; ++j) t[j] = Integer(j % 3 ? limit : -limit);
        cases.push_back({"70 at the limit", 70, t});
    }
    cases.push_back({"random 30-bit", 20, random_table(20, std::int64_t{1} << 30)});
    {
        // Entries of up to three 62-bit digits and a few bits more.
        auto t = random_table(15, limit);
        const auto small = random_table(15, 9);
        const Integer shift = Integer(limit) * Integer(limit) * Integer(limit) * Integer(40);
        for (std::size_t e = 0; e < t.size(); ++e) t[e] = t[e] * shift + small[e];
        cases.push_back({"200-bit", 15, t});
    }
    {
        // 6 I times a random matrix: invariant factors all multiples of 6.
        auto t = random_table(24, 50);
        for (Integer& x : t) x *= Integer(6);
        cases.push_back({"scaled by 6", 24, t});
    }
    {
        // Unit lower times unit upper triangular: det 1.
        const std::size_t n = 25;
        std::vector<Integer> lower(n * n), upper(n * n);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                lower[i * n + j] = i == j ? Integer(1) : j < i ? Integer(static_cast<std::int64_t>(rng() % 7) - 3) : Integer(0);
                upper[i * n + j] = i == j ? Integer(1) : j > i ? Integer(static_cast<std::int64_t>(rng() % 7) - 3) : Integer(0);
            }
        }
        auto prod = times(lower, upper, n);
        cases.push_back({"unimodular", n, std::vector<Integer>(prod.begin(), prod.end())});
    }
    {
        // Orthogonal rows: |det| is Hadamard's bound itself, so a bound
        // rounded below it loses the quotient.
        const std::size_t n = 32;
        std::vector<Integer> t(n * n);
        const Integer c((std::int64_t{1} << 61) - 1);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) t[i * n + j] = std::popcount(i & j) % 2 ? -c : c;
        }
        Integer bound(1);  // (32 c^2)^16
        for (std::size_t i = 0; i < n / 2; ++i) bound *= Integer(32) * c * c;
        EXPECT_EQ(determinant(n, t).value().abs(), bound);
        cases.push_back({"Hadamard's bound attained", n, t});
    }
    {
        // Upper triangular, diagonal 1 .. 40: every component has its own
        // denominator, so the few the route reads give a d far below det = 40!.
        const std::size_t n = 40;
        auto t = random_table(n, 9);
        Integer factorial(1);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) t[i * n + j] = Integer(0);
            t[i * n + i] = Integer(static_cast<std::int64_t>(i + 1));
            factorial *= Integer(static_cast<std::int64_t>(i + 1));
        }
        EXPECT_EQ(determinant(n, t).value(), factorial);
        cases.push_back({"triangular 1 .. 40", n, t});
    }
    {
        auto t = random_table(16, 100);
        for (std::size_t j = 0; j < 16; ++j) t[15 * 16 + j] = t[3 * 16 + j] * Integer(2) - t[7 * 16 + j];
        cases.push_back({"singular", 16, t});
    }
    {
        // det = the first prime the route tries: singular modulo it.
        auto primes = zelk_domain::modular::PrimeStream::descending(std::uint64_t{1} << 28);
        const std::size_t n = 12;
        std::vector<Integer> t(n * n);
        for (std::size_t i = 0; i < n; ++i) t[i * n + i] = Integer(1);
        const auto p = static_cast<std::int64_t>(*primes.next());
        const std::int64_t a = 1 << 14, d = p / a + 1;  // a d - (a d - p) 1 = p
        t[0] = Integer(a);
        t[1] = Integer(a * d - p);
        t[n] = Integer(1);
        t[n + 1] = Integer(d);
        cases.push_back({"first prime", n, t});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Integer> fast = determinant(c.n, c.table);
        const std::optional<zelk_poly::matrix::modular::Cramer> slow = cramer(c.n, 0, c.table);
        if (!slow) {
            EXPECT_FALSE(fast.has_value() && !fast->is_zero());
            continue;
        }
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(*fast, slow->det);
        EXPECT_EQ(*fast, Matrix<IntegerDomain>(c.n, c.n, c.table, {}).determinant().value());
    }
}

}  // namespace

namespace {

// One right-hand side takes the p-adic route: its answer must solve the
// system exactly and match the Cramer numerators of a two-column system
// (which the route does not take), on random systems, ones whose
// denominators have many invariant factors, right-hand sides of 62 bits,
// entries at 62 bits and entries of several 62-bit digits.
TEST(MatrixModular, PAdicSolutionsAgreeWithCramer) {
    using zelk_poly::matrix::modular::cramer;
    std::mt19937_64 rng(29);
    auto entry = [&](std::int64_t bound) {
        return Integer(static_cast<std::int64_t>(rng() % (static_cast<std::uint64_t>(bound) * 2 + 1)) - bound);
    };
    struct Case {
        const char* name;
        std::size_t n;
        std::int64_t a_bound, b_bound, scale;
    };
    const Case cases[] = {
        {"small", 12, 100, 100, 1},
        {"scaled by 6", 20, 50, 1000, 6},
        {"62-bit rhs", 16, 1000, (std::int64_t{1} << 62) - 1, 1},
        {"62-bit entries", 10, (std::int64_t{1} << 62) - 1, 5, 1},
        {"200-bit entries", 14, (std::int64_t{1} << 62) - 1, (std::int64_t{1} << 62) - 1, 0},
    };
    const Integer two62(std::int64_t{1} << 62);
    const Integer huge = two62 * two62 * two62 + Integer(977);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.n;
        std::vector<Integer> one(n * (n + 1)), two(n * (n + 2));
        for (std::size_t i = 0; i < n; ++i) {
            const Integer b = entry(c.b_bound);
            for (std::size_t j = 0; j < n; ++j) {
                // scale 0: entries past three 62-bit digits, some negative, some small.
                one[i * (n + 1) + j] = two[i * (n + 2) + j] =
                    c.scale ? entry(c.a_bound) * Integer(c.scale) : entry(c.a_bound) * huge + entry(1000) * entry(3);
            }
            one[i * (n + 1) + n] = two[i * (n + 2) + n] = two[i * (n + 2) + n + 1] = b;
        }
        const auto fast = cramer(n, 1, one), slow = cramer(n, 2, two);
        ASSERT_TRUE(fast.has_value() && slow.has_value());
        for (std::size_t i = 0; i < n; ++i) {
            // fast.num / fast.det == slow.num / slow.det
            EXPECT_EQ(fast->numerators[i] * slow->det, slow->numerators[i * 2] * fast->det) << i;
            Integer lhs;
            for (std::size_t j = 0; j < n; ++j) lhs.add_mul(one[i * (n + 1) + j], fast->numerators[j]);
            EXPECT_EQ(lhs, fast->det * one[i * (n + 1) + n]) << i;
        }
    }
}

}  // namespace

namespace {

// Integer products: exact in doubles while k max|A| max|B| stays below 2^53
// (the edge exactly, and one bit past it), by primes beyond, checked against
// the schoolbook sums over Integers; signs mixed, a zero row and column.
TEST(MatrixModular, IntegerProductsMatchTheSchoolbook) {
    std::mt19937_64 rng(53);
    struct Case {
        const char* name;
        std::size_t m, k, n;
        int bits_a, bits_b;
        bool extreme = false;  // every magnitude 2^bits - 1; entry (0, 0) a sum of k negative ones
    };
    const Case cases[] = {
        {"10-bit", 9, 40, 11, 10, 10},
        {"at 2^53", 5, 64, 6, 23, 23},   // 23 + 23 + bit_width(64) = 53
        {"past 2^53", 5, 64, 6, 24, 23},
        {"two digits a side", 6, 64, 7, 44, 44, true},  // the digits' sums at their bound
        {"three and two digits", 5, 40, 6, 61, 40},
        {"62-bit", 7, 33, 8, 62, 62},
        {"at 2^130", 5, 64, 6, 62, 62, true},  // three words; entry (0, 0) just above -2^130
        {"at 2^128", 7, 63, 8, 61, 61, true},  // entry (0, 0) just above -2^128
        {"below 2^126", 6, 9, 5, 60, 61, true},
        {"one column", 4, 1, 3, 62, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = [&](std::size_t size, int bits) {
            std::vector<Integer> t(size);
            // magnitudes of exactly `bits` bits at the first entry, below elsewhere
            for (Integer& x : t) {
                const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
                const std::uint64_t mag = c.extreme ? top : bits >= 64 ? rng() : rng() & top;
                x = rng() & 1 ? -Integer(mag) : Integer(mag);
            }
            t[0] = -Integer((std::uint64_t{1} << bits) - 1);
            return t;
        };
        std::vector<Integer> a = table(c.m * c.k, c.bits_a), b = table(c.k * c.n, c.bits_b);
        if (c.extreme) {
            for (std::size_t t = 0; t < c.k; ++t) {
                a[t] = -Integer((std::uint64_t{1} << c.bits_a) - 1);
                b[t * c.n] = Integer((std::uint64_t{1} << c.bits_b) - 1);
            }
        }
        for (std::size_t t = 0; t < c.k; ++t) a[(c.m - 1) * c.k + t] = Integer(0);
        for (std::size_t t = 0; t < c.k; ++t) b[t * c.n + c.n - 1] = Integer(0);
        const std::vector<Integer> got = zelk_poly::matrix::modular::mul(c.m, c.k, c.n, a, b);
        ASSERT_EQ(got.size(), c.m * c.n);
        for (std::size_t i = 0; i < c.m; ++i) {
            for (std::size_t j = 0; j < c.n; ++j) {
                Integer s;
                for (std::size_t t = 0; t < c.k; ++t) s.add_mul(a[i * c.k + t], b[t * c.n + j]);
                EXPECT_EQ(got[i * c.n + j], s) << i << ", " << j;
            }
        }
    }
}

// Past its memory budget the p-adic solver declines: the determinant says
// so, and a solve takes the multi-modular route to the same quotients.
TEST(MatrixModular, PAdicRouteDeclinesPastItsBudget) {
    using zelk_poly::matrix::modular::cramer;
    using zelk_poly::matrix::modular::determinant;
    std::mt19937_64 rng(31);
    const std::size_t n = 24;
    std::vector<Integer> a(n * n), ab(n * (n + 1));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= n; ++j) {
            const Integer x(static_cast<std::int64_t>(rng() % 2001) - 1000);
            ab[i * (n + 1) + j] = x;
            if (j < n) a[i * n + j] = x;
        }
    }
    // About 18 KB of digits, inverse and tables at n = 24.
    const std::optional<Integer> det = determinant(n, a);
    ASSERT_TRUE(det.has_value());
    EXPECT_FALSE(determinant(n, a, 10000).has_value());
    EXPECT_EQ(determinant(n, a, 30000), det);
    const auto padic = cramer(n, 1, ab), declined = cramer(n, 1, ab, 0);
    ASSERT_TRUE(padic.has_value() && declined.has_value());
    EXPECT_EQ(declined->det, *det);  // the multi-modular route's denominator
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(padic->numerators[i] * declined->det, declined->numerators[i] * padic->det) << i;
    }
}

}  // namespace

