#include "atom/normalize.hpp"

#include <algorithm>
#include <array>
#include "core/small_vector.hpp"
#include <limits>
#include <optional>

#include "atom/traverse.hpp"
#include "core/interrupt.hpp"

namespace zelk_atom::normalize {
namespace {

using i128 = __int128;
constexpr i128 kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr i128 kMax64 = std::numeric_limits<std::int64_t>::max();

// Ordering deep atoms is much of the normaliser's cost, so comparisons are
// cancellation points (each one here; in batches in RunSorter).
bool less(Atom a, Atom b) {
    zelk_core::interrupt::poll();
    return compare(a, b) < 0;
}

// The working lists of one sum or product: most are short.
using AtomList = boost::container::small_vector<Atom, 16>;

// Sorts a list that is told, while it is filled, where its already sorted
// stretches start (sorted_at) and where unsorted ones do (loose_at); each
// stretch ends where the next starts. A sum or product folded from normal
// forms is mostly sorted stretches, and merging them by galloping costs a few
// comparisons per added atom where sorting again costs n log n deep ones.
// Equal atoms of one store are one node, so any correct sort gives the same
// list.
class RunSorter {
public:
    void sorted_at(std::size_t offset) { starts_.push_back({offset, true}); }
    void loose_at(std::size_t offset) {
        if (!starts_.empty() && !starts_.back().sorted) return;  // the loose stretch goes on
        if (!starts_.empty() && starts_.back().offset == offset) starts_.pop_back();  // an empty one
        starts_.push_back({offset, false});
    }

    void sort(AtomList& list) {
        if (list.size() < 2) return;
        // Split into ascending runs: a known-sorted stretch is one; a loose one
        // is cut wherever it descends, with short runs grown by insertion.
        runs_.clear();
        for (std::size_t k = 0; k < starts_.size(); ++k) {
            const std::size_t begin = starts_[k].offset;
            const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1].offset : list.size();
            if (begin >= end) continue;
            if (starts_[k].sorted) {
                runs_.push_back({begin, end});
                continue;
            }
            for (std::size_t i = begin; i < end;) {
                std::size_t j = i + 1;
                while (j < end && !lt(list[j], list[j - 1])) ++j;
                // Short runs are extended to a few atoms by insertion.
                const std::size_t want = std::min(end, i + kMinRun);
                for (; j < want; ++j) {
                    Atom a = list[j];
                    std::size_t m = j;
                    for (; m > i && lt(a, list[m - 1]); --m) list[m] = list[m - 1];
                    list[m] = a;
                }
                runs_.push_back({i, j});
                i = j;
            }
        }
        // Merge neighbours pairwise until one run is left.
        buffer_.resize(list.size());
        while (runs_.size() > 1) {
            std::size_t out = 0;
            for (std::size_t k = 0; k < runs_.size(); k += 2) {
                if (k + 1 == runs_.size()) {
                    runs_[out++] = runs_[k];
                    break;
                }
                merge(list, runs_[k], runs_[k + 1]);
                runs_[out++] = {runs_[k].begin, runs_[k + 1].end};
            }
            runs_.resize(out);
        }
    }

private:
    static constexpr std::size_t kMinRun = 8;
    static constexpr std::uint32_t kPollEvery = 64;

    // The order, with a cancellation point every kPollEvery comparisons.
    bool lt(Atom a, Atom b) {
        if (++pending_ == kPollEvery) {
            zelk_core::interrupt::poll(kPollEvery);
            pending_ = 0;
        }
        return compare(a, b) < 0;
    }

    struct Start {
        std::size_t offset;
        bool sorted;
    };
    struct Run {
        std::size_t begin, end;
    };

