// Remainder sequences and the gcd over GF(p): plain Euclid below a
// measured degree, the half-gcd above it; short gcds above 2^31 by Euclid
// up to scalars, with no inversions.
#include <algorithm>
#include <array>
#include <bit>
#include <tuple>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/ntt.hpp"
#include "domain/modular/word_field32.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/gf2_product.hpp"
#include "poly/core/word_poly.hpp"
#include "poly/core/word_poly/internal.hpp"

namespace zelk_poly::word_poly {

using namespace detail;

namespace {

// Below this degree the half-gcd's own recursion ends in plain Euclid steps:
// 2048 where the steps run in one vector pass (the Mersenne primes), else 256
// (measured with half_gcd_degree).
std::size_t half_gcd_base(const WordField& F) {
    return mersenne(F.modulus()) ? 2048 : 256;
}

// a -= b in place (a grows as needed), trimmed.
void sub_in_place(Words& a, Span b, const WordField& F) {
    if (a.size() < b.size()) a.resize(b.size(), 0);
    for (std::size_t i = 0; i < b.size(); ++i) a[i] = F.sub(a[i], b[i]);
    trim(a);
}

}  // namespace

std::size_t half_gcd_degree(const WordField& F) {
    // bench/poly/word_poly, two random polynomials of degree n: 12000 for 2^61 - 1.
    const std::uint64_t p = F.modulus();
    // The degree from which the half-gcd takes over from Euclid's steps, per
    // prime, where it first pays on random pairs and on pairs with a common
    // factor of half their degree; the recursion's base hardly matters.
    // From 2^45 on the matrices multiply by shared transforms, wrapped to the
    // length of the results. At 2^61 - 1 the Euclid steps run on vectors and
    // the half-gcd pays later; at 2^31 - 1 the steps run in one pass. Below
    // 2^31 the matrices multiply by shared transforms too. Set by
    // build/release/bench/word_poly (rows `gcd P n FROM` and `common P n
    // FROM`), checked against python-flint by bench/poly/poly_dense.py, gcd rows.
    if (p == kMersenne61) return 8192;
    if (p == kMersenne31) return 12288;
    // Below about 2^22 the matrices' products take one transform prime; up to
    // 2^31 they take two, and the half-gcd first beats Euclid near 8000
    // (word_poly common 1000000007 n FROM).
    if (p < (std::uint64_t{1} << 16)) return 3072;
    if (p < (std::uint64_t{1} << 22)) return 4096;
    return p < (std::uint64_t{1} << 31) ? 8192 : p < (std::uint64_t{1} << 45) ? 12288 : 4096;
}

namespace {

// At 2^31 - 1 the one-pass Euclid steps stay close to the half-gcd, whose
// products run on transforms of 62-bit primes (two per product) at powers of
// two: how full the top level's application (about 3n / 4 entries for
// dividends of degree n) fills its transform decides the race, and every
// level below has about the same fill. So the half-gcd runs from 24576 on,
// and from half_gcd_degree where the fill is at least 0.85; a sequence
// declined once stays with Euclid (stepping down into the next well-filled
// size lost to plain Euclid). The rows that set both bounds:
// build/release/bench/word_poly `common 2147483647 n`, plain Euclid against
// the half-gcd, for n from 12288 to 32000.
bool half_gcd_pays(std::size_t n, const WordField& F) {
    if (F.modulus() != kMersenne31 || n >= 24576) return true;
    const std::size_t len = 3 * n / 4;
    return 20 * len >= 17 * std::bit_ceil(len);
}

}  // namespace

std::size_t shared_transform_length(const WordField& F) {
    // Products alone take the transforms only from 2^45 (ntt::product_length);
    // the half-gcd's matrices share transforms and wrap their results, which
    // pays from 512 entries below 2^31 as well (measured with half_gcd_degree).
    // Below about 2^22 one transform prime holds the sums, with no Garner
    // step, and the transforms beat Kronecker's products there too (word_poly
    // common 65537 n at n = 5000-20000).
    // GF(2) multiplies on bits (dense::detail::gf2_product), far below any transform.
    const std::uint64_t p = F.modulus();
    if (p == 2 && zelk_poly::dense::detail::gf2_available()) return ~std::size_t{0};
    return p < (std::uint64_t{1} << 31) ? 512 : zelk_domain::modular::ntt::product_length(F.engine());
}

namespace {

// (c0, c1) = M (a0, a1) with M's entries polynomials: one Euclid step with
// quotient q is [[0, 1], [1, -q]] on the left.
struct Matrix {
    std::array<Words, 4> m{Words{1}, Words{}, Words{}, Words{1}};

