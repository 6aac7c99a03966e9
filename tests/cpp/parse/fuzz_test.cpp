// Random inputs for the parser and the normal form: no crash, no hang, the
// exact error texts only, printed forms read back, and the normal form agrees
// with a literal, level-by-level reference implementation.
// ZELK_SLOW=1 runs many more inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "atom/copy.hpp"
#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "parse/parser.hpp"

using namespace zelk_atom;
using zelk_parse::parser::parse;

namespace {

// Returns the large count whenever ZELK_SLOW is set, whatever its value, and the small count
// otherwise.
int rounds(int normal, int slow) { return std::getenv("ZELK_SLOW") ? slow : normal; }

// The normal form exactly as described, recursion and all: every level of a
// chain is normalised, sorted and folded on its own. Only for small inputs.
class Reference {
public:
    // The reference builds every atom it returns in this store, so the store must outlive the
    // returned atoms.
    explicit Reference(AtomArena& a) : A(a) {}

    // Normalises bottom-up: each child is normalised before its parent is rebuilt, so a chain of n
    // levels recurses n deep and only small inputs are practical.
    Atom run(Atom a) {
        switch (a.kind()) {
            case Kind::Num:
            case Kind::Var: return a;
            // Function arguments are normalised, then sorted by atom order unless the name is one
            // of the listed heads, whose argument order is kept; for example f(y, x, 1) becomes
            // f(1, x, y) but Integral(x, a) stays.
            case Kind::Fun: {
                std::vector<Atom> args;
                for (Atom x : a.args()) args.push_back(run(x));
                static const char* kept[] = {"Ei", "Integral", "EllipticF", "EllipticE", "Derivative", "EllipticPi"};
                bool keep = std::any_of(std::begin(kept), std::end(kept), [&](const char* k) { return a.name().name() == k; });
                if (args.size() >= 2 && !keep) std::stable_sort(args.begin(), args.end(), [](Atom p, Atom q) { return p < q; });
                return A.fun(a.name(), args);
            }
            // Sums and products share one path; unit is the identity element (0 for a sum, 1 for a
            // product).
            case Kind::Add:
            case Kind::Mul: {
                bool sum = a.is_add();
                std::vector<Atom> normed, list;
                for (Atom x : a.args()) normed.push_back(run(x));
                // The collect helpers flatten nested levels of the same kind into one list, so a +
                // (b + c) gives a, b, c.
                if (sum) normalize::collect_add(normed, list); else normalize::collect_mul(normed, list);
                // Any zero factor makes the whole product 0; this is checked before units are
                // dropped.
                if (!sum && std::any_of(list.begin(), list.end(), [](Atom t) { return t.is_num(0); })) return A.num(0);
                std::int64_t unit = sum ? 0 : 1;
                // Units are removed before sorting so that they do not join the leading run of
                // numbers.
                std::erase_if(list, [&](Atom t) { return t.is_num(unit); });
                // The run count below relies on numbers sorting to the front of the list.
                std::stable_sort(list.begin(), list.end(), [](Atom p, Atom q) { return p < q; });
                std::size_t run = 0;
                while (run < list.size() && list[run].is_num()) ++run;
                // Numbers fold only when there are at least two, in 128-bit arithmetic, and only
                // if the result fits in 64 bits; otherwise the run is left apart. For example
                // 9223372036854775807 + 1 gives 2^63, which does not fit, so both numbers stay.
                if (run >= 2) {
                    __int128 v = unit;
                    bool fits = true;
                    for (std::size_t i = 0; i < run; ++i) {
                        if (sum) v += list[i].num();
                        else if (__builtin_mul_overflow(v, __int128(list[i].num()), &v)) fits = false;
                    }
                    // A product that overflows even 128 bits sets fits to false, so such a run is
                    // never folded.
                    if (fits && v >= INT64_MIN && v <= INT64_MAX) {
                        list.erase(list.begin(), list.begin() + run);
                        list.insert(list.begin(), A.num(static_cast<std::int64_t>(v)));
                    }
                }
                // The fold itself can produce the unit, as in -1*-1 giving 1, so units are removed
                // a second time.
                std::erase_if(list, [&](Atom t) { return t.is_num(unit); });
                // An empty list gives the unit, so an empty sum is 0 and an empty product is 1.
                if (list.empty()) return A.num(unit);
                // A single remaining element is returned on its own rather than wrapped in a
                // one-element sum or product.
                if (list.size() == 1) return list[0];
                return sum ? A.add(list) : A.mul(list);
            }
            // Only a numeric exponent allows any simplification; any other exponent leaves the
            // power as built from the normalised parts.
            case Kind::Pow: {
                Atom b = run(a.base()), e = run(a.exp());
                if (!e.is_num()) return A.pow(b, e);
                std::int64_t n = e.num();
                // Any base to the power 0 gives 1, including 0^0.
                if (n == 0) return A.num(1);
                if (n == 1) return b;
                // A power of a power (c^f)^n. If f is q^-1 or p*q^-1 with q > 1, and p*n is a
                // multiple of q, the result is c^(p*n/q), normalised again. For example
                // (x^(3*(2^-1)))^2 has p = 3, q = 2 and pn = 6, giving x^3.
                if (b.is_pow()) {
                    // a fraction p*q^-1 (or q^-1) with p*n a multiple of q: c^(p*n/q)
                    const Atom f = b.exp();
                    std::int64_t p = 1, q = 0, pn = 0;
                    auto den = [&](Atom d) {
                        if (d.is_pow() && d.base().is_num() && d.exp().is_num(-1) && d.base().num() > 1) q = d.base().num();
                    };
                    if (f.is_pow()) {
                        den(f);
                    } else if (f.is_mul() && f.args().size() == 2 && f.args()[0].is_num()) {
                        p = f.args()[0].num();
                        den(f.args()[1]);
                    }
                    // If p*n overflows or is not a multiple of q, the fraction path is skipped.
                    if (q != 0 && !__builtin_mul_overflow(p, n, &pn) && pn % q == 0)
                        return run(A.pow(b.base(), A.num(pn / q)));
                    // Otherwise the exponents are multiplied and that product is normalised, but
                    // the new power is not normalised again. For example (2^-1)^-2 gives 2^2
                    // rather than 4, and (x^-1)^-1 gives x^1.
                    return A.pow(b.base(), run(A.mul({b.exp(), e})));
                }
                if (!b.is_num()) return A.pow(b, e);
                std::int64_t g = b.num();
                // 1 to any integer power is 1, including negative powers.
                if (g == 1) return A.num(1);
                // 0^n folds to 0 only for positive n; 0^-1 stays as it is.
                if (g == 0) return n > 0 ? A.num(0) : A.pow(b, e);
                // Negative exponents stay unevaluated, except (-1)^-1, which gives -1.
                if (n < 0) return g == -1 && n == -1 ? A.num(-1) : A.pow(b, e);
                // Exponents of 2^32 or more are never evaluated, even on -1: (-1)^4294967295 gives
                // -1, but (-1)^4294967296 stays.
                if (n >= (std::int64_t(1) << 32)) return A.pow(b, e);
                if (g == -1) return A.num(n % 2 ? -1 : 1);
                // Repeated multiplication stops as soon as the value leaves the 64-bit range.
                // Since |g| >= 2 here, this takes at most about 64 steps: 2^63 is left as a power,
                // but (-2)^63 folds to INT64_MIN.
                __int128 v = 1;
                for (std::int64_t i = 0; i < n; ++i) {
                    v *= g;
                    if (v < INT64_MIN || v > INT64_MAX) return A.pow(b, e);
                }
                return A.num(static_cast<std::int64_t>(v));
            }
        }
        // Any kind not handled by the switch is returned unchanged.
        return a;
    }

private:
    AtomArena& A;
};

// These include the 64-bit limits and 2^32, the exponent cutoff used in Reference.
const char* const kNumbers[] = {"0", "1", "2", "3", "-1", "-2", "4294967296", "9223372036854775807",
                                "-9223372036854775807", "-9223372036854775808", "3037000499", "63", "64"};
// Integral has its argument order kept by Reference, while f and sin have theirs sorted.
const char* const kNames[] = {"x", "y", "z", "f", "sin", "Integral", "_a"};

// A random well-formed text of about `budget` nodes.
std::string expression(std::mt19937_64& rng, int budget) {
    // Picks a value in [0, n) by modulo; n must be positive.
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    // A leaf is chosen when the budget is spent, or one time in four anyway.
    if (budget <= 1 || pick(4) == 0) {
        return pick(2) ? kNumbers[pick(std::size(kNumbers))] : kNames[pick(std::size(kNames))];
    }
    // Splits the budget so that left is in [1, budget-1]; since budget >= 2 here, right is at
    // least 1.
    int left = 1 + pick(budget - 1), right = budget - left;
    switch (pick(9)) {
        case 0: return expression(rng, left) + " + " + expression(rng, right);
        case 1: return expression(rng, left) + " - " + expression(rng, right);
        case 2: return expression(rng, left) + "*" + expression(rng, right);
        case 3: return expression(rng, left) + "/" + expression(rng, right);
        // The exponent is either a parenthesised subexpression or a literal integer in [-5, 64].
        case 4: return "(" + expression(rng, left) + ")^" + (pick(2) ? "(" + expression(rng, right) + ")" : std::to_string(pick(70) - 5));
        case 5: return "-(" + expression(rng, budget - 1) + ")";
        case 6: return "(" + expression(rng, left) + " + " + expression(rng, right) + ")";
        case 7: return std::string(kNames[pick(std::size(kNames))]) + "(" + expression(rng, left) + ", " + expression(rng, right) + ")";
        default: return "(" + expression(rng, left) + ")*(" + expression(rng, right) + ")";
    }
}

// Some bytes of a text replaced, inserted or removed.
std::string mutate(std::mt19937_64& rng, std::string s) {
    // Mixes token characters with bytes the lexer must reject ('#', '.', vertical tab and a lone
    // 0xC3 byte), so that lex errors are reached.
    static const std::string alphabet = "xyf01239+-*/^(), \t\n#.\v\xc3";
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < edits; ++i) {
        // Position size() appends on insert; replace and erase skip it, so such an edit is lost.
        std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 3) {
            case 0: s.insert(s.begin() + at, c); break;
            case 1: if (at < s.size()) s[at] = c; break;
            default: if (at < s.size()) s.erase(at, 1);
        }
    }
    return s;
}

