#include "poly/multivariate_gcd/modular/images.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/sparse/radix_sort.hpp"

namespace zelk_poly::multivariate_gcd::images {

const Term& Images::leading(const WordTerms& p) {
    return *std::max_element(p.begin(), p.end(), [](const Term& a, const Term& b) { return lex_less(a.e, b.e); });
}

// a^0 .. a^d, d the degree of s's coefficients.
std::vector<Word> Images::powers(const Split& s, Word a) {
    std::vector<Word> pa{1};
    for (std::size_t k = s.degree(); k-- > 0;) pa.push_back(mul61(pa.back(), a));
    return pa;
}

Uni Images::monic(Uni u) const {
    if (u.is_zero() || u.lcoeff() == 1) return u;
    return u.mul_scalar(*field_.inv(u.lcoeff()));
}

Uni Images::to_uni(const WordTerms& p) const {
    std::vector<Word> c;
    for (const Term& t : p) {
        if (c.size() <= t.e[0]) c.resize(t.e[0] + 1, 0);
        c[t.e[0]] = t.c;
    }
    return Uni::from_coeffs(std::move(c), field_);
}

// The terms of sum prefix[i] * v^k coeff[i]_k (prefix[i] extended by the exponent k).
WordTerms Images::to_terms(const std::vector<Mono>& prefix, const std::vector<Uni>& coeff) {
    WordTerms out;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        for (std::size_t k = 0; k < coeff[i].coeffs.size(); ++k) {
            if (coeff[i].coeffs[k] == 0) continue;
            Mono e = prefix[i];
            e.push_back(k);
            out.push_back({std::move(e), coeff[i].coeffs[k]});
        }
    }
    return out;
}

Split Images::split(const WordTerms& p, std::size_t v) const {
    auto less = [](const Term& a, const Term& b) { return lex_less(a.e, b.e); };
    // Images of a split level come with their prefixes ascending, and
    // each prefix's entries by exponent.
    const bool sorted = std::is_sorted(p.begin(), p.end(), less);
    if (!sorted) {
        // Exponents packed into a word when they fit sort as the words,
        // each in as many bits as the largest one needs.
        std::uint32_t high = 0;
        for (const Term& t : p) {
            for (std::size_t i = 0; i <= v; ++i) high = std::max(high, t.e[i]);
        }
        const std::size_t bits = std::max<std::size_t>(1, std::bit_width(high));
        if (bits <= 32 && bits * (v + 1) <= 64) return split_packed(p, v, bits);
    }
    std::vector<const Term*> order;
    order.reserve(p.size());
    for (const Term& t : p) order.push_back(&t);
    if (!sorted) std::sort(order.begin(), order.end(), [&](const Term* a, const Term* b) { return less(*a, *b); });
    auto same_prefix = [v](const Term* a, const Term* b) { return std::equal(a->e.begin(), a->e.begin() + v, b->e.begin()); };
    Split s;
    s.reserve(p.size(), p.size());
    for (std::size_t lo = 0; lo < order.size();) {
        std::size_t hi = lo;
        for (; hi < order.size() && same_prefix(order[lo], order[hi]); ++hi) {
            s.nz_exp.push_back(order[hi]->e[v]);
            s.nz_value.push_back(order[hi]->c);
        }
        s.close();
        s.prefix.emplace_back(order[lo]->e.begin(), order[lo]->e.begin() + v);
        lo = hi;
    }
    return s;
}

namespace {

// Keyed terms (distinct keys below 2^key_bits) sorted by key: many of them
// by radix passes over the key's digits, each pass stable, which is what
// a comparison sort would give (the keys are distinct).
void sort_keyed(std::vector<std::pair<std::uint64_t, Word>>& keyed, std::size_t key_bits) {
    // With many digits, or few terms for the passes' buckets, the
    // comparison sort is as fast (row terms=150 of
    // bench/poly/multivariate_gcd_sweep): radix when a pass's buckets
    // (2^11 cleared and summed) and three touches a term over the passes
    // cost less than three steps a comparison (the 969 terms of row
    // density=1.0, keys of 15 bits: two passes, a twentieth of that gcd
    // in std::sort).
    const std::size_t passes = zelk_poly::radix::passes(key_bits), n = keyed.size();
    constexpr std::size_t kBuckets = std::size_t{1} << zelk_poly::radix::kDigit;
    if (passes > 3 || passes * (2 * kBuckets + 3 * n) >= 3 * n * std::bit_width(n)) {
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return;
    }
    zelk_poly::radix::sort_by_key(keyed, key_bits, false);
}

}  // namespace

