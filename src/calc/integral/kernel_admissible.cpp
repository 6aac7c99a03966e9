/*
 * Decides whether an expression in t is admissible for the kernel substitution, and reshapes such
 * expressions so that equal bases meet. is_admissible_t folds a verdict up the tree from the
 * children's verdicts, judging variables, calls and powers by their own rules. combine_like_powers
 * first pulls t-constant factors out of fractional powers of products with split_constant_powers.
 * It then merges the exponents of equal bases within each product and simplifies powers of powers.
 * Both walks pass over calls without entering them.
 */
#include "calc/integral/kernel_admissible.hpp"

#include <algorithm>
#include <numeric>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"

namespace zelk_calc::integral::kernel_subst {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Kind;
using zelk_atom::Symbol;
using zelk_atom::normalize::normalize;

namespace {

using Frac = std::pair<std::int64_t, std::int64_t>;

using terms::magnitude;

// n/d + m/e in lowest terms; nothing when a product or the sum leaves 64 bits.
std::optional<Frac> add_fractions(Frac a, Frac b) {
    // 1/2 + 1/3 gives 3 + 2 = 5 over 6; 1/2 + 1/2 gives 4/4, reduced by g = 4 to 1/1.
    std::int64_t ne, md, de, sum;
    if (__builtin_mul_overflow(a.first, b.second, &ne) || __builtin_mul_overflow(b.first, a.second, &md) ||
        __builtin_mul_overflow(a.second, b.second, &de) || __builtin_add_overflow(ne, md, &sum))
        return std::nullopt;
    std::uint64_t g = terms::gcd_u64(magnitude(sum), magnitude(de));
    // g is 0 only when both sum and de are 0; 1 then keeps the division defined.
    if (g == 0) g = 1;
    // de > 0, so g divides both without leaving the range.
    return Frac{sum / static_cast<std::int64_t>(g), de / static_cast<std::int64_t>(g)};
}

// One base of a product together with its summed exponent num/den.
struct MergedPower {
    Atom base;
    std::int64_t num;
    std::int64_t den;
    std::vector<Atom> parts;  // the factors merged into it, for when it cannot be written
};

// Merges the factors of one product by base. A power with a rational exponent and a t-dependent
// base adds its exponent to that base; any other t-dependent factor is its own base with exponent
// 1. Factors constant in t are appended unchanged at the end, so t^(1/2)·t^(1/2)·3 gives t·3
// normalised, and t·t^-1 drops t entirely.
Atom combine_product(AtomArena& arena, std::span<const Atom> factors, Symbol t) {
    std::vector<MergedPower> entries;
    std::vector<Atom> aside;
    for (const Atom f : factors) {
        if (is_constant(f, t)) {
            aside.push_back(f);
            continue;
        }
        Atom base = f;
        Frac e{1, 1};
        // A power whose base is constant in t, such as 2^t, is kept whole as a base, so 2^t·2^t
        // merges to (2^t)^2.
        if (f.is_pow() && !is_constant(f.base(), t)) {
            auto r = rational_exponent(f.exp());
            // A non-rational exponent leaves the factor aside unmerged.
            if (!r) {
                aside.push_back(f);
                continue;
            }
            base = f.base();
            e = *r;
        }
        auto it = std::find_if(entries.begin(), entries.end(), [&](const MergedPower& m) { return m.base == base; });
        if (it == entries.end()) {
            // Beyond kMaxMergedBases distinct bases, new bases are set aside rather than merged.
            if (entries.size() >= kMaxMergedBases) {
                aside.push_back(f);
            } else {
                entries.push_back({base, e.first, e.second, {f}});
            }
            continue;
        }
        auto sum = add_fractions({it->num, it->den}, e);
        // If the sum overflows, this factor is set aside and the entry keeps its earlier exponent.
        if (!sum) {
            aside.push_back(f);
            continue;
        }
        it->num = sum->first;
        it->den = sum->second;
        it->parts.push_back(f);
    }
    std::vector<Atom> out;
    for (const MergedPower& m : entries) {
        // A zero exponent drops the base together with all its factors.
        if (m.num == 0) continue;
        // An exponent too large to write restores the original factors instead.
        if (magnitude(m.num) > kMaxMergedExponent || m.den > kMaxMergedExponent) {
            out.insert(out.end(), m.parts.begin(), m.parts.end());
        } else if (m.den != 1) {
            out.push_back(arena.pow(m.base, rat_atom(arena, m.num, m.den)));
        } else {
            out.push_back(int_pow(arena, m.base, m.num));
        }
    }
    out.insert(out.end(), aside.begin(), aside.end());
    if (out.empty()) return arena.num(1);
    return normalize(arena, arena.mul(out));
}

// Walks that leave calls as they are, without entering them.
struct KeepCalls {
    // Reports a call as finished, with itself as the result, so post_order does not enter its
    // arguments; every other node is walked.
    bool known(Atom x, Atom& out) {
        if (!x.is_fun()) return false;
        out = x;
        return true;
    }
};

// Rebuilds base^exponent with the exponent reduced: integer 0 gives 1 and 1 gives base. For a
// fractional R/S over b^w, with w an even integer, it collapses to b^(w·R/S) only when that
// exponent is an even integer. So (b^4)^(1/2) becomes b^2, while (b^2)^(1/2) stays, since its
// value is |b| and not b.
Atom combine_power(AtomArena& arena, Atom base, Atom exponent) {
    const auto r = rational_exponent(exponent);
    if (!r) return arena.pow(base, exponent);
    const auto [R, S] = *r;
    if (S == 1) {
        if (R == 0) return arena.num(1);
        if (R == 1) return base;
        return arena.pow(base, arena.num(R));
    }
    if (base.is_pow()) {
        const auto w = rational_exponent(base.exp());
        std::int64_t wr;
        if (w && w->second == 1 && w->first % 2 == 0 && !__builtin_mul_overflow(w->first, R, &wr) && wr % S == 0 &&
            (wr / S) % 2 == 0)
            return int_pow(arena, base.base(), wr / S);
    }
    return arena.pow(base, exponent);
}

}  // namespace

// 2/4 gives 1/2 and -6/3 gives -2/1.
std::optional<std::pair<std::int64_t, std::int64_t>> rational_exponent(Atom e) {
    auto r = rules::rat_of(e);
    if (!r) return std::nullopt;
    auto [n, d] = *r;
    const std::uint64_t g = terms::gcd_u64(magnitude(n), magnitude(d));  // d >= 1, so g >= 1
    return Frac{n / static_cast<std::int64_t>(g), d / static_cast<std::int64_t>(g)};
}

// Numbers pass. A variable fails if named x and marks t if named t. A call passes exactly when t
// is absent from its arguments. Sums and products pass when all children do. A power fails with a
// failing exponent, passes with a base free of t, and otherwise needs a passing base and a reduced
// rational exponent with denominator at most kMaxRootDegree; t^y, with y a symbol, fails.
bool is_admissible_t(Atom a, std::string_view x, std::string_view t) {
    struct Verdict {
        bool ok = true;
        bool has_t = false;
    };
    return traverse::fold<Verdict>(a, [&](const traverse::Node<Verdict>& n) -> Verdict {
        const Atom at = n.atom;
        Verdict v;
        for (const Verdict& k : n.kids) {
            v.ok = v.ok && k.ok;
            v.has_t = v.has_t || k.has_t;
        }
        switch (at.kind()) {
            case Kind::Num: return {true, false};
            case Kind::Var: return {at.name().name() != x, at.name().name() == t};
            case Kind::Fun: return {!v.has_t, v.has_t};
            case Kind::Add:
            case Kind::Mul: return v;
            case Kind::Pow: {
                const Verdict& b = n.kids[0];
                const Verdict& e = n.kids[1];
                if (!e.ok) return {false, v.has_t};
                if (!b.has_t) return {true, v.has_t};
                const auto r = rational_exponent(at.exp());
                return {r && r->second <= kMaxRootDegree && b.ok, v.has_t};
            }
        }
        return v;
    }).ok;
}

// Splits a product into its factors constant in t and the product of the rest, which is 1 when
// none remain: 3·y·t² gives {3, y} and t². A non-product goes wholly to one side.
std::pair<std::vector<Atom>, Atom> split_constants(AtomArena& arena, Atom a, std::string_view t) {
    const Symbol ts = Symbol::intern(t);
    if (!a.is_mul()) {
        if (is_constant(a, ts)) return {{a}, arena.num(1)};
        return {{}, a};
    }
    std::vector<Atom> constants, rest;
    for (const Atom f : a.args()) (is_constant(f, ts) ? constants : rest).push_back(f);
    if (rest.empty()) return {std::move(constants), arena.num(1)};
    if (rest.size() == 1) return {std::move(constants), rest[0]};
    return {std::move(constants), normalize(arena, arena.mul(rest))};
}

// Rewrites each power with a fractional exponent over a product that mixes t-constant and
// t-dependent factors as the constant part's power times the rest's, so (4t)^(1/2) becomes
// 4^(1/2)·t^(1/2), each normalised. Integer exponents and unmixed bases only have their power
// normalised. Calls are kept unentered; sums and products are rebuilt from their rewritten
// children.
Atom split_constant_powers(AtomArena& arena, Atom a, std::string_view t) {
    const Symbol ts = Symbol::intern(t);
    struct Split : KeepCalls {
        AtomArena& arena;
        Symbol t;
        Atom leave(const traverse::Node<Atom>& n) {
            const Atom x = n.atom;
            switch (x.kind()) {
                case Kind::Num:
                case Kind::Var:
                case Kind::Fun: return x;
                case Kind::Add:
                case Kind::Mul: return traverse::rebuild(arena, x, n.kids);
                case Kind::Pow: break;
            }
            const Atom base = n.kids[0], e = n.kids[1];
            const auto r = rational_exponent(e);
            if (r && r->second >= 2 && base.is_mul()) {
                std::vector<Atom> constants, rest;
                for (const Atom f : base.args()) (is_constant(f, t) ? constants : rest).push_back(f);
                if (!constants.empty() && !rest.empty()) {
                    const Atom c = normalize(arena, arena.pow(normalize(arena, arena.mul(constants)), e));
                    const Atom g = normalize(arena, arena.pow(normalize(arena, arena.mul(rest)), e));
                    return normalize(arena, arena.mul({c, g}));
                }
            }
            return normalize(arena, arena.pow(base, e));
        }
    } split{{}, arena, ts};
    return traverse::post_order<Atom>(a, split);
}

Atom combine_like_powers(AtomArena& arena, Atom a, std::string_view t) {
    const Symbol ts = Symbol::intern(t);
    // The split form is its own split form, so each node is combined from
    // its combined children without splitting again.
    struct Combine : KeepCalls {
        AtomArena& arena;
        Symbol t;
        Atom leave(const traverse::Node<Atom>& n) {
            const Atom x = n.atom;
            switch (x.kind()) {
                // Sums are reassembled without normalising; numbers, variables and calls stay as
                // they are.
                case Kind::Add: return arena.add(n.kids);
                case Kind::Mul: return combine_product(arena, n.kids, t);
                case Kind::Pow: return combine_power(arena, n.kids[0], n.kids[1]);
                default: return x;
            }
        }
    } combine{{}, arena, ts};
    // split_constant_powers runs once over the whole input before any combining.
    return traverse::post_order<Atom>(split_constant_powers(arena, a, t), combine);
}

}  // namespace zelk_calc::integral::kernel_subst