// A rejected text passes only if its message is one of the four exact error texts. An accepted one
// must match the reference when asked, print to a text that reads back, and settle within four
// reread rounds.
void check(const std::string& text, bool compare_reference) {
    zelk_core::arena::Arena arena(65536);
    AtomArena atoms(arena);
    auto r = parse(atoms, text);
    if (!r) {
        auto m = r.error().message();
        ASSERT_TRUE(m == "lex error" || m == "unexpected token" || m == "unexpected end of input" ||
                    m == "expression nested too deeply")
            << text;
        return;
    }
    Atom n = normalize::normalize(atoms, *r);
    if (compare_reference) {
        Atom ref = Reference(atoms).run(*r);
        ASSERT_TRUE(ref.same(n)) << text << "\n  ours " << to_string(n) << "\n  reference " << to_string(ref);
        // Normalising the result again, with the store's memo, also agrees.
        Atom again = normalize::normalize(atoms, n);
        Atom ref_again = Reference(atoms).run(n);
        ASSERT_TRUE(again.same(ref_again)) << text << "\n  again " << to_string(again) << "\n  reference " << to_string(ref_again);
    }
    std::string printed = to_string(n);
    // The printed text is reread in a separate store, so reading back depends only on the text and
    // not on atoms already interned.
    zelk_core::arena::Arena arena2(65536);
    AtomArena other(arena2);
    auto back = parse(other, printed);
    ASSERT_TRUE(back) << text << " printed " << printed << ": " << back.error().message();
    // Reading back and normalising again reaches a fixed point: numbers that
    // stayed apart in an n-ary run may fold once reread as a left chain, and
    // combined powers take one more step; neither goes on for long.
    std::string previous = printed;
    for (int round = 0;; ++round) {
        // The limit of four rounds turns a non-terminating reread cycle into a failure instead of
        // a hang.
        ASSERT_LT(round, 4) << text;
        auto again = parse(other, previous);
        ASSERT_TRUE(again) << previous;
        std::string next = to_string(normalize::normalize(other, *again));
        if (next == previous) break;
        previous = next;
    }
}

