#include "poly/factor/hensel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/exact_division.hpp"
#include "poly/factor/cyclotomic.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/mod.hpp"
#include "poly/gcd.hpp"
#include "poly/gcd_modular.hpp"
#include "poly/transform.hpp"

namespace zelk_poly::factor::hensel {

namespace {

using zelk_domain::number_theory::symmetric_mod;

bool is_constant_one(const ZPoly& p) { return p.len() == 1 && p.coeffs[0].is_one(); }

// Every coefficient by floor remainder into [0, n), trimmed.
ZPoly reduce_floor(ZPoly a, const Integer& n) {
    for (Integer& c : a.coeffs) c = c.mod_floor(n);
    a.trim_trailing_zeros();
    return a;
}

// The exponents 1 = e_0 < e_1 < ... < e_j = k with e_(i+1) <= 2 e_i, halving from k.
std::vector<std::uint64_t> exponent_chain(std::uint64_t k) {
    std::vector<std::uint64_t> chain{k};
    while (chain.back() > 1) chain.push_back((chain.back() + 1) / 2);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// ---- Machine-word kernels: residues modulo n < 2^62, trimmed vectors ----

using zelk_domain::modular::WordModulus;
using zelk_poly::factor::finite_field::words::Words;

constexpr std::uint64_t kWordLiftLimit = std::uint64_t{1} << 62;

using zelk_poly::factor::finite_field::words::make_monic;
using zelk_poly::factor::finite_field::words::mul_into;
using zelk_poly::factor::finite_field::words::trim;

Words mul_words(const Words& a, const Words& b, const WordModulus& M) {
    return zelk_poly::factor::finite_field::words::mul(a, b, M);
}

// a += b or a -= b mod n, in place.
void accumulate(Words& a, const Words& b, const WordModulus& M, bool subtract = false) {
    if (a.size() < b.size()) a.resize(b.size(), 0);
    for (std::size_t i = 0; i < b.size(); ++i) a[i] = subtract ? M.sub(a[i], b[i]) : M.add(a[i], b[i]);
    trim(a);
}

// (s, t) with s a + t b = 1 over GF(p) for coprime a, b, deg s < deg b and
// deg t < deg a; nothing when they are not coprime. The cofactors of
// extended_gcd_poly over the word field, which at the degrees met here (up
// to 40) takes 1.1 to 1.9 times as long.
std::optional<std::pair<Words, Words>> bezout_words(const Words& a, const Words& b, const WordModulus& P) {
    Words r0 = a, r1 = b, s0{1}, s1, t0, t1{1}, m1, q, prod;
    while (!r1.empty()) {
        // r0 = q r1 + r with r1 made monic first; then (r0, r1) = (r1, r),
        // s0 - q s1 and t0 - q t1 likewise the next s1 and t1
        m1 = r1;
        const std::uint64_t inv = make_monic(m1, P);
        zelk_poly::factor::finite_field::words::rem_monic(r0, m1, P, &q);
        for (std::uint64_t& c : q) c = P.mul(c, inv);
        mul_into(prod, q, s1, P);
        accumulate(s0, prod, P, true);
        mul_into(prod, q, t1, P);
        accumulate(t0, prod, P, true);
        std::swap(r0, r1);
        std::swap(s0, s1);
        std::swap(t0, t1);
    }
    if (r0.size() != 1) return std::nullopt;
    const std::uint64_t inv = *P.inv(r0[0]);
    for (std::uint64_t& c : s0) c = P.mul(c, inv);
    for (std::uint64_t& c : t0) c = P.mul(c, inv);
    return std::make_pair(std::move(s0), std::move(t0));
}

Words product_words(const std::vector<Words>& factors, std::size_t lo, std::size_t hi, const WordModulus& P) {
    Words r = factors[lo];
    for (std::size_t i = lo + 1; i < hi; ++i) r = mul_words(r, factors[i], P);
    return r;
}

// The split of factors[lo, hi) at its middle modulo p: (g, h, s, t) with g
// the first half's product times lc, h the second's, s g + t h = 1.
struct Split {
    Words g, h, s, t;
};

Split split_words(const std::vector<Words>& factors, std::size_t lo, std::size_t mid, std::size_t hi,
                  std::uint64_t lc, const WordModulus& P) {
    Split sp;
    sp.g = product_words(factors, lo, mid, P);
    if (lc != 1) {
        for (std::uint64_t& c : sp.g) c = P.mul(c, lc);
    }
    sp.h = product_words(factors, mid, hi, P);
    std::optional<std::pair<Words, Words>> st = bezout_words(sp.g, sp.h, P);
    ZELK_ASSERT(st.has_value(), "modular factors are coprime");
    sp.s = std::move(st->first);
    sp.t = std::move(st->second);
    return sp;
}

Words to_words(const GFPoly& a) {
    Words w;
    w.reserve(a.coeffs.size());
    for (const auto& x : a.coeffs) w.push_back(*x.value.to_u64());
    return w;
}

// Buffers one lift reuses from step to step.
struct LiftScratch {
    Words f, e, u, v, w, q;
};

// hensel_step on words: the whole step modulo n < 2^62, residues below n.
void hensel_step_words(const Words& f, Words& g, Words& h, Words& s, Words& t, std::uint64_t n,
                       bool update_cofactors, LiftScratch& x) {
    const WordModulus M(n);
    using zelk_poly::factor::finite_field::words::rem_monic;
    mul_into(x.u, g, h, M);
    x.e = f;
    accumulate(x.e, x.u, M, true);  // e = f - g h
    mul_into(x.u, s, x.e, M);
    rem_monic(x.u, h, M, &x.q);  // s e = q h + u
    // g' = g + t e + q g, h' = h + u
    mul_into(x.v, t, x.e, M);
    mul_into(x.w, x.q, g, M);
    accumulate(g, x.v, M);
    accumulate(g, x.w, M);
    accumulate(h, x.u, M);
    if (update_cofactors) {
        // b = s g' + t h' - 1; s -= d, t -= t b + c g' for s b = c h' + d
        Words& b = x.e;
        mul_into(b, s, g, M);
        mul_into(x.v, t, h, M);
        accumulate(b, x.v, M);
        accumulate(b, Words{1}, M, true);
        mul_into(x.u, s, b, M);
        rem_monic(x.u, h, M, &x.q);
        accumulate(s, x.u, M, true);
        mul_into(x.v, t, b, M);
        mul_into(x.w, x.q, g, M);
        accumulate(t, x.v, M, true);
        accumulate(t, x.w, M, true);
    }
}

// The split tree of a multifactor lift: a node's cost grows with its degree
// and every factor is lifted once per tree level above it, so the factors
// are merged by Huffman's rule on their degrees (least total degree times
// depth). The leaves are laid out so that every node is a range [lo, hi) of
// `order`, split at mid(lo, hi). Splitting ranges of the given order in
// halves left nodes of very unequal degree: a random product of degree 396
// with 26 modular factors split 397 into 54 and 344.
class LiftTree {
public:
    explicit LiftTree(const std::vector<Words>& factors) {
        const std::size_t r = factors.size();
        // nodes: (lo child, hi child) for merged nodes, leaves first
        std::vector<std::pair<std::size_t, std::size_t>> kids(r, {SIZE_MAX, SIZE_MAX});
        using Entry = std::pair<std::size_t, std::size_t>;  // (degree, node); ties by node
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        for (std::size_t i = 0; i < r; ++i) queue.emplace(factors[i].size() - 1, i);
        while (queue.size() > 1) {
            const Entry a = queue.top();
            queue.pop();
            const Entry b = queue.top();
            queue.pop();
            kids.emplace_back(a.second, b.second);
            queue.emplace(a.first + b.first, kids.size() - 1);
        }
        place(kids, kids.size() - 1);
    }
    // The factors' indices in leaf order.
    const std::vector<std::size_t>& order() const { return order_; }
    std::size_t mid(std::size_t lo, std::size_t hi) const { return mid_.at({lo, hi}); }

private:
    void place(const std::vector<std::pair<std::size_t, std::size_t>>& kids, std::size_t node) {
        if (kids[node].first == SIZE_MAX) {
            order_.push_back(node);
            return;
        }
        const std::size_t lo = order_.size();
        place(kids, kids[node].first);
        const std::size_t mid = order_.size();
        place(kids, kids[node].second);
        mid_[{lo, order_.size()}] = mid;
    }

    std::vector<std::size_t> order_;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> mid_;
};

void lift_range_words(const Words& f, const std::vector<Words>& factors, const LiftTree& tree, std::size_t lo,
                      std::size_t hi, const std::vector<std::uint64_t>& powers, const WordModulus& P,
                      std::vector<Words>& out, LiftScratch& x) {
    if (hi - lo == 1) {
        out.push_back(f);
        return;
    }
    const std::size_t mid = tree.mid(lo, hi);
    Split sp = split_words(factors, lo, mid, hi, P.reduce(f.back()), P);
    for (std::size_t i = 1; i < powers.size(); ++i) {
        zelk_core::interrupt::poll();
        x.f = f;
        for (std::uint64_t& c : x.f) c %= powers[i];
        trim(x.f);
        hensel_step_words(x.f, sp.g, sp.h, sp.s, sp.t, powers[i], i + 1 < powers.size(), x);
    }
    lift_range_words(sp.g, factors, tree, lo, mid, powers, P, out, x);
    lift_range_words(sp.h, factors, tree, mid, hi, powers, P, out, x);
}

// ---- Multi-limb kernels: residues modulo n >= 2^62 as fixed limb arrays ----
//
// Above a word the lift runs on coefficients of `stride` limbs each: products
// by one Kronecker-packed limb product, remainders by limb division, no
// Integer per coefficient.

namespace limbs = zelk_domain::integer::limbs;
using Limb = std::uint64_t;

std::size_t used_limbs(const Limb* x, std::size_t n) {
    while (n > 0 && x[n - 1] == 0) --n;
    return n;
}

// Nonnegative coefficients of `stride` limbs each, lowest first, trimmed by
// the operations below (no zero top coefficient).
struct LimbPoly {
    std::size_t len = 0, stride = 1;
    std::vector<Limb> c;
    LimbPoly() = default;
    LimbPoly(std::size_t l, std::size_t s) : len(l), stride(s), c(l * s, 0) {}
    Limb* at(std::size_t i) { return c.data() + i * stride; }
    const Limb* at(std::size_t i) const { return c.data() + i * stride; }
    bool is_zero_at(std::size_t i) const { return used_limbs(at(i), stride) == 0; }
    void trim() {
        while (len > 0 && is_zero_at(len - 1)) --len;
        c.resize(len * stride);
    }
    std::uint64_t max_bits() const {
        std::uint64_t b = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const std::size_t u = used_limbs(at(i), stride);
            if (u) b = std::max<std::uint64_t>(b, 64 * (u - 1) + static_cast<std::uint64_t>(std::bit_width(at(i)[u - 1])));
        }
        return b;
    }
};

// The modulus N; remainders by GMP's schoolbook division, which at the few
// limbs met here takes half the time of Barrett's two full products.
class LimbModulus {
public:
    explicit LimbModulus(Integer n) : value_(std::move(n)) {
        value_.limbs_into(n_);
        ZELK_ASSERT(!n_.empty() && value_ > Integer(1), "limb modulus above 1");
        const std::optional<std::uint64_t> w = value_.to_u64();
        word_ = w && *w < kWordLiftLimit ? *w : 0;
    }
    // N when it is below 2^62, else 0.
    std::uint64_t word() const { return word_; }
    std::size_t size() const { return n_.size(); }
    const Integer& value() const { return value_; }
    const Limb* limbs() const { return n_.data(); }

