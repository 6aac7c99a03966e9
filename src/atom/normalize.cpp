#include "atom/normalize.hpp"

#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <limits>

#include "atom/traverse.hpp"
#include "core/interrupt.hpp"

namespace zelk_atom::normalize {
namespace {

using i128 = __int128;
constexpr i128 kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr i128 kMax64 = std::numeric_limits<std::int64_t>::max();

// Ordering deep atoms is the normaliser's cost: nested products of nested
// calls (as derivatives of deep compositions have) take cubic time, so every
// comparison is a cancellation point.
bool less(Atom a, Atom b) {
    zelk_core::interrupt::poll();
    return compare(a, b) < 0;
}

// Functions whose argument order carries meaning.
bool keeps_argument_order(Symbol name) {
    static const std::array<Symbol, 6> kOrdered = {
        Symbol::intern("Ei"),        Symbol::intern("Integral"),   Symbol::intern("EllipticF"),
        Symbol::intern("EllipticE"), Symbol::intern("Derivative"), Symbol::intern("EllipticPi")};
    return std::find(kOrdered.begin(), kOrdered.end(), name) != kOrdered.end();
}

// The numbers of a sum or product while its left spine is folded, level by
// level, exactly as if every level were normalised on its own: at each level
// the run of numbers is combined when there are two or more and the exact
// result fits in 64 bits, and a combined unit (0 or 1) disappears. Whether a
// run combines depends only on its count and exact value, not on its order,
// so the numbers are kept unsorted and sorted once at the end.
struct NumberRun {
    bool is_sum;
    std::vector<std::int64_t> values;
    i128 value = 0;        // exact sum, or product while !overflow
    bool overflow = false;  // product only: beyond 128 bits

    explicit NumberRun(bool sum) : is_sum(sum), value(sum ? 0 : 1) {}

    void add(std::int64_t v) {
        values.push_back(v);
        if (is_sum) {
            value += v;
        } else if (!overflow) {
            // |product| never shrinks (no zero factors), so leaving 128 bits is for good.
            i128 r;
            if (__builtin_mul_overflow(value, i128(v), &r)) {
                overflow = true;
            } else {
                value = r;
            }
        }
    }

    // End of one level: combine when the level's numbers allow it.
    void settle() {
        if (values.size() < 2) return;
        if (overflow || value < kMin64 || value > kMax64) return;
        values.clear();
        std::int64_t v = static_cast<std::int64_t>(value);
        if (v != (is_sum ? 0 : 1)) values.push_back(v);
    }
};

// A normal form and whether it is known to normalise to itself. Every part of
// a "fixed" form is fixed too; only the combined powers (c^f)^n = c^(f*n)
// are not known to be, and nothing built on them.
struct Norm {
    Atom atom;
    bool fixed = false;
};

class Normalizer {
public:
    // A raw chain is folded at once, level by level (see NumberRun).
    static constexpr bool kFlattenChains = true;

    explicit Normalizer(AtomArena& arena) : arena_(arena) {}

    Norm run(Atom a) { return traverse::post_order<Norm>(a, *this); }

    bool known(Atom a, Norm& out) {
        if (a.is_num() || a.is_var()) {
            out = {a, true};
            return true;
        }
        if (const auto* k = arena_.find_normal(a)) {
            out = {k->normal, k->fixed};
            return true;
        }
        return false;
    }

    Norm leave(const traverse::Node<Norm>& n) {
        Atom a = n.atom;
        Norm r;
        switch (a.kind()) {
            case Kind::Add: r = sum_or_product(n, true); break;
            case Kind::Mul: r = sum_or_product(n, false); break;
            case Kind::Pow: r = pow(n.kids.front(), n.kids.back()); break;
            default: r = fun(a, n.kids); break;
        }
        arena_.remember_normal(a, {r.atom, r.fixed});
        if (r.fixed && !r.atom.same(a)) arena_.remember_normal(r.atom, {r.atom, true});
        return r;
    }

private:
    Norm fun(Atom a, std::span<const Norm> kids) {
        boost::container::small_vector<Atom, 8> args;
        bool fixed = true;
        for (const Norm& n : kids) {
            args.push_back(n.atom);
            fixed &= n.fixed;
        }
        if (args.size() >= 2 && !keeps_argument_order(a.name())) std::stable_sort(args.begin(), args.end(), less);
        return {arena_.fun(a.name(), std::span<const Atom>(args.data(), args.size())), fixed};
    }

