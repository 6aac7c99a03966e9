// Residue vectors modulo a machine word: products, monic scaling and
// remainders with 128-bit accumulators.
#include "poly/factor/finite_field.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::factor::finite_field {

namespace words {

using zelk_domain::modular::u128;

void trim(Words& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

Words mul(const Words& a, const Words& b, const WordModulus& M) {
    Words c;
    mul_into(c, a, b, M);
    return c;
}

void mul_into(Words& c, const Words& a, const Words& b, const WordModulus& M) {
    if (a.empty() || b.empty()) {
        c.clear();
        return;
    }
    zelk_poly::dense::detail::word_product(M, a, b, c, true);
    trim(c);
}

std::uint64_t make_monic(Words& a, const WordModulus& M) {
    if (a.empty() || a.back() == 1) return 1;
    const std::optional<std::uint64_t> inv = M.inv(a.back());
    ZELK_ASSERT(inv.has_value(), "leading coefficient is a unit");
    for (std::uint64_t& c : a) c = M.mul(c, *inv);
    return *inv;
}

namespace {

// Dividends up to this length keep their 128-bit accumulators on the stack.
constexpr std::size_t kDelayedLength = 96;
// Below this divisor degree the final reductions cost more than they save.
constexpr std::size_t kDelayedDegree = 10;

// rem_monic for n < 2^62: each coefficient gathers its products c (n - g_j)
// < 2^124 unreduced in 128 bits and is reduced once, when it leads or at the
// end; fifteen such products and a residue stay below 2^128, so longer
// divisors fold the live window every fifteen steps.
void rem_monic_delayed(Words& a, const Words& g, const WordModulus& M, Words* q) {
    const std::size_t dg = g.size() - 1;
    const std::uint64_t n = M.modulus();
    constexpr std::size_t kFold = 15;
    // longer dividends (the linear Hensel steps' digits) on the heap
    u128 acc_small[kDelayedLength];
    std::uint64_t neg_small[kDelayedLength];
    std::vector<u128> acc_large;
    std::vector<std::uint64_t> neg_large;
    if (a.size() > kDelayedLength) {
        acc_large.resize(a.size());
        neg_large.resize(dg);
    }
    u128* acc = a.size() > kDelayedLength ? acc_large.data() : acc_small;
    std::uint64_t* neg = a.size() > kDelayedLength ? neg_large.data() : neg_small;
    for (std::size_t i = 0; i < a.size(); ++i) acc[i] = a[i];
    for (std::size_t j = 0; j < dg; ++j) neg[j] = g[j] == 0 ? 0 : n - g[j];
    std::size_t steps = 0;
    for (std::size_t k = a.size(); k-- > dg;) {
        const std::uint64_t c = M.reduce_wide(acc[k]);
        if (c == 0) continue;
        u128* row = acc + (k - dg);
        for (std::size_t j = 0; j < dg; ++j) row[j] += u128{c} * neg[j];
        if (q) (*q)[k - dg] = c;
        if (dg > kFold && ++steps == kFold) {
            for (std::size_t j = 0; j < dg; ++j) row[j] = M.reduce_wide(row[j]);
            steps = 0;
        }
    }
    a.resize(dg);
    for (std::size_t i = 0; i < dg; ++i) a[i] = M.reduce_wide(acc[i]);
    trim(a);
    if (q) trim(*q);
}

}  // namespace

// a mod g in place for a monic g; the quotient into q when asked.
void rem_monic(Words& a, const Words& g, const WordModulus& M, Words* q) {
    const std::size_t dg = g.size() - 1;
    if (q) q->assign(a.size() > dg ? a.size() - dg : 0, 0);
    if (a.size() <= dg) return;
    if (dg >= kDelayedDegree && M.modulus() < (std::uint64_t{1} << 62)) {
        rem_monic_delayed(a, g, M, q);
        return;
    }
    for (std::size_t k = a.size(); k-- > dg;) {
        const std::uint64_t c = a[k];
        if (c == 0) continue;
        for (std::size_t j = 0; j < dg; ++j) a[k - dg + j] = M.sub(a[k - dg + j], M.mul(c, g[j]));
        if (q) (*q)[k - dg] = c;
    }
    a.resize(dg);
    trim(a);
    if (q) trim(*q);
}

}  // namespace words

}  // namespace zelk_poly::factor::finite_field