    // r = x mod N (size() limbs) and, when q is given, q = floor(x / N)
    // (qn limbs, enough to hold it) for x of xl limbs.
    void divrem(const Limb* x, std::size_t xl, Limb* r, Limb* q = nullptr, std::size_t qn = 0) const {
        const std::size_t n = n_.size();
        xl = used_limbs(x, xl);
        if (q) std::fill(q, q + qn, Limb{0});
        if (xl < n || (xl == n && limbs::cmp(x, n_.data(), n) < 0)) {
            std::copy(x, x + xl, r);
            std::fill(r + xl, r + n, Limb{0});
            return;
        }
        if (t1_.size() < xl - n + 1) t1_.resize(xl - n + 1);
        limbs::divrem(t1_.data(), r, x, xl, n_.data(), n);
        if (q) {
            const std::size_t qu = used_limbs(t1_.data(), xl - n + 1);
            ZELK_ASSERT(qu <= qn, "quotient fits its limbs");
            std::copy(t1_.data(), t1_.data() + qu, q);
        }
    }

private:
    Integer value_;
    std::vector<Limb> n_;
    std::uint64_t word_ = 0;
    mutable std::vector<Limb> t1_;  // the quotient
};

// a b exactly, by one product of the coefficients packed into bit slots.
LimbPoly mul_exact(const LimbPoly& a, const LimbPoly& b) {
    if (a.len == 0 || b.len == 0) return LimbPoly(0, 1);
    zelk_core::interrupt::poll();
    const std::uint64_t ba = a.max_bits(), bb = b.max_bits();
    if (ba == 0 || bb == 0) return LimbPoly(0, 1);
    // every output coefficient is a sum of at most min(len) products below 2^(ba + bb)
    const std::uint64_t w = ba + bb + static_cast<std::uint64_t>(std::bit_width(std::min(a.len, b.len)));
    auto pack = [w](const LimbPoly& p, std::uint64_t bits) {
        std::vector<Limb> out((p.len * w + 63) / 64 + 2, 0);
        const std::size_t cl = static_cast<std::size_t>((bits + 63) / 64);
        for (std::size_t i = 0; i < p.len; ++i) {
            const Limb* v = p.at(i);
            for (std::size_t j = 0; j < cl; ++j) {
                if (v[j] == 0) continue;
                const std::uint64_t bit = i * w + 64 * j;
                const std::size_t word = bit / 64;
                const unsigned sh = bit % 64;
                out[word] |= v[j] << sh;
                if (sh) out[word + 1] |= v[j] >> (64 - sh);
            }
        }
        return out;
    };
    const std::vector<Limb> pa = pack(a, ba), pb = pack(b, bb);
    const std::size_t an = used_limbs(pa.data(), pa.size()), bn = used_limbs(pb.data(), pb.size());
    std::vector<Limb> prod(an + bn + 2, 0);
    limbs::mul(prod.data(), pa.data(), an, pb.data(), bn);
    const std::size_t stride = static_cast<std::size_t>((w + 63) / 64);
    LimbPoly r(a.len + b.len - 1, stride);
    for (std::size_t i = 0; i < r.len; ++i) {
        Limb* dst = r.at(i);
        for (std::size_t j = 0; j < stride; ++j) {
            const std::uint64_t bit = i * w + 64 * j;
            const std::size_t word = bit / 64;
            const unsigned sh = bit % 64;
            Limb x = word < prod.size() ? prod[word] >> sh : 0;
            if (sh && word + 1 < prod.size()) x |= prod[word + 1] << (64 - sh);
            const std::uint64_t left = w - 64 * j;
            if (left < 64) x &= (Limb{1} << left) - 1;
            dst[j] = x;
        }
    }
    r.trim();
    return r;
}

// Every coefficient modulo N.
LimbPoly reduce(const LimbPoly& a, const LimbModulus& M) {
    LimbPoly r(a.len, M.size());
    for (std::size_t i = 0; i < a.len; ++i) M.divrem(a.at(i), a.stride, r.at(i));
    r.trim();
    return r;
}

// The first len coefficients.
LimbPoly truncated(LimbPoly a, std::size_t len) {
    if (a.len > len) {
        a.len = len;
        a.c.resize(len * a.stride);
        a.trim();
    }
    return a;
}

// The coefficients of a (padded to len) read backwards; not trimmed.
LimbPoly reversed(const LimbPoly& a, std::size_t len) {
    LimbPoly r(len, a.stride);
    for (std::size_t i = 0; i < a.len && i < len; ++i) std::copy(a.at(i), a.at(i) + a.stride, r.at(len - 1 - i));
    return r;
}

// a + b or a - b modulo N, for reduced a and b.
LimbPoly add_mod(const LimbPoly& a, const LimbPoly& b, const LimbModulus& M, bool subtract = false) {
    const std::size_t n = M.size();
    LimbPoly r(std::max(a.len, b.len), n);
    for (std::size_t i = 0; i < r.len; ++i) {
        Limb* d = r.at(i);
        if (i < a.len) std::copy(a.at(i), a.at(i) + std::min(a.stride, n), d);
        if (i >= b.len) continue;
        const Limb* y = b.at(i);
        const std::size_t yl = used_limbs(y, b.stride);
        if (yl == 0) continue;
        if (!subtract) {
            const Limb carry = limbs::add(d, d, n, y, yl);
            if (carry || limbs::cmp(d, M.limbs(), n) >= 0) limbs::sub(d, d, n, M.limbs(), n);
        } else if (limbs::sub(d, d, n, y, yl)) {
            limbs::add(d, d, n, M.limbs(), n);
        }
    }
    r.trim();
    return r;
}

// -a modulo N, for reduced a.
LimbPoly neg_mod(const LimbPoly& a, const LimbModulus& M) { return add_mod(LimbPoly(0, M.size()), a, M, true); }

// Exact quotients a / D of coefficients D divides, each below B^qn.
LimbPoly divide_exact(const LimbPoly& a, const LimbModulus& D, std::size_t qn) {
    LimbPoly q(a.len, qn);
    std::vector<Limb> r(D.size());
    for (std::size_t i = 0; i < a.len; ++i) {
        D.divrem(a.at(i), a.stride, r.data(), q.at(i), qn);
        ZELK_ASSERT(used_limbs(r.data(), r.size()) == 0, "Hensel error divisible by the old modulus");
    }
    q.trim();
    return q;
}

// a + D b with every result below B^n (D b computed exactly).
LimbPoly add_shifted(const LimbPoly& a, const LimbPoly& b, const LimbModulus& D, std::size_t n) {
    LimbPoly r(std::max(a.len, b.len), n);
    std::vector<Limb> t;
    for (std::size_t i = 0; i < r.len; ++i) {
        Limb* d = r.at(i);
        if (i < a.len) std::copy(a.at(i), a.at(i) + std::min(a.stride, n), d);
        if (i >= b.len) continue;
        const std::size_t bl = used_limbs(b.at(i), b.stride);
        if (bl == 0) continue;
        t.assign(bl + D.size(), 0);
        limbs::mul(t.data(), b.at(i), bl, D.limbs(), D.size());
        const std::size_t tl = used_limbs(t.data(), t.size());
        ZELK_ASSERT(tl <= n && limbs::add(d, d, n, t.data(), tl) == 0, "lifted coefficient below the new modulus");
    }
    r.trim();
    return r;
}

LimbPoly limb_poly(const Words& w) {
    LimbPoly r(w.size(), 1);
    std::copy(w.begin(), w.end(), r.c.begin());
    r.trim();
    return r;
}

LimbPoly limb_poly(const ZPoly& f, std::size_t stride) {
    LimbPoly r(f.coeffs.size(), stride);
    std::vector<Limb> v;
    for (std::size_t i = 0; i < f.coeffs.size(); ++i) {
        ZELK_ASSERT(!f.coeffs[i].is_negative(), "reduced coefficients are nonnegative");
        f.coeffs[i].limbs_into(v);
        ZELK_ASSERT(v.size() <= stride, "coefficient fits its limbs");
        std::copy(v.begin(), v.end(), r.at(i));
    }
    r.trim();
    return r;
}

ZPoly to_zpoly(const LimbPoly& a) {
    std::vector<Integer> c(a.len);
    std::vector<Limb> v;
    for (std::size_t i = 0; i < a.len; ++i) {
        v.assign(a.at(i), a.at(i) + used_limbs(a.at(i), a.stride));
        c[i] = Integer::from_words(v, false);
    }
    return ZPoly::from_coeffs(std::move(c), IntegerDomain{});
}

struct LimbInverse {
    LimbPoly v;
    std::size_t prec = 0;
};

LimbPoly one_poly() {
    LimbPoly one(1, 1);
    one.c[0] = 1;
    return one;
}

// v + v (1 - hr v) modulo x^prec and M: one Newton step towards 1 / hr.
void newton_step(LimbPoly& v, const LimbPoly& hr, std::size_t prec, const LimbModulus& M) {
    const LimbPoly e = add_mod(one_poly(), reduce(truncated(mul_exact(truncated(hr, prec), v), prec), M), M, true);
    v = add_mod(v, reduce(truncated(mul_exact(v, e), prec), M), M);
}

// (q, r) with a = q h + r modulo N for a monic h, by the power-series
// inverse of rev(h) (kept in `inverse` between divisions by one h).
std::pair<LimbPoly, LimbPoly> divrem_monic(const LimbPoly& a, const LimbPoly& h, const LimbModulus& M,
                                           LimbInverse& inverse) {
    const std::size_t dh = h.len - 1;
    if (a.len <= dh) return {LimbPoly(0, M.size()), a};
    const std::size_t len = a.len - dh;
    const LimbPoly hr = reversed(h, dh + 1);
    if (inverse.prec == 0) {
        inverse.v = one_poly();
        inverse.prec = 1;
    }
    for (std::size_t& prec = inverse.prec; prec < len;) {
        prec = std::min(2 * prec, len);
        newton_step(inverse.v, hr, prec, M);
    }
    const LimbPoly ar = reversed(a, a.len);
    LimbPoly q = reduce(truncated(mul_exact(truncated(ar, len), truncated(inverse.v, len)), len), M);
    q = reversed(q, len);
    q.trim();
    LimbPoly r = add_mod(truncated(a, dh), reduce(truncated(mul_exact(q, h), dh), M), M, true);
    return {std::move(q), std::move(r)};
}

// The moduli of one lifting chain: n_i, and n_i / n_(i-1) for i >= 1.
struct LimbChain {
    std::vector<LimbModulus> power, step;
    // carries[i]: n_i / n_(i-1) divides the square of the step before, so one
    // p-adic Newton step takes an inverse from that step's modulus to this one's.
    std::vector<bool> carries;
};

// inverse (of rev(h) modulo the previous step's n1, which h1 agrees with)
// taken to the modulus of M by one p-adic Newton step, when chain allows;
// else dropped, to be built afresh.
void carry_inverse(LimbInverse& inverse, const LimbPoly& h1, const LimbModulus& M, bool carries) {
    if (inverse.prec == 0) return;
    if (!carries) {
        inverse = {};
        return;
    }
    inverse.v = reduce(inverse.v, M);
    newton_step(inverse.v, reversed(h1, h1.len), inverse.prec, M);
}

// hensel_step on limbs: from f = g h, s g + t h = 1 modulo old = n_(i-1) to
// modulo n = n_i, computing only the new digits modulo n1 = n / old.
void hensel_step_limbs(const LimbPoly& f, LimbPoly& g, LimbPoly& h, LimbPoly& s, LimbPoly& t,
                       const LimbChain& chain, std::size_t i, bool update_cofactors, LimbInverse& inverse) {
    const LimbModulus& Mold = chain.power[i - 1];
    const LimbModulus& Mn = chain.power[i];
    const LimbModulus& M1 = chain.step[i];
    const std::size_t n1 = M1.size(), nn = Mn.size();
    // (x mod n) / old, below n1: the digits of x, divisible by old, modulo n1
    auto digits = [&](const LimbPoly& x) { return divide_exact(x, Mold, n1 + 1); };
    // f is below n already (the chain's reductions of the node's f).
    const LimbPoly e = reduce(digits(add_mod(f, reduce(mul_exact(g, h), Mn), Mn, true)), M1);
    const LimbPoly s1 = reduce(s, M1), t1 = reduce(t, M1), g1 = reduce(g, M1), h1 = reduce(h, M1);
    carry_inverse(inverse, h1, M1, chain.carries[i]);
    auto [q, dh] = divrem_monic(reduce(mul_exact(s1, e), M1), h1, M1, inverse);
    const LimbPoly dg = add_mod(reduce(mul_exact(t1, e), M1), reduce(mul_exact(q, g1), M1), M1);
    LimbPoly g_new = add_shifted(g, dg, Mold, nn);
    LimbPoly h_new = add_shifted(h, dh, Mold, nn);
    if (update_cofactors) {
        const LimbPoly sgth =
            add_mod(add_mod(reduce(mul_exact(s, g), Mn), reduce(mul_exact(t, h), Mn), Mn), one_poly(), Mn, true);
        LimbPoly b = reduce(digits(sgth), M1);
        b = add_mod(b, reduce(mul_exact(s1, dg), M1), M1);
        b = add_mod(b, reduce(mul_exact(t1, dh), M1), M1);
        auto [c, d] = divrem_monic(reduce(mul_exact(s1, b), M1), h1, M1, inverse);
        s = add_shifted(s, neg_mod(d, M1), Mold, nn);
        const LimbPoly tc = add_mod(reduce(mul_exact(t1, b), M1), reduce(mul_exact(c, g1), M1), M1);
        t = add_shifted(t, neg_mod(tc, M1), Mold, nn);
    }
    g = std::move(g_new);
    h = std::move(h_new);
}

// Up to this many coefficients of f a node's steps below 2^62 run on the
// word kernels; longer ones multiply faster packed into limbs. 16 and 48
// lose on (x + 1)...(x + 50) and tie on degree-400 products
// (bench/factor/factor_integer.py, rows "3 random products, ...").
constexpr std::size_t kWordStepsLength = 128;

// One split (f = g h modulo the top of the chain, s g + t h = 1 modulo p on
// words) lifted quadratically to the top.
void lift_split_quadratic(const LimbPoly& f, Split& sp, const LimbChain& chain, LimbPoly& g, LimbPoly& h) {
    const std::size_t steps = chain.power.size();
    std::vector<LimbPoly> f_at(steps);
    f_at.back() = f;
    for (std::size_t i = steps - 1; i-- > 1;) f_at[i] = reduce(f_at[i + 1], chain.power[i]);
    // For small f the steps below 2^62 run on words, the rest on limbs.
    std::size_t i = 1;
    for (LiftScratch x; f.len <= kWordStepsLength && i < steps && chain.power[i].word() != 0; ++i) {
        zelk_core::interrupt::poll();
        x.f.assign(f_at[i].len, 0);
        for (std::size_t j = 0; j < f_at[i].len; ++j) x.f[j] = f_at[i].at(j)[0];
        hensel_step_words(x.f, sp.g, sp.h, sp.s, sp.t, chain.power[i].word(), i + 1 < steps, x);
    }
    g = limb_poly(sp.g);
    h = limb_poly(sp.h);
    LimbPoly s = limb_poly(sp.s), t = limb_poly(sp.t);
    LimbInverse inverse;  // of rev(h), carried from step to step
    for (; i < steps; ++i) hensel_step_limbs(f_at[i], g, h, s, t, chain, i, i + 1 < steps, inverse);
}

// The lifts of factors[lo, hi) down the tree from f, a lift of their product
// times lc f modulo some N; low is a word modulus that p divides, and
// lift_split(f, split, g, h) lifts a node's split modulo p to N.
template <class LiftSplit>
void lift_range_limbs(const LimbPoly& f, const std::vector<Words>& factors, const LiftTree& tree, std::size_t lo,
                      std::size_t hi, const LimbModulus& low, const WordModulus& P, std::vector<ZPoly>& out,
                      const LiftSplit& lift_split) {
    if (hi - lo == 1) {
        out.push_back(to_zpoly(f));
        return;
    }
    const std::size_t mid = tree.mid(lo, hi);
    Limb lc = 0;
    low.divrem(f.at(f.len - 1), f.stride, &lc);
    Split sp = split_words(factors, lo, mid, hi, P.reduce(lc), P);
    LimbPoly g, h;
    lift_split(f, sp, g, h);
    lift_range_limbs(g, factors, tree, lo, mid, low, P, out, lift_split);
    lift_range_limbs(h, factors, tree, mid, hi, low, P, out, lift_split);
}

// The moduli of a linear lift in base P = p^a < 2^62: P^j for j = 1 .. K, and
// the word powers of p that lift a split from p to P.
struct LinearChain {
    std::uint64_t P = 0;
    std::vector<std::uint64_t> word_powers;
    std::vector<LimbModulus> power;  // power[j - 1] = P^j
    std::size_t digits() const { return power.size(); }
};

// g += d P^j, h += e P^j for word polynomials d, e (residues below P) and
// g, h below P^j: results below P^(j + 1), `stride` limbs each.
LimbPoly add_digit(const LimbPoly& g, const Words& d, const LimbModulus& Pj, std::size_t stride) {
    return add_shifted(g, limb_poly(d), Pj, stride);
}

// Words of x mod P for every coefficient of x.
Words low_digit(const LimbPoly& x, const LimbModulus& P) {
    Words w(x.len, 0);
    Limb r = 0;
    for (std::size_t i = 0; i < x.len; ++i) {
        P.divrem(x.at(i), x.stride, &r);
        w[i] = r;
    }
    trim(w);
    return w;
}

// a mod M, leaving a as it is when it is below M already.
LimbPoly reduced_below(const LimbPoly& a, const LimbModulus& M, std::size_t bound_digits, std::size_t m_digits) {
    return bound_digits <= m_digits ? a : reduce(a, M);
}

// One split (f = g h modulo P^K, s g + t h = 1 modulo p, residues on words)
// lifted to P^K: first on words from p to P with the cofactors, then one
// base-P digit of g and h per step with s and t fixed modulo P. A step
// costs two products of a digit with the lifts so far modulo P^(K - j) and
// a few word products: at ten digits less than the quadratic steps' full
// products and power-series divisions.
void lift_split_linear(const LimbPoly& f, Split& sp, const LinearChain& chain, LimbPoly& G, LimbPoly& H) {
    using zelk_poly::factor::finite_field::words::rem_monic;
    const std::size_t K = chain.digits();
    const LimbModulus& P1 = chain.power[0];
    const Words f_low = low_digit(f, P1);
    LiftScratch x;
    const std::vector<std::uint64_t>& wp = chain.word_powers;
    for (std::size_t i = 1; i < wp.size(); ++i) {
        zelk_core::interrupt::poll();
        x.f = f_low;
        for (std::uint64_t& c : x.f) c %= wp[i];
        trim(x.f);
        hensel_step_words(x.f, sp.g, sp.h, sp.s, sp.t, wp[i], true, x);
    }
    const WordModulus M(chain.P);
    const std::size_t stride = chain.power.back().size();
    G = limb_poly(sp.g);
    H = limb_poly(sp.h);
    // E = (f - G H) / P^j modulo P^(K - j), for G and H of j digits
    // T reduced modulo P^(K - j)
    auto next_error = [&](const LimbPoly& E, const LimbPoly& T, std::size_t j) {
        const LimbModulus& R = chain.power[K - j - 1];
        const LimbPoly X = add_mod(E, T, R, true);
        return j + 1 < K ? divide_exact(X, P1, chain.power[K - j - 2].size() + 1) : LimbPoly(0, 1);
    };
    LimbPoly E = next_error(reduce(f, chain.power[K - 1]), reduce(mul_exact(G, H), chain.power[K - 1]), 0);
    Words c, d;
    for (std::size_t j = 1; j < K; ++j) {
        zelk_core::interrupt::poll();
        c = low_digit(E, P1);
        // c = d g0 + e h0 modulo P: s c = q h0 + e, d = t c + q g0
        mul_into(x.u, sp.s, c, M);
        rem_monic(x.u, sp.h, M, &x.q);
        mul_into(d, sp.t, c, M);
        mul_into(x.w, x.q, sp.g, M);
        accumulate(d, x.w, M);
        const LimbPoly G_old = std::move(G);
        G = add_digit(G_old, d, chain.power[j - 1], stride);
        H = add_digit(H, x.u, chain.power[j - 1], stride);
        if (j + 1 == K) break;
        // E' = (E - d H' - e G) / P, with H' = H + e P^j already
        const LimbModulus& R = chain.power[K - j - 1];
        const LimbPoly Hr = reduced_below(H, R, j + 1, K - j);
        const LimbPoly Gr = reduced_below(G_old, R, j, K - j);
        const LimbPoly T = add_mod(reduce(mul_exact(limb_poly(d), Hr), R), reduce(mul_exact(limb_poly(x.u), Gr), R), R);
        E = next_error(E, T, j);
    }
}

// Up to this many base-P digits the linear lift runs: its steps cost about j
// digits each where the quadratic ones cost full products, so it wins at few
// digits (bench/factor/factor_integer.py, rows "3 random products, ...");
// 12, 16 and 24 tie there, 40 loses on rows Phi_1260 and Phi_2310.
constexpr std::uint64_t kLinearLiftDigits = 16;

// Coefficients of a factor of f of degree d are at most C(d, j) M(h) for its
// Mahler measure M(h) <= |lc h / lc f| |f|_2 (monic f: |f|_2), so all below
// 2^n (isqrt(sum f_i^2) + 1).
Integer coefficient_bound(const ZPoly& f) {
    Integer s;
    for (const Integer& c : f.coeffs) s.add_mul(c, c);
    return (s.sqrt() + Integer(1)).mul_2exp(static_cast<std::uint64_t>(f.degree()));
}

using zelk_domain::modular::WordField;
using zelk_poly::dense::WPoly;
using Pieces = std::vector<std::pair<WPoly, std::uint64_t>>;

// The degrees a factor of f (degree n) can have by the degrees of its
// modular factors: every subset sum of them.
std::vector<bool> subset_sums(const std::vector<std::size_t>& degrees, std::size_t n) {
    std::vector<bool> can(n + 1, false);
    can[0] = true;
    for (const std::size_t d : degrees) {
        for (std::size_t s = n + 1; s-- > d;) {
            if (can[s - d]) can[s] = true;
        }
    }
    return can;
}

// The degrees of the factors in distinct-degree pieces, one per factor.
std::vector<std::size_t> piece_degrees(const Pieces& pieces) {
    std::vector<std::size_t> out;
    for (const auto& [q, d] : pieces) out.insert(out.end(), static_cast<std::size_t>(q.degree()) / d, d);
    return out;
}

// The monic modular factors of f modulo p as cantor_zassenhaus lists them
// (each passed through `map` when one is given), split from their
// distinct-degree pieces only when asked for: how many there are shows in
// the pieces, and a prime that only competes for the fewest factors never
// pays for the equal-degree splitting.
class ModularFactors {
public:
    ModularFactors(std::uint64_t p, const WPoly& monic_image, std::function<void(Words&)> map = {})
        : p_(p), pieces_(zelk_poly::factor::finite_field::detail::cantor_zassenhaus_pieces(monic_image)),
          map_(std::move(map)) {
        for (const auto& [q, d] : pieces_) count_ += static_cast<std::size_t>(q.degree()) / d;
    }
    std::uint64_t prime() const { return p_; }
    std::size_t count() const { return count_; }
    const Pieces& pieces() const { return pieces_; }
    const std::vector<Words>& factors() {
        if (!split_) {
            for (const auto& [q, d] : pieces_) {
                for (WPoly& u : zelk_poly::factor::finite_field::equal_degree_factorization(q, d)) {
                    factors_.push_back(std::move(u.coeffs));
                    if (map_) map_(factors_.back());
                }
            }
            split_ = true;
        }
        return factors_;
    }

private:
    std::uint64_t p_;
    Pieces pieces_;
    std::function<void(Words&)> map_;
    std::size_t count_ = 0;
    bool split_ = false;
    std::vector<Words> factors_;
};

// The next prime of the stream; the primes a search meets stay far below 2^62.
std::uint64_t word_prime(zelk_domain::number_theory::PrimesFrom& primes) {
    const std::optional<std::uint64_t> p = primes.next()->to_u64();
    ZELK_ASSERT(p.has_value() && *p < kWordLiftLimit, "search prime fits a word");
    return *p;
}

// Pools at least this large get the degree filter of further primes.
constexpr std::size_t kDegreeFilterPool = 8;
constexpr int kDegreeFilterPrimes = 3;

}  // namespace

// ---------------------------------------------------------------------------
// Conversions and small tools

GFPoly to_finite_field(const ZPoly& f, const Integer& p) {
    FiniteField field(p);
    std::vector<FiniteField::Element> c;
    c.reserve(f.coeffs.size());
    for (const Integer& x : f.coeffs) c.push_back(field.element(x));
    return GFPoly::from_coeffs(std::move(c), std::move(field));
}

ZPoly from_finite_field_symmetric(const GFPoly& g) {
    const Integer& p = g.domain.modulus();
    std::vector<Integer> c;
    c.reserve(g.coeffs.size());
    for (const auto& x : g.coeffs) c.push_back(symmetric_mod(x.value, p));
    return ZPoly::from_coeffs(std::move(c), IntegerDomain{});
}

ZPoly reduce_symmetric(const ZPoly& c, const Integer& m) {
    ZPoly r = c;
    for (Integer& x : r.coeffs) x = symmetric_mod(x, m);
    r.trim_trailing_zeros();
    return r;
}

GFPoly monic_fp(const GFPoly& g) { return zelk_poly::transform::monic(g); }

void combos(std::size_t start, std::size_t n, std::size_t k, std::vector<std::size_t>& current,
            std::vector<std::vector<std::size_t>>& out) {
    if (current.size() == k) {
        out.push_back(current);
        return;
    }
    for (std::size_t i = start; i < n; ++i) {
        current.push_back(i);
        combos(i + 1, n, k, current, out);
        current.pop_back();
    }
}

// ---------------------------------------------------------------------------
// Linear lifting of one split

std::optional<std::pair<ZPoly, ZPoly>> hensel_lift_pair(const ZPoly& f, const GFPoly& a, const GFPoly& b,
                                                        const Integer& p, const Integer& M) {
    // extended_gcd_poly scales the cofactors by the inverse of the gcd's
    // leading coefficient, so sigma a + tau b = 1 for coprime a, b.
    auto [g, sigma, tau] = a.extended_gcd_poly(b);
    ZELK_ASSERT(g.is_zero() || a.domain.is_one(g.coeffs.back()), "gcd constant is nonzero");
    (void)sigma;
    ZPoly A = from_finite_field_symmetric(a);
    ZPoly B = from_finite_field_symmetric(b);
    Integer q = p;
    for (;;) {
        zelk_core::interrupt::poll();
        ZPoly e = f - A * B;
        if (e.is_zero()) return std::make_pair(std::move(A), std::move(B));
        std::vector<Integer> c;
        c.reserve(e.coeffs.size());
        for (const Integer& x : e.coeffs) {
            auto [quo, rem] = x.div_rem(q);
            if (!rem.is_zero()) return std::nullopt;
            c.push_back(std::move(quo));
        }
        ZPoly cz = ZPoly::from_coeffs(std::move(c), IntegerDomain{});
        if (cz.is_zero()) return std::make_pair(std::move(A), std::move(B));
        GFPoly cp = to_finite_field(cz, p);
        auto da = (tau * cp).div_rem(a);
        if (!da) return std::nullopt;
        GFPoly dA = std::move(da->second);
        auto db = (cp - dA * b).div_rem(a);
        if (!db) return std::nullopt;
        GFPoly dB = std::move(db->first);
        const ZPoly qp = ZPoly::from_coeffs({q}, IntegerDomain{});
        A = A + qp * from_finite_field_symmetric(dA);
        B = B + qp * from_finite_field_symmetric(dB);
        q *= p;
        if (q > M) return std::make_pair(std::move(A), std::move(B));
    }
}

// ---------------------------------------------------------------------------
// Lifting all factors at once and recombination

namespace detail {

namespace {

// lift_factors with the modular factors as residue vectors modulo p < 2^62.
std::vector<ZPoly> lift_word_factors(const ZPoly& f, const std::vector<Words>& factors, std::uint64_t p,
                                     const Integer& m) {
    ZELK_ASSERT(!factors.empty(), "lifting needs a factor");
    const Integer pz(p);
    std::uint64_t k = 0;
    for (Integer q = Integer(1); q < m; q *= pz) ++k;
    ZELK_ASSERT(pz.pow_u32(static_cast<std::uint32_t>(k)) == m, "lifting modulus is a power of p");
    const WordModulus P(p);
    const LiftTree tree(factors);
    std::vector<Words> leaves;
    leaves.reserve(factors.size());
    for (const std::size_t i : tree.order()) leaves.push_back(factors[i]);
    // the lifts come in leaf order; out in the order of `factors`
    std::vector<ZPoly> out(factors.size());
    std::vector<ZPoly> lifted_z;
    lifted_z.reserve(factors.size());
    auto in_order = [&] {
        for (std::size_t j = 0; j < lifted_z.size(); ++j) out[tree.order()[j]] = std::move(lifted_z[j]);
        return std::move(out);
    };
    if (m < Integer(kWordLiftLimit)) {
        // Every residue and the ring's products fit machine words.
        std::vector<std::uint64_t> powers;
        for (std::uint64_t e : exponent_chain(k)) {
            powers.push_back(*pz.pow_u32(static_cast<std::uint32_t>(e)).to_u64());
        }
        const std::uint64_t mw = powers.back();
        Words fw;
        fw.reserve(f.coeffs.size());
        for (const Integer& c : f.coeffs) fw.push_back(*c.mod_floor(m).to_u64());
        trim(fw);
        std::vector<Words> lifted;
        lifted.reserve(factors.size());
        LiftScratch scratch;
        lift_range_words(fw, leaves, tree, 0, leaves.size(), powers, P, lifted, scratch);
        const WordModulus M(mw);
        for (Words& u : lifted) {
            make_monic(u, M);
            std::vector<Integer> c;
            c.reserve(u.size());
            // symmetric residues: (-m/2, m/2]
            for (std::uint64_t x : u) {
                c.push_back(x > mw / 2 ? Integer(x) - Integer(mw) : Integer(x));
            }
            ZPoly z = ZPoly::from_coeffs(std::move(c), IntegerDomain{});
            z.trim_trailing_zeros();
            lifted_z.push_back(std::move(z));
        }
        return in_order();
    }
    // The linear lift in base P = p^a < 2^62 when it takes few digits, to
    // P^K >= m (the lifts modulo m are those modulo P^K reduced).
    std::uint64_t a_max = 1;
    for (std::uint64_t q = p; q <= (kWordLiftLimit - 1) / p; q *= p) ++a_max;
    const std::uint64_t K = (k + a_max - 1) / a_max;
    if (K >= 2 && K <= kLinearLiftDigits) {
        const std::uint64_t a = (k + K - 1) / K;
        LinearChain linear;
        for (std::uint64_t e : exponent_chain(a)) {
            linear.word_powers.push_back(*pz.pow_u32(static_cast<std::uint32_t>(e)).to_u64());
        }
        linear.P = linear.word_powers.back();
        const Integer Pz(linear.P);
        Integer q = Pz;
        for (std::uint64_t j = 1; j <= K; ++j, q *= Pz) linear.power.emplace_back(q);
        const Integer& top = linear.power.back().value();
        const LimbPoly fm = limb_poly(reduce_floor(f, top), linear.power.back().size());
        lift_range_limbs(fm, leaves, tree, 0, leaves.size(), linear.power[0], P, lifted_z,
                         [&](const LimbPoly& f_node, Split& sp, LimbPoly& g, LimbPoly& h) {
                             lift_split_linear(f_node, sp, linear, g, h);
                         });
    } else {
        LimbChain chain;
        const std::vector<std::uint64_t> ex = exponent_chain(k);
        for (std::size_t i = 0; i < ex.size(); ++i) {
            Integer q = pz.pow_u32(static_cast<std::uint32_t>(ex[i]));
            chain.step.emplace_back(chain.power.empty() ? q : Integer::divexact(q, chain.power.back().value()));
            chain.power.emplace_back(std::move(q));
            // step i = p^(ex_i - ex_(i-1)) divides the square of step i - 1.
            chain.carries.push_back(i >= 2 && ex[i] - ex[i - 1] <= 2 * (ex[i - 1] - ex[i - 2]));
        }
        const LimbPoly fm = limb_poly(reduce_floor(f, m), chain.power.back().size());
        lift_range_limbs(fm, leaves, tree, 0, leaves.size(), chain.power[0], P, lifted_z,
                         [&](const LimbPoly& f_node, Split& sp, LimbPoly& g, LimbPoly& h) {
                             lift_split_quadratic(f_node, sp, chain, g, h);
                         });
    }
    for (ZPoly& u : lifted_z) {
        if (!u.coeffs.back().is_one()) {
            std::optional<Integer> inv = zelk_domain::number_theory::mod_inv(u.coeffs.back(), m);
            ZELK_ASSERT(inv.has_value(), "leading coefficient is a unit modulo p");
            u = reduce_floor(u.mul_scalar(*inv), m);
        }
        u = reduce_symmetric(u, m);
    }
    return in_order();
}

}  // namespace

std::vector<ZPoly> lift_factors(const ZPoly& f, const std::vector<GFPoly>& factors, const Integer& p,
                                const Integer& m) {
    const std::optional<std::uint64_t> pw = p.to_u64();
    ZELK_ASSERT(pw.has_value() && *pw < kWordLiftLimit, "lifting prime fits a word");
    std::vector<Words> w;
    w.reserve(factors.size());
    for (const GFPoly& u : factors) w.push_back(to_words(u));
    return lift_word_factors(f, w, *pw, m);
}

Subsets::Subsets(std::size_t n, std::size_t k) : n_(n), idx_(k) {
    ZELK_ASSERT(k >= 1 && k <= n, "subset size within the pool");
    for (std::size_t i = 0; i < k; ++i) idx_[i] = i;
}

bool Subsets::next() {
    const std::size_t k = idx_.size();
    std::size_t i = k;
    while (i > 0 && idx_[i - 1] == n_ - k + (i - 1)) --i;
    if (i == 0) return false;
    ++idx_[i - 1];
    for (std::size_t j = i; j < k; ++j) idx_[j] = idx_[j - 1] + 1;
    changed_ = i - 1;
    return true;
}

// e >= 0 with every complex root of f (degree >= 1) at most 2^e in modulus:
// Fujiwara's 2 max |f_(n-i) / f_n|^(1/i), each ratio rounded up to a power of two.
std::uint64_t root_bound_log2(const ZPoly& f) {
    const std::size_t n = f.coeffs.size() - 1;
    const std::int64_t lc_bits = static_cast<std::int64_t>(f.coeffs.back().bits()) - 1;  // |lc| >= 2^lc_bits
    std::int64_t e = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        const Integer& a = f.coeffs[n - i];
        if (a.is_zero()) continue;
        const std::int64_t num = static_cast<std::int64_t>(a.bits()) - lc_bits;  // |a / lc| < 2^num
        const std::int64_t ii = static_cast<std::int64_t>(i);
        const std::int64_t ei = num > 0 ? (num + ii - 1) / ii : 0;
        e = std::max(e, ei);
    }
    return static_cast<std::uint64_t>(e) + 1;
}

// A set S whose product is a true factor h of R gives the candidate
// lc(R) * prod S = (lc R / lc h) h exactly (m exceeds twice its coefficients),
// so two of its coefficients are known before the product is formed: the
// constant term, (lc R / lc h) h_0, divides lc(R) R_0; the next-to-leading
// one, -lc(R) times the sum of the roots of h, is at most |lc R| deg(h) 2^e
// for the root bound 2^e. Sets failing either are never factors.
std::vector<ZPoly> recombine(const ZPoly& f, std::vector<ZPoly> pool, const Integer& m,
                             const RecombineOptions& options, const std::vector<bool>& possible_degrees) {
    ZELK_ASSERT(f.degree() >= 1, "recombination of a non-constant polynomial");
    const std::uint64_t root_bits = root_bound_log2(f);
    std::int64_t m_exp = 0;
    const double m_mant = m.to_double_2exp(m_exp);
    // x / m for 0 <= x < m as a double (relative error near 2^-52).
    auto fraction = [&](const Integer& x) {
        std::int64_t e = 0;
        const double mant = x.to_double_2exp(e);
        return std::ldexp(mant / m_mant, static_cast<int>(e - m_exp));
    };
    std::vector<ZPoly> result;
    ZPoly R = f;
    std::size_t k = 1;
    std::vector<double> frac;        // frac[i]: lc(R) * (next-to-leading coefficient of pool[i]) mod m, over m
    std::vector<double> trace;       // trace[i]: sum of frac over the chosen sets 0..i
    std::vector<std::size_t> degs;   // degs[i]: sum of the chosen degrees 0..i
    for (;;) {
        const std::size_t n = pool.size();
        if (options.half_pool_cut ? 2 * k > n : k > n) break;
        const bool half = options.half_pool_cut && 2 * k == n;
        const Integer& lc = R.coeffs.back();
        const Integer lc_r0 = lc * R.coeffs[0];
        frac.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const ZPoly& u = pool[i];
            frac[i] = fraction((lc * u.coeffs[u.len() - 2]).mod_floor(m));
        }
        // The trace bound is |lc R| d 2^e; over m, with room for rounding.
        const Integer unit_bound = lc.abs().mul_2exp(root_bits);
        const double unit_fraction = unit_bound < m ? fraction(unit_bound) : 1.0;
        bool accepted = false;
        Subsets sets(n, k);
        trace.assign(k, 0.0);
        degs.assign(k, 0);
        std::size_t from = 0;
        do {
            zelk_core::interrupt::poll();  // the search is exponential in the pool size
            const std::vector<std::size_t>& s = sets.current();
            // At exactly half a set without the first polynomial is the
            // complement of one tried before it.
            if (half && s[0] != 0) break;
            for (std::size_t i = from; i < k; ++i) {
                const ZPoly& u = pool[s[i]];
                trace[i] = (i ? trace[i - 1] : 0.0) + frac[s[i]];
                degs[i] = (i ? degs[i - 1] : 0) + (u.len() - 1);
            }
            const std::size_t d = degs[k - 1];
            bool plausible = true;
            if (!possible_degrees.empty()) plausible = d < possible_degrees.size() && possible_degrees[d];
            if (plausible && options.coefficient_tests) {
                // The trace in floating point first: far from an integer means
                // far from every small residue.
                const double t = trace[k - 1] - std::floor(trace[k - 1]);
                const double slack = unit_fraction * static_cast<double>(d) + 1e-9;
                plausible = std::min(t, 1.0 - t) <= slack;
                if (plausible) {
                    Integer tr;
                    for (std::size_t i : s) tr += pool[i].coeffs[pool[i].len() - 2];
                    const Integer t_exact = symmetric_mod(lc * tr, m);
                    plausible = t_exact.abs() <= unit_bound * Integer(static_cast<std::uint64_t>(d));
                }
                if (plausible && !lc_r0.is_zero()) {
                    Integer c = lc;
                    for (std::size_t i : s) c = (c * pool[i].coeffs[0]).mod_floor(m);
                    const Integer c0 = symmetric_mod(c, m);
                    plausible = !c0.is_zero() && lc_r0.divisible_by(c0);
                }
            }
            if (plausible) {
                ZPoly P = pool[s[0]];
                for (std::size_t i = 1; i < k; ++i) P = reduce_floor(P * pool[s[i]], m);
                if (!lc.is_one()) P = P.mul_scalar(lc);
                P = zelk_poly::gcd::without_content(reduce_symmetric(P, m));
                if (!P.is_zero() && !is_constant_one(P)) {
                    if (std::optional<ZPoly> quotient = zelk_poly::exact_division::divide_exact(R, P)) {
                        result.push_back(std::move(P));
                        std::vector<ZPoly> rest;
                        rest.reserve(n - k);
                        for (std::size_t i = 0, j = 0; i < n; ++i) {
                            if (j < k && s[j] == i) ++j;
                            else rest.push_back(std::move(pool[i]));
                        }
                        pool = std::move(rest);
                        R = std::move(*quotient);
                        accepted = true;
                        break;
                    }
                }
            }
            if (!sets.next()) break;
            from = sets.first_changed();
        } while (true);
        k = accepted ? 1 : k + 1;
    }
    if (!R.is_zero() && !is_constant_one(R)) {
        ZPoly rest = zelk_poly::gcd::without_content(std::move(R));
        if (!is_constant_one(rest)) result.push_back(std::move(rest));
    }
    return result;
}

