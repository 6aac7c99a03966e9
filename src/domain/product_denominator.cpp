#include "domain/product_denominator.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "domain/word_denominators.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;

namespace {

// The lcm of a run of denominators grown one entry at a time, and the
// cofactor that takes it to the lcm of them all.
struct Window {
    Integer lcm{1}, rest;
    Integer g, f;  // scratch

    explicit Window(const Integer& all) : rest(all) {}

    void absorb(const Rational& x) {
        const fmpz* d = fmpq_denref(x.raw());
        if (fmpz_is_one(d)) return;
        fmpz_gcd(g.raw(), lcm.raw(), d);
        if (fmpz_equal(g.raw(), d)) return;
        fmpz_divexact(f.raw(), d, g.raw());
        fmpz_mul(lcm.raw(), lcm.raw(), f.raw());
        fmpz_divexact(rest.raw(), rest.raw(), f.raw());
    }
};

// Coefficient k of a * b, num / (da db), with num divided by rest_a rest_b
// exactly and then over LA LB in lowest terms: the common factor from
// `words` where it applies, else a gcd with each lcm in turn.
Rational reduce_one(Integer& num, const Window& wa, const Window& wb, const WordDenominators* words,
                    std::size_t k, ScaleScratch& scratch) {
    Rational out;
    if (num.is_zero()) return out;
    fmpz* x = num.raw();
    if (!wa.rest.is_one()) fmpz_divexact(x, x, wa.rest.raw());
    if (!wb.rest.is_one()) fmpz_divexact(x, x, wb.rest.raw());
    if (!words) return over_scales(std::move(num), wa.lcm, wb.lcm, scratch);
    fmpz* den = fmpq_denref(out.raw());
    fmpz_mul(den, wa.lcm.raw(), wb.lcm.raw());
    words->common(k, scratch.g);
    if (!fmpz_is_one(scratch.g.raw())) {
        fmpz_divexact(x, x, scratch.g.raw());
        fmpz_divexact(den, den, scratch.g.raw());
    }
    fmpz_swap(fmpq_numref(out.raw()), x);
    return out;
}

}  // namespace

void reduce_product(std::vector<Integer>& num, std::span<const Rational> a, std::span<const Rational> b,
                    const Integer& da, const Integer& db, std::vector<Rational>& out) {
    const std::size_t la = a.size(), lb = b.size();
    out.clear();
    out.resize(num.size());
    ScaleScratch scratch;
    if (la == 0 || lb == 0 || num.size() != la + lb - 1) {
        // An empty factor: zeros, whatever their number.
        for (std::size_t k = 0; k < num.size(); ++k) out[k] = over_scales(std::move(num[k]), da, db, scratch);
        return;
    }
    std::optional<WordDenominators> words = WordDenominators::of(a, b);
    WordDenominators* w = words ? &*words : nullptr;
    // Coefficient k takes a_i for i in [max(0, k - lb + 1), min(k, la - 1)]:
    // the first half grows prefixes of both inputs, the second suffixes;
    // entries of a window that k no longer reaches are dropped.
    const std::size_t half = num.size() / 2;
    {
        Window wa(da), wb(db);
        std::size_t na = 0, nb = 0, ma = 0, mb = 0;  // entries absorbed, dropped
        for (std::size_t k = 0; k < half; ++k) {
            zelk_core::interrupt::poll();
            for (; na <= std::min(k, la - 1); ++na) {
                wa.absorb(a[na]);
                if (w) w->absorb(0, na);
            }
            for (; nb <= std::min(k, lb - 1); ++nb) {
                wb.absorb(b[nb]);
                if (w) w->absorb(1, nb);
            }
            if (w) {
                for (; ma + lb <= k; ++ma) w->drop(0, ma);
                for (; mb + la <= k; ++mb) w->drop(1, mb);
            }
            out[k] = reduce_one(num[k], wa, wb, w, k, scratch);
        }
    }
    Window wa(da), wb(db);
    if (w) w->clear_windows();
    std::size_t sa = la, sb = lb, ma = la, mb = lb;  // first entry absorbed, dropped
    for (std::size_t k = num.size(); k-- > half;) {
        zelk_core::interrupt::poll();
        const std::size_t ta = k + 1 >= lb ? k + 1 - lb : 0, tb = k + 1 >= la ? k + 1 - la : 0;
        while (sa > ta) {
            wa.absorb(a[--sa]);
            if (w) w->absorb(0, sa);
        }
        while (sb > tb) {
            wb.absorb(b[--sb]);
            if (w) w->absorb(1, sb);
        }
        if (w) {
            while (ma > k + 1) w->drop(0, --ma);
            while (mb > k + 1) w->drop(1, --mb);
        }
        out[k] = reduce_one(num[k], wa, wb, w, k, scratch);
    }
}

}  // namespace zelk_domain::rational