    std::array<Span, 4> spans() const { return {m[0], m[1], m[2], m[3]}; }
    // Whether this times the columns goes through shared transforms: when a
    // product of the shortest entry by the shortest column would take them.
    bool shared_transforms(std::span<const Span> cols, const WordField& F) const {
        std::size_t shortest = ~std::size_t{0};
        for (const Words& e : m) shortest = std::min(shortest, e.size());
        for (Span c : cols) shortest = std::min(shortest, c.size());
        return shortest >= shared_transform_length(F);
    }

    // For the matrix of Euclid steps from (a0, a1), deg a0 > deg a1: the
    // results' lengths are at most len a0 - len m1 and len a0 - len m3 (the
    // cofactor of r_j has degree deg a0 - deg r_(j-1)), so the sums' top
    // coefficients cancel and transforms of that length, wrapping the
    // products, give them whole.
    std::pair<Words, Words> apply(Span a0, Span a1, const WordField& F) const {
        const Span cols[2] = {a0, a1};
        if (shared_transforms(cols, F)) {
            std::vector<Words> out;
            const std::size_t len0 = a0.size() - std::min(a0.size(), m[1].size());
            const std::size_t len1 = a0.size() - std::min(a0.size(), m[3].size());
            zelk_domain::modular::ntt::word_matrix_product(F.engine(), spans(), cols, out,
                                                           std::bit_ceil(std::max<std::size_t>({len0, len1, 2})));
            trim(out[0]);
            trim(out[1]);
            return {std::move(out[0]), std::move(out[1])};
        }
        std::vector<Words> out;
        const std::array<Span, 4> s = spans();
        if (zelk_poly::dense::detail::word_kronecker_matrix(F.engine(), s, cols, 2, 2, 1, out)) {
            trim(out[0]);
            trim(out[1]);
            return {std::move(out[0]), std::move(out[1])};
        }
        return {add(mul(m[0], a0, F), mul(m[1], a1, F), F), add(mul(m[2], a0, F), mul(m[3], a1, F), F)};
    }
    void step(Span q, const WordField& F) {
        Words r2 = m[0], r3 = m[1];
        const std::uint64_t p = F.modulus();
        if (q.size() <= 16 && p < zelk_domain::modular::kWordField32Limit && p != kMersenne31) {
            // Short quotients below 2^31 (nearly all of them over small fields,
            // where quotients of degree 2 and more are common): one vector row
            // update per quotient term.
            auto submul = [&](Words& r, const Words& e) {
                if (e.empty()) return;
                r.resize(std::max(r.size(), e.size() + q.size() - 1), 0);
                for (std::size_t k = 0; k < q.size(); ++k) {
                    if (q[k] != 0) F.row_submul(std::span(r.data() + k, e.size()), q[k], e);
                }
                trim(r);
            };
            submul(r2, m[2]);
            submul(r3, m[3]);
        } else if (q.size() == 2 && (p & 1)) {
            submul_linear(r2, m[2], q[0], q[1], m[2].empty() ? 0 : m[2].size() + 1, F);
            submul_linear(r3, m[3], q[0], q[1], m[3].empty() ? 0 : m[3].size() + 1, F);
            trim(r2);
            trim(r3);
        } else {
            sub_in_place(r2, mul(q, m[2], F), F);
            sub_in_place(r3, mul(q, m[3], F), F);
        }
        m = {std::move(m[2]), std::move(m[3]), std::move(r2), std::move(r3)};
    }
    // s times the columns' matrix (cols as word_matrix_product takes them)
    // when the products overhang a power of two N/2 by little (the half-gcd's
    // products of quarter-degree entries: 5000 entries against 8192): the
    // entries modulo x^(N/2) - 1, less their coefficients from N/2 on, which
    // the factors' tails give alone (a term's coefficient t >= N/2 pairs only
    // coefficients from N/2 - deg of the other factor on), by transforms of
    // at most N / 4: 3/4 of the transform points. Pays at 2^31 - 1 and
    // 2^61 - 1 alike (build/release/bench/word_poly, rows `common P n`).
    // False where it does not apply.
    static bool overhang_product(const Matrix& s, std::span<const Span> cols, const WordField& F,
                                 std::vector<Words>& out) {
        std::array<std::size_t, 4> lens{};
        std::size_t longest = 0;
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t r = 0; r < 2; ++r) {
                for (std::size_t j = 0; j < 2; ++j) {
                    const std::size_t x = s.m[2 * r + j].size(), y = cols[2 * c + j].size();
                    if (x && y) lens[2 * c + r] = std::max(lens[2 * c + r], x + y - 1);
                }
                longest = std::max(longest, lens[2 * c + r]);
            }
        }
        const std::size_t n = std::bit_ceil(std::max<std::size_t>(longest, 2)), h = n / 2;
        // Tail cuts: s's column j from alpha_j, the columns' row j from beta_j,
        // alpha_j + beta_j = cut for every j so that the terms of an entry line up.
        std::array<std::size_t, 2> amax{}, bmax{};
        std::size_t cut = ~std::size_t{0};
        for (std::size_t j = 0; j < 2; ++j) {
            const std::size_t lc = std::max(cols[j].size(), cols[2 + j].size());
            const std::size_t ls = std::max(s.m[j].size(), s.m[2 + j].size());
            if (lc > h + 1 || ls > h + 1) return false;
            amax[j] = h + 1 - lc;
            bmax[j] = h + 1 - ls;
            cut = std::min(cut, amax[j] + bmax[j]);
        }
        if (longest <= cut) return false;
        const std::size_t tail_len = std::bit_ceil(std::max<std::size_t>(longest - cut, 2));
        if (4 * tail_len > n) return false;
        std::array<Span, 4> st;
        std::array<Span, 4> ct;
        for (std::size_t j = 0; j < 2; ++j) {
            const std::size_t alpha = std::min(amax[j], cut), beta = cut - alpha;
            for (std::size_t i = 0; i < 2; ++i) {
                st[2 * i + j] = part(s.m[2 * i + j], alpha, s.m[2 * i + j].size());
                ct[2 * i + j] = part(cols[2 * i + j], beta, cols[2 * i + j].size());
            }
        }
        std::vector<Words> tails;
        zelk_domain::modular::ntt::word_matrix_product(F.engine(), s.spans(), cols, out, h);
        zelk_domain::modular::ntt::word_matrix_product(F.engine(), st, ct, tails, tail_len);
        for (std::size_t e = 0; e < 4; ++e) {
            if (lens[e] <= h) continue;
            Words& c = out[e];
            c.resize(lens[e], 0);
            for (std::size_t t = h; t < lens[e]; ++t) {
                const std::size_t k = t - cut;
                const std::uint64_t v = k < tails[e].size() ? tails[e][k] : 0;
                c[t] = v;
                c[t - h] = F.sub(c[t - h], v);
            }
        }
        return true;
    }