namespace {

// The true factor degrees allowed by the factor degrees of f modulo a few
// primes above p (f square-free there, lc f a unit); empty for small pools.
std::vector<bool> degree_filter(const ZPoly& f, const std::vector<Words>& factors, std::uint64_t p) {
    if (factors.size() < kDegreeFilterPool) return {};
    const std::size_t n = static_cast<std::size_t>(f.degree());
    std::vector<std::size_t> degrees;
    for (const Words& u : factors) degrees.push_back(u.size() - 1);
    std::vector<bool> possible = subset_sums(degrees, n);
    zelk_domain::number_theory::PrimesFrom more{Integer(p)};
    for (int used = 0; used < kDegreeFilterPrimes;) {
        const Integer q = *more.next();
        std::optional<WPoly> fq = factor::detail::square_free_image(f, *q.to_u64());
        if (!fq) continue;
        ++used;
        const std::vector<bool> sums = subset_sums(
            piece_degrees(zelk_poly::factor::finite_field::detail::cantor_zassenhaus_pieces(
                zelk_poly::transform::monic(*fq))),
            n);
        for (std::size_t d = 0; d <= n; ++d) possible[d] = possible[d] && sums[d];
    }
    return possible;
}

// The true factors of f in the order the subset search over the modular
// factors L modulo p (monic, in their order) accepts them: by the number of
// those factors each true factor reduces to, then by the first of them.
std::vector<ZPoly> in_search_order(std::vector<ZPoly> factors, const std::vector<Words>& L, std::uint64_t p) {
    const WordField field(p);
    std::vector<Words> images;
    images.reserve(factors.size());
    for (const ZPoly& h : factors) {
        Words w;
        w.reserve(h.coeffs.size());
        for (const Integer& c : h.coeffs) w.push_back(field.from_integer(c));
        images.push_back(std::move(w));
    }
    std::vector<std::size_t> count(factors.size(), 0), first(factors.size(), L.size());
    Words a;
    for (std::size_t i = 0; i < L.size(); ++i) {
        zelk_core::interrupt::poll();
        bool found = false;
        for (std::size_t k = 0; k < factors.size() && !found; ++k) {
            a = images[k];
            zelk_poly::factor::finite_field::words::rem_monic(a, L[i], field.engine());
            if (!a.empty()) continue;
            ++count[k];
            first[k] = std::min(first[k], i);
            found = true;
        }
        ZELK_ASSERT(found, "each modular factor divides a true factor");
    }
    std::vector<std::size_t> order(factors.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return count[x] != count[y] ? count[x] < count[y] : first[x] < first[y];
    });
    std::vector<ZPoly> out;
    out.reserve(factors.size());
    for (std::size_t k : order) out.push_back(std::move(factors[k]));
    return out;
}

