/*
 * Word-size helpers for polynomials over GF(p): inverses by extended Euclid, conversion between
 * field elements and int64 residues, and conversion between FpSparse and FpPoly. It also provides
 * monic scaling, monomial shifts and the F5 row builder for exponent-vector terms. from_sparse and
 * make_monic keep FpPoly coefficients in [0, p).
 */
#include "poly/groebner/fp_poly.hpp"

#include <algorithm>

namespace zelk_poly::groebner::f4 {

using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::integer::Integer;

std::int64_t mod_inv(std::int64_t a, std::int64_t p) {
    ZELK_ASSERT(p != 0, "division by zero");
    std::int64_t r0 = a % p;
    if (r0 < 0) r0 += p;
    if (r0 == 0) return 0;
    // s0 and s1 are the coefficients of a in r0 and r1. For example, with a = 3 and p = 7, s1 goes
    // 1 and then -2, and the gcd 1 is reached; -2 mod 7 gives 5, and 3*5 = 15 ≡ 1.
    std::int64_t r1 = p, s0 = 1, s1 = 0;
    for (;;) {
        const std::int64_t q = r0 / r1, r = r0 % r1;
        // Once the remainder is 0, r1 is the gcd and s1 its coefficient.
        if (r == 0) break;
        r0 = r1;
        r1 = r;
        const std::int64_t s = s0 - q * s1;
        s0 = s1;
        s1 = s;
    }
    s1 %= p;  // (p + s1 % p) would overflow from 2^62 on
    return s1 < 0 ? s1 + p : s1;
}

std::int64_t domain_to_i64_fp(const FiniteFieldElement& x, std::int64_t p) {
    ZELK_ASSERT(p != 0, "division by zero");
    if (x.value.is_zero()) return 0;
    if (auto v = x.value.to_u64()) return static_cast<std::int64_t>(*v) % p;
    const std::vector<std::uint64_t> w = x.value.magnitude_words();
    return static_cast<std::int64_t>(w[0]) % p;
}

FiniteFieldElement i64_to_domain_fp(std::int64_t c, const FiniteField& field) {
    return field.element_i64(c);
}

FpPoly FpPoly::from_sparse(const FpSparse& f, std::int64_t p) {
    FpPoly g;
    g.n_vars = f.n_vars();
    g.terms.reserve(f.size());
    const auto sorted = f.sorted_terms();
    // Reverse iteration over sorted_terms puts the leading term first. Coefficients that reduce to
    // 0 are dropped, so g meets the FpPoly rules.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        const std::int64_t c = reduce_fp(domain_to_i64_fp(it->second, p), p);
        if (c != 0) g.terms.emplace_back(it->first, c);
    }
    return g;
}

FpSparse FpPoly::to_sparse(const FpPoly& g, const FiniteField& field) { return to_sparse(g, field, g.n_vars); }

FpSparse FpPoly::to_sparse(const FpPoly& g, const FiniteField& field, std::uint64_t n) {
    ZELK_ASSERT(n <= g.n_vars, "more variables than the polynomial has");
    FpSparse f(field, n);
    for (const auto& [e, c] : g.terms) {
        if (n == g.n_vars) {
            f.append_monomial(i64_to_domain_fp(c, field), e);
        } else {
            // Each exponent vector keeps its first n entries, or fewer if it is shorter.
            const std::size_t k = std::min<std::size_t>(n, e.size());
            f.append_monomial(i64_to_domain_fp(c, field), ExponentVector(e.begin(), e.begin() + k));
        }
    }
    return f;
}

void FpPoly::make_monic(FpPoly& g, std::int64_t p) {
    // An empty g has no leading coefficient to invert.
    ZELK_ASSERT(!g.terms.empty(), "slice index out of range");
    const std::int64_t lc = g.terms.front().second;
    if (lc == 1) return;
    const std::int64_t inv = mod_inv(lc, p);
    // inv and t.second are both below p < 2^31, so their product fits int64 before the reduction.
    for (auto& t : g.terms) t.second = reduce_fp(inv * t.second, p);
}

FpPoly FpPoly::mul_monomial(const FpPoly& g, std::span<const std::uint64_t> m) {
    FpPoly r;
    r.n_vars = g.n_vars;
    r.terms.reserve(g.terms.size());
    for (const auto& [e, c] : g.terms) {
        ExponentVector s = e;
        // Entries past the shorter of the two lengths are left unchanged; add_exponents guards
        // each sum.
        const std::size_t n = s.size() < m.size() ? s.size() : m.size();
        for (std::size_t k = 0; k < n; ++k) s[k] = zelk_poly::sparse::add_exponents(s[k], m[k]);
        r.terms.emplace_back(std::move(s), c);
    }
    return r;
}

}  // namespace zelk_poly::groebner::f4

namespace zelk_poly::groebner::f5 {

void add_scaled_fppoly_as_row(std::span<const std::pair<ExponentVector, std::int64_t>> terms,
                              std::span<const std::uint64_t> m, Signature sig,
                              std::vector<LabeledFpRow<Signature>>& rows, ColumnMap& column_map,
                              std::vector<ExponentVector>& columns, std::vector<ExponentVector>& pending) {
    add_shifted_terms_as_row<LabeledFpRow<Signature>>(
        terms, m, std::move(sig), rows, column_map, columns, pending,
        [](std::int64_t a) { return static_cast<std::int32_t>(a); }, [](std::int64_t a) { return a == 0; });
}

}  // namespace zelk_poly::groebner::f5