// split with the exponents packed bits to a word, which fit: the
// sorted words and coefficients hold all a level needs, so the
// terms are read once, in order.
Split Images::split_packed(const WordTerms& p, std::size_t v, std::size_t bits) {
    std::vector<std::pair<std::uint64_t, Word>> keyed;
    keyed.reserve(p.size());
    for (const Term& t : p) {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i <= v; ++i) key = (key << bits) | t.e[i];
        keyed.emplace_back(key, t.c);
    }
    return split_keyed(std::move(keyed), v, bits);
}

Split Images::split_keyed(std::vector<std::pair<std::uint64_t, Word>> keyed, std::size_t v, std::size_t bits) {
    sort_keyed(keyed, bits * (v + 1));
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;  // bits <= 32
    Split s;
    s.reserve(keyed.size(), keyed.size());
    for (std::size_t lo = 0; lo < keyed.size();) {
        const std::uint64_t prefix = keyed[lo].first >> bits;
        std::size_t hi = lo;
        for (; hi < keyed.size() && keyed[hi].first >> bits == prefix; ++hi) {
            s.nz_exp.push_back(static_cast<std::uint32_t>(keyed[hi].first & mask));
            s.nz_value.push_back(keyed[hi].second);
        }
        s.close();
        Mono& e = s.prefix.emplace_back(v);  // (in place: a moved Mono copies its inline words)
        std::uint64_t rest = prefix;
        for (std::size_t i = v; i-- > 0; rest >>= bits) e[i] = static_cast<std::uint32_t>(rest & mask);
        lo = hi;
    }
    return s;
}

// The monic gcd of the coefficients, low degrees first.
Uni Images::content(const Split& s) const {
    // The shortcuts of the dense content, on the entries: a constant,
    // or a power of x beside one with a nonzero constant term, leaves 1.
    bool power = false, constant_term = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool lone = s.entries(i) == 1, at_zero = s.nz_exp[s.nz_start[i]] == 0;
        if (lone && at_zero) return Uni::one(field_);
        power = power || lone;
        constant_term = constant_term || at_zero;
    }
    if (power && constant_term) return Uni::one(field_);
    // Each coefficient made dense only when the fold gets to it.
    return fold_content(
            s.size(), [&](std::size_t i) { return s.nz_exp[s.nz_start[i + 1] - 1]; },
            [&](std::size_t i) { return Uni::from_coeffs(s.coeff(i), field_); });
}

Uni Images::content(const std::vector<Uni>& coeff) const {
    std::vector<std::span<const Word>> c;
    c.reserve(coeff.size());
    for (const Uni& u : coeff) c.emplace_back(u.coeffs);
    return content(c);
}

// Zero entries (empty) left out; at least one is nonzero; the last
// coefficient of each nonzero.
Uni Images::content(const std::vector<std::span<const Word>>& coeff) const {
    std::vector<std::span<const Word>> order;
    // Shortcuts: a constant, or a power of x beside one with a nonzero
    // constant term, leaves 1.
    bool power = false, constant_term = false;
    for (std::span<const Word> u : coeff) {
        if (u.empty()) continue;
        if (u.size() == 1) return Uni::one(field_);
        power = power || static_cast<std::size_t>(std::count(u.begin(), u.end(), Word{0})) + 1 == u.size();
        constant_term = constant_term || u[0] != 0;
        order.push_back(u);
    }
    if (power && constant_term) return Uni::one(field_);
    return fold_content(
            order.size(), [&](std::size_t i) { return order[i].size(); }, [&](std::size_t i) { return uni(order[i]); });
}

void Images::divide(Split& s, const Uni& c) const {
    if (c.degree() <= 0) return;
    Split out;
    out.prefix = std::move(s.prefix);
    for (std::size_t i = 0; i < out.prefix.size(); ++i) out.push(Uni::from_coeffs(s.coeff(i), field_).div_rem(c)->first.coeffs);
    s = std::move(out);
}

void Images::divide(std::vector<Uni>& coeff, const Uni& c) {
    if (c.degree() <= 0) return;
    for (Uni& u : coeff) {
        if (!u.is_zero()) u = u.div_rem(c)->first;
    }
}

}  // namespace zelk_poly::multivariate_gcd::images
