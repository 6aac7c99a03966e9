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
// cofactor that takes it to the lcm of them all; with `both`, also the
// products of the two windows' lcms and of their cofactors.
struct Window {
    Integer lcm{1}, rest;
    Integer g, f;  // scratch

    explicit Window(const Integer& all) : rest(all) {}

    // False if x's denominator divides the lcm already.
    bool absorb(const Rational& x) {
        const fmpz* d = fmpq_denref(x.raw());
        if (fmpz_is_one(d)) return false;
        fmpz_gcd(g.raw(), lcm.raw(), d);
        if (fmpz_equal(g.raw(), d)) return false;
        fmpz_divexact(f.raw(), d, g.raw());
        fmpz_mul(lcm.raw(), lcm.raw(), f.raw());
        fmpz_divexact(rest.raw(), rest.raw(), f.raw());
        return true;
    }
};

// The two windows of one pass, with the product of their lcms and of their
// cofactors kept up to date for the factor-base route.
struct Windows {
    Window a, b;
    Integer lcms{1}, rests;
    WordDenominators* words;

    Windows(const Integer& da, const Integer& db, WordDenominators* w) : a(da), b(db), words(w) {
        if (words) {
            words->clear_windows();
            fmpz_mul(rests.raw(), da.raw(), db.raw());
        }
    }

    void absorb(int side, const Rational& x, std::size_t i) {
        Window& s = side == 0 ? a : b;
        if (!s.absorb(x) || !words) return;
        words->absorb(side, i);
        fmpz_mul(lcms.raw(), lcms.raw(), s.f.raw());
        fmpz_divexact(rests.raw(), rests.raw(), s.f.raw());
    }

    // Coefficient k, num / (da db): num divided by both cofactors exactly,
    // then over the lcms in lowest terms, the common factor from the factor
    // base where it applies, else a gcd with each lcm in turn.
    Rational reduce(Integer& num, std::size_t k, ScaleScratch& scratch) const {
        Rational out;
        if (num.is_zero()) return out;
        fmpz* x = num.raw();
        if (!words) {
            if (!a.rest.is_one()) fmpz_divexact(x, x, a.rest.raw());
            if (!b.rest.is_one()) fmpz_divexact(x, x, b.rest.raw());
            return over_scales(std::move(num), a.lcm, b.lcm, scratch);
        }
        if (!rests.is_one()) fmpz_divexact(x, x, rests.raw());
        words->common(k, scratch.g);
        fmpz* den = fmpq_denref(out.raw());
        if (fmpz_is_one(scratch.g.raw())) {
            fmpz_set(den, lcms.raw());
        } else {
            fmpz_divexact(x, x, scratch.g.raw());
            fmpz_divexact(den, lcms.raw(), scratch.g.raw());
        }
        fmpz_swap(fmpq_numref(out.raw()), x);
        return out;
    }
};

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
    // The gcd route costs about (limbs of da db)^2 per coefficient.
    const std::size_t limbs = std::max<std::size_t>(static_cast<std::size_t>(fmpz_size(da.raw()) + fmpz_size(db.raw())), 8);
    std::optional<WordDenominators> words = WordDenominators::of(a, b, num.size() * limbs * limbs);
    WordDenominators* w = words ? &*words : nullptr;
    // Coefficient k takes a_i for i in [max(0, k - lb + 1), min(k, la - 1)]:
    // the first half grows prefixes of both inputs, the second suffixes;
    // entries of a window that k no longer reaches are dropped.
    const std::size_t half = num.size() / 2;
    {
        Windows win(da, db, w);
        std::size_t na = 0, nb = 0, ma = 0, mb = 0;  // entries absorbed, dropped
        for (std::size_t k = 0; k < half; ++k) {
            zelk_core::interrupt::poll();
            for (; na <= std::min(k, la - 1); ++na) win.absorb(0, a[na], na);
            for (; nb <= std::min(k, lb - 1); ++nb) win.absorb(1, b[nb], nb);
            if (w) {
                for (; ma + lb <= k; ++ma) w->drop(0, ma);
                for (; mb + la <= k; ++mb) w->drop(1, mb);
            }
            out[k] = win.reduce(num[k], k, scratch);
        }
    }
    Windows win(da, db, w);
    std::size_t sa = la, sb = lb, ma = la, mb = lb;  // first entry absorbed, dropped
    for (std::size_t k = num.size(); k-- > half;) {
        zelk_core::interrupt::poll();
        const std::size_t ta = k + 1 >= lb ? k + 1 - lb : 0, tb = k + 1 >= la ? k + 1 - la : 0;
        while (sa > ta) --sa, win.absorb(0, a[sa], sa);
        while (sb > tb) --sb, win.absorb(1, b[sb], sb);
        if (w) {
            while (ma > k + 1) w->drop(0, --ma);
            while (mb > k + 1) w->drop(1, --mb);
        }
        out[k] = win.reduce(num[k], k, scratch);
    }
}

}  // namespace zelk_domain::rational