// A pool of lattice_from to twice that many factors of a polynomial with
// |lc| > 1 goes to the lattice when its first lift needs at most this share
// of the target's bits.
constexpr double kLatticeShareOfTarget = 0.75;

// Primes the lattice route tries for large pools, the first included.
constexpr int kLatticePrimes = 5;
// Up to this degree the lattice route tries kSmallPoolPrimes for every
// pool: counting the factors takes only distinct-degree factorisations,
// cheap here, and a prime with half the factors halves the lattice
// (Phi_1260: 48 factors modulo 11, 24 modulo 13). Beyond it they cost more
// than they save unless the pool is large.
constexpr std::ptrdiff_t kPrimeChoiceDegree = 300;
constexpr int kSmallPoolPrimes = 3;

// From this degree on every pool looks for cyclotomic factors first, not
// only lattice-sized ones: a few such factors at a high degree leave a small
// pool whose lift to the coefficient bound costs the most (Phi_a Phi_b of
// degree 1152 with 3 factors modulo the first prime; the cyclotomic sweep
// of bench/factor/factor_integer.py), while a polynomial without them pays
// one gcd modulo a word prime.
constexpr std::size_t kCyclotomicSplitDegree = 64;

// The modular factors of f at the next prime of the stream that keeps f
// square-free (finitely many do not).
ModularFactors next_factors(const ZPoly& f, zelk_domain::number_theory::PrimesFrom& primes) {
    for (;;) {
        zelk_core::interrupt::poll();
        const std::uint64_t p = word_prime(primes);
        if (std::optional<WPoly> fp = factor::detail::square_free_image(f, p)) {
            return ModularFactors(p, zelk_poly::transform::monic(*fp));
        }
    }
}