    // Sums and products: a raw chain a + b + c + ... comes with its levels,
    // which are folded bottom-up with the effect of normalising every level
    // in turn but without rebuilding the growing intermediate results.
    Norm sum_or_product(const traverse::Node<Norm>& node, bool is_sum) {
        const Kind kind = is_sum ? Kind::Add : Kind::Mul;
        const std::int64_t unit = is_sum ? 0 : 1;
        std::span<const Atom> levels = node.spine;
        if (levels.empty()) levels = std::span<const Atom>(&node.atom, 1);
        const Norm* kid = node.kids.data();
        NumberRun numbers(is_sum);
        std::vector<Atom> others;
        bool fixed = true;  // of every term or factor that is not a number
        bool zero = false;  // product only: a zero factor makes every level above zero
        for (std::size_t level = 0; level < levels.size() && !zero; ++level) {
            const std::size_t count = levels[level].args().size() - (level == 0 ? 0 : 1);
            for (std::size_t i = 0; i < count && !zero; ++i) {
                const Norm& n = *kid++;
                if (n.atom.kind() == kind) {
                    fixed &= n.fixed;
                    for (Atom t : n.atom.args()) {
                        if (t.is_num()) {
                            numbers.add(t.num());
                        } else {
                            others.push_back(t);
                        }
                    }
                } else if (n.atom.is_num()) {
                    if (!is_sum && n.atom.num() == 0) {
                        zero = true;
                    } else if (n.atom.num() != unit) {
                        numbers.add(n.atom.num());
                    }
                } else {
                    fixed &= n.fixed;
                    others.push_back(n.atom);
                }
            }
            numbers.settle();
        }
        if (zero) return {arena_.num(0), true};
        std::vector<Atom> list;
        list.reserve(numbers.values.size() + others.size());
        std::sort(numbers.values.begin(), numbers.values.end());
        for (std::int64_t v : numbers.values) list.push_back(arena_.num(v));
        if (others.size() >= 2) std::stable_sort(others.begin(), others.end(), less);
        list.insert(list.end(), others.begin(), others.end());
        if (list.empty()) return {arena_.num(unit), true};
        if (list.size() == 1) return {list[0], list[0].is_num() || fixed};
        return {is_sum ? arena_.add(list) : arena_.mul(list), fixed};
    }

    Norm pow(Norm nb, Norm ne) {
        Atom b = nb.atom, e = ne.atom;
        if (!e.is_num()) return {arena_.pow(b, e), nb.fixed && ne.fixed};
        const std::int64_t n = e.num();
        if (n == 0) return {arena_.num(1), true};
        if (n == 1) return nb;
        if (b.is_pow()) {
            // (c^f)^n = c^(f*n), interned as is: one step short of a normal form.
            Atom exponent = run(arena_.mul({b.exp(), e})).atom;
            return {arena_.pow(b.base(), exponent), false};
        }
        if (!b.is_num()) return {arena_.pow(b, e), nb.fixed};
        const std::int64_t g = b.num();
        auto same = [&] { return Norm{arena_.pow(b, e), true}; };
        if (g == 1) return {arena_.num(1), true};
        if (g == 0) return n > 0 ? Norm{arena_.num(0), true} : same();
        if (n < 0) return (g == -1 && n == -1) ? Norm{arena_.num(-1), true} : same();
        if (n >= (std::int64_t(1) << 32)) return same();
        std::int64_t result = 1, square = g;
        for (std::uint64_t k = static_cast<std::uint64_t>(n);;) {
            if ((k & 1) && __builtin_mul_overflow(result, square, &result)) return same();
            k >>= 1;
            if (k == 0) break;
            if (__builtin_mul_overflow(square, square, &square)) return same();
        }
        return {arena_.num(result), true};
    }

    AtomArena& arena_;
};

// Writes out the terms (factors) of nested sums (products), in order.
struct Collector {
    std::vector<Atom>& out;
    Kind kind;
    bool known(Atom a, traverse::Unit&) {
        if (a.kind() == kind) return false;
        out.push_back(a);
        return true;
    }
    traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
};

void collect(std::span<const Atom> atoms, std::vector<Atom>& out, Kind kind) {
    for (Atom a : atoms) {
        if (a.kind() == kind) {
            traverse::post_order<traverse::Unit>(a, Collector{out, kind});
        } else {
            out.push_back(a);
        }
    }
}

}  // namespace

Atom normalize(AtomArena& arena, Atom a) { return Normalizer(arena).run(a).atom; }

void collect_add(std::span<const Atom> atoms, std::vector<Atom>& out) { collect(atoms, out, Kind::Add); }
void collect_mul(std::span<const Atom> atoms, std::vector<Atom>& out) { collect(atoms, out, Kind::Mul); }

void merge_numbers(AtomArena& arena, std::vector<Atom>& list, bool is_sum) {
    std::size_t run = 0;
    while (run < list.size() && list[run].is_num()) ++run;
    if (run < 2) return;
    i128 value = is_sum ? 0 : 1;
    bool has_zero = false;
    for (std::size_t i = 0; i < run; ++i) has_zero |= list[i].num() == 0;
    if (!is_sum && has_zero) {
        value = 0;
    } else {
        for (std::size_t i = 0; i < run; ++i) {
            i128 v = list[i].num();
            if (is_sum) {
                value += v;
            } else if (__builtin_mul_overflow(value, v, &value)) {
                return;  // without zeros |product| only grows
            }
        }
    }
    if (value < kMin64 || value > kMax64) return;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(run));
    list.insert(list.begin(), arena.num(static_cast<std::int64_t>(value)));
}

}  // namespace zelk_atom::normalize