    // s * this.
    Matrix left(const Matrix& s, const WordField& F) const {
        Matrix r;
        const Span cols[4] = {m[0], m[2], m[1], m[3]};
        if (s.shared_transforms(cols, F)) {
            std::vector<Words> out;
            if (!overhang_product(s, cols, F, out)) {
                zelk_domain::modular::ntt::word_matrix_product(F.engine(), s.spans(), cols, out);
            }
            for (Words& e : out) trim(e);
            r.m = {std::move(out[0]), std::move(out[2]), std::move(out[1]), std::move(out[3])};
            return r;
        }
        std::vector<Words> out;
        const std::array<Span, 4> ss = s.spans(), mine = spans();
        if (zelk_poly::dense::detail::word_kronecker_matrix(F.engine(), ss, mine, 2, 2, 2, out)) {
            for (Words& e : out) trim(e);
            r.m = {std::move(out[0]), std::move(out[1]), std::move(out[2]), std::move(out[3])};
            return r;
        }
        r.m[0] = add(mul(s.m[0], m[0], F), mul(s.m[1], m[2], F), F);
        r.m[1] = add(mul(s.m[0], m[1], F), mul(s.m[1], m[3], F), F);
        r.m[2] = add(mul(s.m[2], m[0], F), mul(s.m[3], m[2], F), F);
        r.m[3] = add(mul(s.m[2], m[1], F), mul(s.m[3], m[3], F), F);
        return r;
    }
};

// Per step (deg q_i, lc r_i) for the quotient q_i = r_(i-1) div r_i: the
// degrees follow from the first, and a divisor whose quotient is the true
// one (also on top parts) has the true leading coefficient.
using Quotients = std::vector<std::pair<std::size_t, std::uint64_t>>;