// The modular factors of f at whichever of the next `more` primes of the
// stream that keep it square-free gives the fewest, when fewer than
// `fewer_than`; `irreducible` is set (and nothing returned) when one of them
// shows a single factor. The search stops early at fewer than `enough`.
std::optional<ModularFactors> fewest_factors(const ZPoly& f, zelk_domain::number_theory::PrimesFrom& primes,
                                             std::size_t more, std::size_t fewer_than, bool& irreducible,
                                             std::size_t enough = 0) {
    std::optional<ModularFactors> best;
    for (std::size_t tried = 0; tried < more && !(best && best->count() < enough); ++tried) {
        ModularFactors at_q = next_factors(f, primes);
        if (at_q.count() <= 1) {
            irreducible = true;
            return std::nullopt;
        }
        if (at_q.count() < (best ? best->count() : fewer_than)) best.emplace(std::move(at_q));
    }
    return best;
}

// Lift, filter and recombine for the modular factors at_p of f modulo p
// (lc f a unit mod p), m the first power of p above `target`. Large pools
// go to the lattice route, on whichever of a few primes from `primes` on
// gives the fewest factors; the factors come out in p's search order.
std::vector<ZPoly> lift_and_recombine(const ZPoly& f, ModularFactors& at_p, const Integer& target,
                                      const RecombineOptions& options,
                                      zelk_domain::number_theory::PrimesFrom primes) {
    const std::uint64_t p = at_p.prime();
    // With |lc f| > 1 every power sum loses log |lc f| bits, so the lattice
    // gets fewer columns from a lift while the subset search's trace and
    // constant-term tests stay sharp: it takes twice the pool, unless the
    // lattice's first lift stays well below the search's (random products
    // of degree 400 with 17-26 modular factors; bench/factor/factor_integer.py,
    // rows "3 random products, ...").
    const std::size_t lattice_from =
        f.coeffs.back().is_one() || options.lattice_from > SIZE_MAX / 2 ||
                (at_p.count() >= options.lattice_from &&
                 LatticeBits(f, at_p.count()).start <= kLatticeShareOfTarget * static_cast<double>(target.bits()))
            ? options.lattice_from
            : 2 * options.lattice_from;
    if (options.cyclotomic_split &&
        (at_p.count() >= lattice_from || static_cast<std::size_t>(f.degree()) >= kCyclotomicSplitDegree)) {
        if (std::optional<cyclotomic::CyclotomicPart> part = cyclotomic::cyclotomic_part(f, p, at_p.pieces())) {
            std::vector<ZPoly> found = std::move(part->factors);
            for (ZPoly& g : factor_square_free_with(part->rest, options)) found.push_back(std::move(g));
            return found.size() < 2 || !options.ordered ? found : in_search_order(std::move(found), at_p.factors(), p);
        }
    }
    if (at_p.count() >= lattice_from) {
        const int primes_to_try = at_p.count() >= options.prime_choice_from ? kLatticePrimes
                                  : f.degree() <= kPrimeChoiceDegree        ? kSmallPoolPrimes
                                                                            : 1;
        bool irreducible = false;
        std::optional<ModularFactors> other =
            fewest_factors(f, primes, static_cast<std::size_t>(primes_to_try - 1), at_p.count(), irreducible);
        if (irreducible) return {f};
        ModularFactors* best = other ? &*other : &at_p;
        const std::uint64_t q = best->prime();
        const std::vector<Words>& Lbest = best->factors();
        auto lift = [&](const Integer& m) { return lift_word_factors(f, Lbest, q, m); };
        if (std::optional<std::vector<ZPoly>> found = recombine_lattice(f, Lbest.size(), Integer(q), target, lift)) {
            return q == p || found->size() < 2 || !options.ordered ? *found
                                                                    : in_search_order(std::move(*found), at_p.factors(), p);
        }
    }
    const std::vector<Words>& L = at_p.factors();
    Integer m(p);
    while (m <= target) m *= Integer(p);
    std::vector<ZPoly> lifted = lift_word_factors(f, L, p, m);
    const std::vector<bool> possible = options.degree_filter ? degree_filter(f, L, p) : std::vector<bool>{};
    return recombine(f, std::move(lifted), m, options, possible);
}

}  // namespace