    // First index in [from, end) whose atom is not less than `a` (when
    // `strict`), or is greater than `a` (otherwise), probing 1, 2, 4, ...
    // steps ahead first.
    std::size_t gallop(const Atom* p, std::size_t from, std::size_t end, Atom a, bool strict) {
        auto before = [&](std::size_t i) { return strict ? lt(p[i], a) : !lt(a, p[i]); };
        std::size_t lo = from, step = 1, hi = from;
        while (hi < end && before(hi)) {
            lo = hi + 1;
            hi = from + step;
            step *= 2;
        }
        hi = std::min(hi, end);
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (before(mid)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    // Merges the adjacent runs a and b of `list` in place (through buffer_).
    void merge(AtomList& list, Run a, Run b) {
        Atom* p = list.data();
        // All of b below all of a (a new deepest factor of a nesting ends up
        // last, for one): a rotation, decided by one comparison.
        if (lt(p[b.end - 1], p[a.begin])) {
            std::rotate(p + a.begin, p + b.begin, p + b.end);
            return;
        }
        // Atoms of a already below b's first, and of b above a's last, stay put.
        const std::size_t lo = gallop(p, a.begin, a.end, p[b.begin], false);
        if (lo == a.end) return;
        const std::size_t hi = gallop(p, b.begin, b.end, p[a.end - 1], true);
        const std::size_t na = a.end - lo, nb = hi - b.begin;
        Atom* out = buffer_.data();
        std::size_t n = 0;
        if (na * 8 < nb || nb * 8 < na) {
            // Very unequal: each atom of the short run finds its place by galloping.
            const bool a_short = na <= nb;
            const std::size_t sb = a_short ? lo : b.begin, se = a_short ? a.end : hi;
            const std::size_t lb = a_short ? b.begin : lo, le = a_short ? hi : a.end;
            std::size_t j = lb;
            for (std::size_t i = sb; i < se; ++i) {
                // Ties keep a's atom first (they are one node anyway).
                const std::size_t k = gallop(p, j, le, p[i], a_short);
                for (; j < k; ++j) out[n++] = p[j];
                out[n++] = p[i];
            }
            for (; j < le; ++j) out[n++] = p[j];
        } else {
            std::size_t i = lo, j = b.begin;
            while (i < a.end && j < hi) out[n++] = lt(p[j], p[i]) ? p[j++] : p[i++];
            for (; i < a.end; ++i) out[n++] = p[i];
            for (; j < hi; ++j) out[n++] = p[j];
        }
        std::copy(out, out + n, p + lo);
    }

    std::uint32_t pending_ = 0;  // comparisons since the last poll
    boost::container::small_vector<Start, 8> starts_;
    boost::container::small_vector<Run, 8> runs_;
    AtomList buffer_;
};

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
    boost::container::small_vector<std::int64_t, 4> values;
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
            case Kind::Pow: r = pow(a, n.kids.front(), n.kids.back()); break;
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
        const std::span<const Atom> list(args.data(), args.size());
        return {same_list(a, list) ? a : arena_.fun(a.name(), list), fixed};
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
        AtomList others;
        RunSorter runs;
        bool fixed = true;  // of every term or factor that is not a number
        bool zero = false;  // product only: a zero factor makes every level above zero
        // A chain built on a normal form (s + t from Python) has that form's
        // terms, sorted, as its bottom level.
        const AtomArena::NormalEntry* bottom = levels.size() > 1 ? arena_.find_normal(levels[0]) : nullptr;
        const bool sorted_bottom = bottom != nullptr && bottom->fixed && bottom->normal.same(levels[0]);
        for (std::size_t level = 0; level < levels.size() && !zero; ++level) {
            const std::size_t count = levels[level].args().size() - (level == 0 ? 0 : 1);
            const bool sorted_level = level == 0 && sorted_bottom;
            if (sorted_level) runs.sorted_at(others.size());
            for (std::size_t i = 0; i < count && !zero; ++i) {
                const Norm& n = *kid++;
                if (n.atom.kind() == kind) {
                    fixed &= n.fixed;
                    // A normal form's terms (factors) come sorted.
                    runs.sorted_at(others.size());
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
                    if (!sorted_level) runs.loose_at(others.size());
                    others.push_back(n.atom);
                }
            }
            numbers.settle();
        }
        if (zero) return {arena_.num(0), true};
        AtomList list;
        list.reserve(numbers.values.size() + others.size());
        std::sort(numbers.values.begin(), numbers.values.end());
        for (std::int64_t v : numbers.values) list.push_back(arena_.num(v));
        runs.sort(others);
        list.insert(list.end(), others.begin(), others.end());
        if (list.empty()) return {arena_.num(unit), true};
        if (list.size() == 1) return {list[0], list[0].is_num() || fixed};
        if (levels.size() == 1 && same_list(node.atom, list)) return {node.atom, fixed};
        return {is_sum ? arena_.add(list) : arena_.mul(list), fixed};
    }

    Norm pow(Atom a, Norm nb, Norm ne) {
        Atom b = nb.atom, e = ne.atom;
        // The node itself when its parts came back unchanged: no interning.
        auto build = [&] { return b.same(a.base()) && e.same(a.exp()) ? a : arena_.pow(b, e); };
        if (!e.is_num()) return {build(), nb.fixed && ne.fixed};
        const std::int64_t n = e.num();
        if (n == 0) return {arena_.num(1), true};
        if (n == 1) return nb;
        if (b.is_pow()) {
            // (c^f)^n = c^(f*n), interned as is: one step short of a normal form.
            // A fraction f whose multiple is an integer k gives c^k at once:
            // (2^(1/2))^2 is 2, not 2^(2*(2^-1)), which no later step folds.
            if (auto k = integer_multiple(b.exp(), n)) return pow(a, run(b.base()), Norm{arena_.num(*k), true});
            Atom exponent = run(arena_.mul({b.exp(), e})).atom;
            return {arena_.pow(b.base(), exponent), false};
        }
        if (!b.is_num()) return {build(), nb.fixed};
        const std::int64_t g = b.num();
        auto same = [&] { return Norm{build(), true}; };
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

    // p*q^-1*n when that is an integer, for a fraction
    // f = p*q^-1 or q^-1 (q > 1); nothing otherwise.
    static std::optional<std::int64_t> integer_multiple(Atom f, std::int64_t n) {
        std::int64_t p = 1, q = 0;
        auto read_den = [&](Atom d) {
            if (d.is_pow() && d.base().is_num() && d.exp().is_num(-1) && d.base().num() > 1) q = d.base().num();
        };
        if (f.is_pow()) {
            read_den(f);
        } else if (f.is_mul() && f.args().size() == 2 && f.args()[0].is_num()) {
            p = f.args()[0].num();
            read_den(f.args()[1]);
        }
        if (q == 0) return std::nullopt;
        std::int64_t pn = 0;
        if (__builtin_mul_overflow(p, n, &pn) || pn % q != 0) return std::nullopt;
        return pn / q;
    }

    // Whether `list` is `a`'s own list, atom for atom.
    static bool same_list(Atom a, std::span<const Atom> list) {
        auto own = a.args();
        if (own.size() != list.size()) return false;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!own[i].same(list[i])) return false;
        return true;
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