TEST(ParserFuzz, RandomExpressionsNormaliseLikeTheReference) {
    // A fixed seed makes every failure reproducible.
    std::mt19937_64 rng(20261212);
    for (int i = 0, n = rounds(20000, 1000000); i < n; ++i) {
        std::string text = expression(rng, 1 + static_cast<int>(rng() % 24));
        check(text, true);
        check(mutate(rng, text), true);
        // An ASSERT inside check only returns from check, so the loop stops here at the first
        // fatal failure.
        if (HasFatalFailure()) return;
    }
}

// Long lists of terms or factors, with long normal forms nested inside, so
// that the normaliser merges sorted stretches of very different lengths.
std::string wide(std::mt19937_64& rng, int depth) {
    // Each level has 1 to 30 operands joined by a single operator. While depth remains, each
    // operand is a nested wide form one time in five, otherwise a small parenthesised expression.
    const int count = 1 + static_cast<int>(rng() % 30);
    const char* op = rng() % 2 ? " + " : "*";
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i > 0) s += op;
        if (depth > 0 && rng() % 5 == 0) {
            s += "(" + wide(rng, depth - 1) + ")";
        } else {
            s += "(" + expression(rng, 1 + static_cast<int>(rng() % 6)) + ")";
        }
    }
    return s;
}