std::vector<ZPoly> zassenhaus(const ZPoly& f, const RecombineOptions& options) {
    if (f.len() < 2) return {};
    if (f.len() == 2) return {f};
    // -f has the same factors, and a monic lift needs a monic target.
    if (f.coeffs.back() == Integer(-1)) return zassenhaus(f.neg(), options);
    if (!f.coeffs.back().is_one()) return {f};
    const Integer target = coefficient_bound(f).mul_2exp(1);
    // The primes dividing the discriminant are finitely many, so the search ends.
    zelk_domain::number_theory::PrimesFrom primes(Integer(2));
    for (;;) {
        ModularFactors at_p = next_factors(f, primes);
        const std::uint64_t p = at_p.prime();
        if (at_p.count() <= 1) return {f};
        // Work at whichever of the first primes gives the fewest factors; the
        // result keeps the first prime's search order.
        bool irreducible = false;
        std::optional<ModularFactors> other;
        if (at_p.count() >= options.lattice_from && options.compared_primes > 1) {
            other = fewest_factors(f, primes, options.compared_primes - 1, at_p.count(), irreducible,
                                   options.lattice_from);
        }
        if (irreducible) return {f};
        std::vector<ZPoly> result = lift_and_recombine(f, other ? *other : at_p, target, options, primes);
        if (other && result.size() >= 2 && options.ordered) {
            result = in_search_order(std::move(result), at_p.factors(), p);
        }
        if (!result.empty()) return result;
    }
}