// One Euclid step on (c0, c1): (c1, c0 mod c1), the step recorded.
// Long divisions run on c0 in place, so a step copies and allocates nothing.
void euclid_step(Words& c0, Words& c1, Quotients& rec, Matrix* m, const WordField& F) {
    Words q;
    if (!newton_division_range(c0.size(), c1.size(), F)) {
        long_division(c0, c1, F, &q);
        std::swap(c0, c1);
    } else {
        Words r;
        std::tie(q, r) = div_rem(c0, c1, F);
        c0 = std::move(c1);
        c1 = std::move(r);
    }
    rec.emplace_back(q.size() - 1, c0.back());
    if (m) m->step(q, F);
}

// The steps of Euclid on (a0, a1), deg a0 > deg a1, whose divisors have
// degree at least ceil(deg a0 / 2): their product as a matrix, the
// quotients appended to rec in order. Quotients depend only on the top
// coefficients, so each half recurses on the top half of its operands.
Matrix half_gcd(Span a0, Span a1, Quotients& rec, const WordField& F) {
    poll_work(16 * a0.size());
    const std::size_t n = a0.size() - 1;
    const std::size_t m = (n + 1) / 2;
    Matrix r;
    if (degree(a1) < static_cast<std::ptrdiff_t>(m)) return r;
    if (n < half_gcd_base(F)) {
        Words c0(a0.begin(), a0.end()), c1(a1.begin(), a1.end());
        while (degree(c1) >= static_cast<std::ptrdiff_t>(m)) euclid_step(c0, c1, rec, &r, F);
        return r;
    }
    r = half_gcd(a0.subspan(m), a1.subspan(m), rec, F);
    auto [c0, c1] = r.apply(a0, a1, F);
    if (degree(c1) < static_cast<std::ptrdiff_t>(m)) return r;
    euclid_step(c0, c1, rec, &r, F);
    if (degree(c1) < static_cast<std::ptrdiff_t>(m)) return r;
    const std::size_t l = c0.size() - 1;
    ZELK_ASSERT(l <= 2 * m, "half-gcd's first half reached the quarter degree");
    const std::size_t k = 2 * m - l;
    const Matrix s = half_gcd(Span(c0).subspan(k), Span(c1).subspan(k), rec, F);
    return r.left(s, F);
}

// The same steps done on (a0, a1) themselves: the pair becomes
// (r_(j-1), r_j) with deg r_j < ceil(deg a0 / 2) <= deg r_(j-1). The second
// half's matrix is applied to the pair instead of multiplied into the
// first's, which saves this level's matrix product (8 transforms and 4
// inverses of half the length) for an application of 6 and 2.
void half_gcd_reduce(Words& a0, Words& a1, Quotients& rec, const WordField& F) {
    const std::size_t n = a0.size() - 1;
    const auto m = static_cast<std::ptrdiff_t>((n + 1) / 2);
    if (n < half_gcd_base(F)) {
        while (degree(a1) >= m) euclid_step(a0, a1, rec, nullptr, F);
        return;
    }
    if (degree(a1) < m) return;
    const Matrix r = half_gcd(Span(a0).subspan(m), Span(a1).subspan(m), rec, F);
    std::tie(a0, a1) = r.apply(a0, a1, F);
    if (degree(a1) < m) return;
    euclid_step(a0, a1, rec, nullptr, F);
    if (degree(a1) < m) return;
    const std::size_t l = a0.size() - 1;
    ZELK_ASSERT(l <= 2 * static_cast<std::size_t>(m), "half-gcd's first half reached the quarter degree");
    const std::size_t k = 2 * static_cast<std::size_t>(m) - l;
    const Matrix s = half_gcd(Span(a0).subspan(k), Span(a1).subspan(k), rec, F);
    std::tie(a0, a1) = s.apply(a0, a1, F);
}

}  // namespace

