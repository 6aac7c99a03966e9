/*
 * Reads rational constants out of atoms and writes them back. There is a pattern reader for the
 * fixed shapes n, a*p^-1 and c^-1, and a general evaluator for numbers, number powers and nested
 * products. The evaluator keeps a checked Rat and feeds the big-integer Rational conversions and
 * the numeric power. Any failure (overflow, zero division, a non-constant factor) yields nothing
 * rather than a wrong value.
 */
#include "calc/terms/rational.hpp"

#include "atom/traverse.hpp"
#include "domain/integer.hpp"

namespace zelk_calc::terms {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

std::optional<RatPair> rat_of(Atom f) {
    if (f.is_num()) return RatPair{f.num(), 1};
    // Accepts only p^-1 with an integer base of at least lo, so a zero or negative denominator
    // never becomes a pair.
    auto inverse_int = [](Atom p, std::int64_t lo) -> std::optional<std::int64_t> {
        if (p.is_pow() && p.exp().is_num(-1) && p.base().is_num() && p.base().num() >= lo) return p.base().num();
        return std::nullopt;
    };
    if (f.is_mul() && f.args().size() == 2) {
        Atom u = f.args()[0], v = f.args()[1];
        // Moving the number first reads both orders, so 3*5^-1 and 5^-1*3 each give (3, 5).
        if (!u.is_num()) std::swap(u, v);
        if (u.is_num())
            if (auto p = inverse_int(v, 1)) return RatPair{u.num(), *p};
        return std::nullopt;
    }
    // A bare c^-1 gives (1, c); products of more than two factors are not read.
    if (auto c = inverse_int(f, 1)) return RatPair{1, *c};
    return std::nullopt;
}

std::optional<zelk_domain::rational::Rational> rational_of(Atom a) {
    if (a.is_num()) return zelk_domain::rational::Rational(a.num());
    auto r = exponent_rat(a);
    if (!r) return std::nullopt;
    return to_rational(*r);
}

std::optional<Atom> rat_to_atom(AtomArena& arena, i128 num, i128 den) {
    // Both parts must fit int64 because number atoms hold 64-bit values; den 1 gives a plain
    // number and num 1 drops the factor.
    auto n = narrow_i64(num), d = narrow_i64(den);
    if (!n || !d) return std::nullopt;
    if (*d == 1) return arena.num(*n);
    Atom inverse = arena.pow(arena.num(*d), arena.num(-1));
    if (*n == 1) return inverse;
    return arena.mul({arena.num(*n), inverse});
}

std::optional<Rat> exponent_rat(Atom a) {
    if (a.is_num()) return Rat(a.num());
    if (a.is_pow()) {
        if (!a.base().is_num() || !a.exp().is_num()) return std::nullopt;
        // Rat::pow reports nothing on overflow or 0 to a negative power; 2^-3 gives 1/8.
        return Rat(a.base().num()).pow(a.exp().num());
    }
    if (!a.is_mul()) return std::nullopt;
    // The factors of nested products are met left to right, so they are
    // multiplied in the order plain recursion would take.
    struct Product {
        std::optional<Rat> value = Rat(1);
        bool known(Atom t, zelk_atom::traverse::Unit&) {
            // After a failure, every later node is claimed known so nothing more is evaluated.
            if (!value) return true;
            // Returning false makes the walk enter a nested product, so its factors are multiplied
            // one by one.
            if (t.is_mul()) return false;
            // A failure anywhere clears value, so the whole product becomes nothing.
            if (!scale(*value, t.is_num() ? std::optional<Rat>(Rat(t.num())) : exponent_rat(t))) value.reset();
            return true;
        }
        zelk_atom::traverse::Unit leave(const zelk_atom::traverse::Node<zelk_atom::traverse::Unit>&) { return {}; }
    } product;
    zelk_atom::traverse::post_order<zelk_atom::traverse::Unit>(a, product);
    return product.value;
}

zelk_domain::rational::Rational to_rational(const Rat& r) {
    auto big = [](i128 v) {
        const bool neg = v < 0;
        const u128 m = magnitude(v);
        return zelk_domain::integer::Integer::from_words(
            {static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)}, neg);
    };
    return zelk_domain::rational::Rational(big(r.num()), big(r.den()));
}

std::optional<Rat> numeric_pow_rat(Atom base, Atom exponent) {
    auto b = exponent_rat(base);
    if (!b) return std::nullopt;
    auto e = exponent_rat(exponent);
    if (!e) return std::nullopt;
    // Only integer exponents below 2^32 in magnitude pass, so 4^(1/2) yields nothing.
    auto k = small_integer(*e);
    if (!k) return std::nullopt;
    return b->pow(*k);
}

}  // namespace zelk_calc::terms