// The scaled polynomial g(y) = c^(n-1) f(y/c) has coefficients of about n
// times the size of f's, and lifting to beyond its bound dominates. This runs
// the search of zassenhaus(g) on f itself: the same primes (for n >= 3 a prime
// dividing c leaves g = y^(n-1) (y + f_(n-1)) there, not square-free), the
// modular factors of g mapped by y = c x in g's order, so that a set of them
// is a true factor of f exactly when it is one of g, found in the same order.
std::vector<ZPoly> zassenhaus_scaled(const ZPoly& f, const RecombineOptions& options) {
    const std::size_t n = f.coeffs.size() - 1;
    const Integer& c = f.coeffs.back();
    ZELK_ASSERT(n >= 3 && !c.abs().is_one(), "scaled search needs degree 3 and |lc| > 1");
    // A factor h of R | f gives the candidate (lc R / lc h) h, whose Mahler
    // measure is at most M(R) <= M(f) <= |f|_2: the bound of the monic case
    // holds without a factor |c|.
    const Integer target = coefficient_bound(f).mul_2exp(1);
    zelk_domain::number_theory::PrimesFrom primes(Integer(2));
    for (;;) {
        zelk_core::interrupt::poll();
        const std::uint64_t p = word_prime(primes);
        const WordField field(p);
        const std::uint64_t cp = field.from_integer(c);
        if (cp == 0) continue;
        // g mod p: f_j c^(n-1-j), and 1 at y^n.
        WPoly gp(field);
        gp.coeffs.resize(n + 1);
        std::uint64_t power = field.one();
        for (std::size_t j = n; j-- > 0;) {
            gp.coeffs[j] = field.mul(field.from_integer(f.coeffs[j]), power);
            power = field.mul(power, cp);
        }
        gp.coeffs[n] = field.one();
        const WPoly dg = gp.derivative();
        if (dg.is_zero() || gp.gcd(dg).len() >= 2) continue;
        ModularFactors at_p(p, gp, [field, cp](Words& v) {
            std::uint64_t ck = field.one();
            for (std::uint64_t& x : v) {
                x = field.mul(x, ck);
                ck = field.mul(ck, cp);
            }
            make_monic(v, field.engine());
        });
        if (at_p.count() <= 1) return {f};
        std::vector<ZPoly> result = lift_and_recombine(f, at_p, target, options, primes);
        if (result.empty()) continue;
        if (result.size() < 2) return {f};
        for (ZPoly& r : result) {
            if (r.coeffs.back().is_negative()) r = r.neg();
        }
        return result;
    }
}