namespace {

using zelk_domain::modular::u128;

// Short sequences above 2^31 run Euclid up to scalars: each remainder comes
// out times a power of its divisor's leading coefficient, so no step inverts
// one (an inversion costs as much as a row update of some hundred words; the
// gcd images of rows dense2bits of bench/poly/multivariate_gcd_sweep, degree
// 40, spend most of their time there, and at 2^61 - 1 the per-point gcds of
// the multivariate images, degree 16 on its density=1.0 row, spent nine
// tenths of their division time inverting). Only the last remainder's scale
// is divided out, by gcd.
constexpr std::size_t kScaledEuclidLength = 128;

bool scaled_euclid_pays(std::size_t len, const WordField& F) {
    return len <= kScaledEuclidLength && F.modulus() >= zelk_domain::modular::kWordField32Limit;
}

// The last nonzero remainder of Euclid on (a, b), len a >= len b > 0, up to
// a nonzero scalar. A quotient of degree 0 or 1 is one pass: with l = lc b,
// a becomes l a - c b (c = lc a) or l^2 a - (l c1 x + l c0 - c1 b_(d-1)) b
// (c1 x^(d+1) + c0 x^d a's top, d = deg b), each entry three products summed
// in 128 bits and one reduction. Longer
// quotients (rare past the first step) divide as usual.
Words scaled_euclid(Words a, Words b, const WordField& F) {
    const zelk_domain::modular::WordModulus& M = F.engine();
    while (!b.empty()) {
        poll_work(2 * a.size());
        const std::size_t db = b.size() - 1;
        if (a.size() > db + 2 || db == 0) {
            long_division(a, b, F, nullptr);
        } else {
            const std::uint64_t l = b.back();
            std::uint64_t scale = l, w0 = 0, w1 = 0;
            if (a.size() == db + 1) {
                w0 = M.neg(a[db]);
            } else {
                const std::uint64_t c1 = a[db + 1], c0 = a[db];
                scale = M.mul(l, l);
                w1 = M.neg(M.mul(l, c1));
                w0 = M.neg(M.sub(M.mul(l, c0), M.mul(c1, b[db - 1])));
            }
            // The factors times 2^64, so that one Montgomery reduction of
            // the sum (below 3 p^2: its high word brought below p first)
            // gives the entry, in [0, 2p).
            const std::uint64_t p = M.modulus(), minus_inv = std::uint64_t{0} - M.inv_2_64();
            const std::uint64_t s64 = M.mul(scale, M.two_64()), w064 = M.mul(w0, M.two_64()),
                                w164 = M.mul(w1, M.two_64());
            auto below = [p](std::uint64_t x) { return x - (p & (std::uint64_t{0} - (x >= p))); };
            for (std::size_t i = 0; i < db; ++i) {
                const u128 t = u128{a[i]} * s64 + u128{b[i]} * w064 + u128{i > 0 ? b[i - 1] : 0} * w164;
                const auto lo = static_cast<std::uint64_t>(t);
                const std::uint64_t hi = below(static_cast<std::uint64_t>(t >> 64));
                const std::uint64_t m = lo * minus_inv;
                a[i] = below(hi + static_cast<std::uint64_t>((u128{m} * p) >> 64) + (lo != 0));
            }
            a.resize(db);
            trim(a);
        }
        std::swap(a, b);
    }
    return a;
}

}  // namespace

RemainderSequence remainder_sequence(Words a, Words b, const WordField& F, std::size_t half_gcd_from) {
    trim(a);
    trim(b);
    ZELK_ASSERT(!b.empty() && a.size() >= b.size(), "remainder sequence of deg a >= deg b >= 0");
    const bool by_rule = half_gcd_from == 0;
    if (by_rule) half_gcd_from = half_gcd_degree(F);
    RemainderSequence out;
    out.steps.emplace_back(a.size() - 1, a.back());
    Quotients rec;
    while (!b.empty()) {
        poll_work(a.size());  // a Euclid step costs deg a: millions at large degrees
        if (b.size() > half_gcd_from && a.size() > b.size()) {
            if (by_rule && !half_gcd_pays(a.size() - 1, F)) {
                half_gcd_from = kNoHalfGcd;  // a declined sequence stays with Euclid
            } else {
                half_gcd_reduce(a, b, rec, F);
                if (b.empty()) break;
            }
        }
        euclid_step(a, b, rec, nullptr, F);
    }
    // deg r_i = deg r_(i-1) - deg q_i.
    for (const auto& [dq, lc] : rec) out.steps.emplace_back(out.steps.back().first - dq, lc);
    out.last = std::move(a);
    ZELK_ASSERT(out.steps.back().first + 1 == out.last.size() && out.steps.back().second == out.last.back(),
                "remainder sequence ends at its last remainder");
    return out;
}

Words gcd(Words a, Words b, const WordField& F) {
    trim(a);
    trim(b);
    if (a.size() < b.size()) std::swap(a, b);
    if (b.empty()) {
        if (!a.empty() && a.back() != 1) {
            const std::uint64_t inv = *F.inv(a.back());
            for (std::uint64_t& c : a) c = F.mul(c, inv);
        }
        return a;
    }
    Words g = scaled_euclid_pays(a.size(), F) ? scaled_euclid(std::move(a), std::move(b), F)
                                               : remainder_sequence(std::move(a), std::move(b), F).last;
    const std::uint64_t inv = *F.inv(g.back());
    for (std::uint64_t& c : g) c = F.mul(c, inv);
    return g;
}

}  // namespace zelk_poly::word_poly