TEST(ParserFuzz, WideSumsAndProductsNormaliseLikeTheReference) {
    std::mt19937_64 rng(1215);
    for (int i = 0, n = rounds(2000, 100000); i < n; ++i) {
        check(wide(rng, 2), true);
        if (HasFatalFailure()) return;
    }
}

// The Expression operators copy normal forms into a fresh store and
// normalise there. Copying normal sums and products whole (and normalising a
// chain on such a form by merging) must give the normal form of the chain
// copy, which is what the text route reads.
TEST(ParserFuzz, OperatorsOnCopiedNormalFormsAgreeWithTheChainCopy) {
    // Both sides build the same operation over x and y. One side copies as chains and runs the
    // reference; the other keeps normal lists whole and uses the real normaliser. The two results
    // must be equal atoms.
    std::mt19937_64 rng(4242);
    for (int i = 0, n = rounds(1000, 50000); i < n; ++i) {
        zelk_core::arena::Arena a1(65536), a2(65536);
        AtomArena s1(a1), s2(a2);
        auto r1 = parse(s1, wide(rng, 2));
        // The second operand is a wide form two times in three, otherwise a short expression.
        auto r2 = parse(s2, rng() % 3 ? wide(rng, 1) : expression(rng, 4));
        // Both generated texts are well formed, so both must parse.
        ASSERT_TRUE(r1 && r2);
        const Atom x = normalize::normalize(s1, *r1), y = normalize::normalize(s2, *r2);
        for (int op = 0; op < 6; ++op) {
            auto build = [&](AtomArena& t, bool keep) {
                Atom cx = *copy::copy(t, x, {.left_nested_chains = true, .source = &s1, .keep_normal_lists = keep});
                Atom cy = *copy::copy(t, y, {.left_nested_chains = true, .source = &s2, .keep_normal_lists = keep});
                switch (op) {
                    case 0: return t.add({cx, cy});
                    // Subtraction is expressed as adding -1 times the second operand.
                    case 1: return t.add({cx, t.mul({t.num(-1), cy})});
                    case 2: return t.mul({cx, cy});
                    case 3: return t.mul({t.num(-1), cx});
                    // Levels of several terms over a normal form.
                    case 4: return t.add({cx, cy, t.mul({t.num(2), cy}), t.var("a")});
                    default: return t.mul({cx, t.var("z"), cy, t.fun("f", {cy})});
                }
            };
            // Each operation gets fresh stores, so neither side can reuse atoms or memo entries
            // from the other.
            zelk_core::arena::Arena b1(65536), b2(65536);
            AtomArena chain(b1), whole(b2);
            const Atom expected = Reference(chain).run(build(chain, false));
            const Atom got = normalize::normalize(whole, build(whole, true));
            ASSERT_TRUE(got == expected) << to_string(x) << " op " << op << " " << to_string(y) << "\n  got "
                                         << to_string(got) << "\n  expected " << to_string(expected);
        }
    }
}

TEST(ParserFuzz, RandomBytesNeverCrash) {
    std::mt19937_64 rng(7);
    for (int i = 0, n = rounds(20000, 2000000); i < n; ++i) {
        // Texts are 0 to 23 bytes long. A quarter of the bytes are arbitrary, including NUL and
        // high bytes; the rest come from a small token alphabet.
        std::string text(rng() % 24, '\0');
        for (char& c : text) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : "x1+-*/^(),9 "[rng() % 12]);
        check(text, true);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