std::vector<ZPoly> in_factor_order(const ZPoly& f, std::vector<ZPoly> factors) {
    ZELK_ASSERT(f.coeffs.size() >= 2 && f.coeffs.back().is_one(), "ordering the factors of a monic polynomial");
    if (factors.size() < 2) return factors;
    // zassenhaus's first prime: its search order is the order of the result
    zelk_domain::number_theory::PrimesFrom primes(Integer(2));
    std::uint64_t p = 0;
    std::optional<WPoly> fp;
    while (!fp) {
        zelk_core::interrupt::poll();
        p = word_prime(primes);
        fp = factor::detail::square_free_image(f, p);
    }
    // The search order is by the number of modular factors first: when those
    // numbers differ, the factors' own distinct-degree splits settle it
    // without splitting f's pieces.
    std::vector<std::size_t> counts;
    counts.reserve(factors.size());
    for (const ZPoly& h : factors) {
        std::optional<WPoly> hp = factor::detail::square_free_image(h, p);
        ZELK_ASSERT(hp.has_value(), "a factor of a square-free image is square-free");
        counts.push_back(ModularFactors(p, zelk_poly::transform::monic(*hp)).count());
    }
    std::vector<std::size_t> sorted = counts;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
        std::vector<std::size_t> order(factors.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return counts[x] < counts[y]; });
        std::vector<ZPoly> out;
        out.reserve(factors.size());
        for (std::size_t k : order) out.push_back(std::move(factors[k]));
        return out;
    }
    ModularFactors at_p(p, zelk_poly::transform::monic(*fp));
    return in_search_order(std::move(factors), at_p.factors(), p);
}

// g(y) = c^(n-1) f(y/c) factored by zassenhaus and mapped back.
std::vector<ZPoly> factor_square_free_by_scaling(const ZPoly& f, const RecombineOptions& options) {
    const Integer c = f.coeffs.back();
    const std::size_t n = f.coeffs.size() - 1;
    std::vector<Integer> g(n + 1);
    Integer power(1);
    for (std::size_t j = n; j-- > 0;) {
        g[j] = f.coeffs[j] * power;
        power *= c;
    }
    g[n] = Integer(1);
    std::vector<ZPoly> H = zassenhaus(ZPoly::from_coeffs(std::move(g), IntegerDomain{}), options);
    if (H.size() < 2) return {f};
    std::vector<ZPoly> R;
    R.reserve(H.size());
    for (const ZPoly& h : H) {
        ZPoly r = h;
        Integer ck(1);
        for (Integer& x : r.coeffs) {
            x *= ck;
            ck *= c;
        }
        r = zelk_poly::gcd::without_content(std::move(r));
        if (r.coeffs.back().is_negative()) r = r.neg();
        R.push_back(std::move(r));
    }
    ZPoly P = ZPoly::one(IntegerDomain{});
    for (const ZPoly& r : R) P = P * r;
    auto qr = f.div_rem(P);
    if (qr && qr->second.is_zero() && qr->first.len() == 1) return R;
    return {f};
}

std::vector<ZPoly> factor_square_free_with(const ZPoly& f, const RecombineOptions& options) {
    if (f.len() < 2) return {};
    if (f.len() == 2) return {f};
    if (f.coeffs.back().abs().is_one()) return zassenhaus(f, options);
    if (f.len() == 3) return factor_square_free_by_scaling(f, options);
    return zassenhaus_scaled(f, options);
}

}  // namespace detail

std::vector<ZPoly> factor_square_free_monic(const ZPoly& f) { return detail::zassenhaus(f, {}); }

std::vector<ZPoly> factor_square_free(const ZPoly& f) { return detail::factor_square_free_with(f, {}); }

std::vector<std::pair<ZPoly, std::size_t>> factor_primitive(const ZPoly& f) {
    std::vector<std::pair<ZPoly, std::size_t>> result;
    if (f.len() < 2) return result;
    ZPoly u = zelk_poly::gcd::without_content(f);
    std::vector<std::pair<ZPoly, std::size_t>> parts;
    // A square-free image modulo a word prime that keeps the degree proves u
    // square-free, and the loop would give [(+-u, 1)]: its gcds are then
    // constants, which is what most calls pay for.
    if (u.len() >= 3 && factor::detail::square_free_image(u, factor::detail::kSquareFreeImagePrime)) {
        parts.emplace_back(std::move(u), 1);
    } else {
        parts = zelk_poly::factor::detail::square_free_loop(std::move(u), [](ZPoly p) { return p; });
    }
    for (auto& [y, mult] : parts) {
        ZPoly part = zelk_poly::gcd::without_content(std::move(y));
        if (part.coeffs.back().is_negative()) part = part.neg();
        for (ZPoly& g : factor_square_free(part)) result.emplace_back(std::move(g), mult);
    }
    return result;
}

}  // namespace zelk_poly::factor::hensel
